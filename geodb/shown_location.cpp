#include "geodb/shown_location.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace geodb {

namespace {

constexpr std::string_view kMask = "***";

// libpq's settings whose values are secrets: the password and the
// passphrase of the client key.
bool IsSecretKeyword(std::string key) {
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  return key == "password" || key == "sslpassword";
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsKeywordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A URI query keyword as libpq reads it: percent-encoding decoded.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The end of a key=value setting's value starting at begin: a quoted value
// runs to its closing quote (backslash escapes a character), an unquoted one
// to the first whitespace that is not escaped.
std::size_t SettingValueEnd(const std::string& text, std::size_t begin) {
  std::size_t i = begin;
  if (i < text.size() && text[i] == '\'') {
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\\') ++i;
      else if (text[i] == '\'') return i + 1;
    }
    return text.size();
  }
  for (; i < text.size() && !IsSpace(text[i]); ++i)
    if (text[i] == '\\') ++i;
  return std::min(i, text.size());
}

// Masks the value of every secret key=value setting. A setting starts the
// text, follows whitespace, or follows a prefix ending in ':' (GDAL's "PG:").
std::string MaskSettings(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool may_start = i == 0 || IsSpace(text[i - 1]) || text[i - 1] == ':';
    std::size_t key_end = i;
    while (may_start && key_end < text.size() && IsKeywordChar(text[key_end])) ++key_end;
    std::size_t equals = key_end;
    while (key_end > i && equals < text.size() && IsSpace(text[equals])) ++equals;
    if (key_end == i || equals >= text.size() || text[equals] != '=') {
      out += text[i++];
      continue;
    }
    std::size_t value = equals + 1;
    while (value < text.size() && IsSpace(text[value])) ++value;
    const std::size_t value_end = SettingValueEnd(text, value);
    out.append(text, i, value - i);
    if (IsSecretKeyword(text.substr(i, key_end - i)) && value_end > value) out += kMask;
    else out.append(text, value, value_end - value);
    i = value_end;
  }
  return out;
}

// Masks the password of every URI in the text (scheme://user:password@...)
// and every secret query parameter. The password is taken to run from the
// first ':' of the user part to the last '@' of the text, so one holding
// '/', '@', '?', spaces or percent-encoding is masked whole.
std::string MaskUris(const std::string& text) {
  std::string out = text;
  for (std::size_t scheme_end = out.find("://"); scheme_end != std::string::npos;
       scheme_end = out.find("://", scheme_end + 3)) {
    const std::size_t authority = scheme_end + 3;
    const std::size_t last_at = out.rfind('@');
    const std::size_t first_at = out.find('@', authority);
    if (first_at != std::string::npos && last_at != std::string::npos) {
      const std::size_t colon = out.find(':', authority);
      if (colon != std::string::npos && colon < first_at) {
        out.replace(colon + 1, last_at - colon - 1, kMask);
      }
    }
    const std::size_t query = out.find('?', authority);
    if (query == std::string::npos) continue;
    for (std::size_t begin = query + 1; begin < out.size();) {
      std::size_t end = out.find('&', begin);
      if (end == std::string::npos) end = out.size();
      const std::size_t equals = out.find('=', begin);
      if (equals != std::string::npos && equals < end &&
          IsSecretKeyword(PercentDecoded(std::string_view(out).substr(begin, equals - begin)))) {
        out.replace(equals + 1, end - equals - 1, kMask);
        end = equals + 1 + kMask.size();
      }
      begin = end + 1;
    }
  }
  return out;
}

}  // namespace

std::string ShownLocation(const std::string& location) { return MaskUris(MaskSettings(location)); }

bool HoldsSecret(const std::string& location) { return ShownLocation(location) != location; }

}  // namespace geodb
