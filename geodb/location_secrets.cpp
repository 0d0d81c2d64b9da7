#include "geodb/location_secrets.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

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

// A part of a URI as libpq reads it: percent-encoding decoded.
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
// to the first whitespace or double quote that is not escaped (so that a
// setting inside a JSON string of a line of output ends with the string).
std::size_t SettingValueEnd(const std::string& text, std::size_t begin) {
  std::size_t i = begin;
  if (i < text.size() && text[i] == '\'') {
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\\') ++i;
      else if (text[i] == '\'') return i + 1;
    }
    return text.size();
  }
  for (; i < text.size() && !IsSpace(text[i]) && text[i] != '"'; ++i)
    if (text[i] == '\\') ++i;
  return std::min(i, text.size());
}

// Whether the text at begin is a value masked already (a location shown in
// a message that is shown again): the mask, then the end of the text,
// whitespace, a closing quote or punctuation ending a phrase. Masking it again would take
// that punctuation for part of the value.
bool IsMaskedValue(std::string_view text, std::size_t begin) {
  if (text.substr(begin, kMask.size()) != kMask) return false;
  const std::size_t after = begin + kMask.size();
  return after == text.size() || IsSpace(text[after]) ||
         std::string_view(":;,)'\"").find(text[after]) != std::string_view::npos;
}

// A setting's value as libpq reads it: without its quotes and escapes.
std::string SettingValue(std::string_view written) {
  if (written.size() >= 2 && written.front() == '\'' && written.back() == '\'')
    written = written.substr(1, written.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\\' && i + 1 < written.size()) ++i;
    out += written[i];
  }
  return out;
}

// What a pass over a text does with each secret it finds: replaces it by
// the mask, or leaves it out together with what introduces it; and, when
// asked, collects it as written and as libpq reads it.
struct SecretTreatment {
  bool remove = false;
  std::vector<std::string>* found = nullptr;

  void Found(std::string_view written, std::string read) const {
    if (!found) return;
    found->emplace_back(written);
    found->push_back(std::move(read));
  }
};

// Treats the value of every secret key=value setting. A setting starts the
// text, follows whitespace, or follows a prefix ending in ':' (GDAL's "PG:").
std::string TreatSettings(const std::string& text, const SecretTreatment& treatment) {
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
    const bool masked = IsMaskedValue(text, value);
    const std::size_t value_end = masked ? value + kMask.size() : SettingValueEnd(text, value);
    if (!IsSecretKeyword(text.substr(i, key_end - i)) || value_end == value || masked) {
      out.append(text, i, value_end - i);
    } else {
      const std::string_view written = std::string_view(text).substr(value, value_end - value);
      treatment.Found(written, SettingValue(written));
      if (!treatment.remove) {
        out.append(text, i, value - i);
        out += kMask;
      } else {
        // The setting goes with the whitespace before it; at the start of
        // the text or after a prefix, with the whitespace after it.
        while (!out.empty() && IsSpace(out.back())) out.pop_back();
        if (out.empty() || out.back() == ':') {
          std::size_t next = value_end;
          while (next < text.size() && IsSpace(text[next])) ++next;
          i = next;
          continue;
        }
      }
    }
    i = value_end;
  }
  return out;
}

// Treats the password of every URI in the text (scheme://user:password@...)
// and every secret query parameter. The password is taken to run from the
// first ':' of the user part to the last '@' before the next URI or double
// quote, so one holding '/', '@', '?', spaces or percent-encoding is
// treated whole. A query runs to the first whitespace or double quote after
// it, as a URI in a sentence or in a JSON string does.
std::string TreatUris(const std::string& text, const SecretTreatment& treatment) {
  std::string out = text;
  for (std::size_t scheme_end = out.find("://"); scheme_end != std::string::npos;
       scheme_end = out.find("://", scheme_end + 3)) {
    const std::size_t authority = scheme_end + 3;
    const std::size_t user_end = std::min(out.find("://", authority), out.find('"', authority));
    const std::size_t last_at = out.rfind('@', user_end);
    const std::size_t first_at = out.find('@', authority);
    std::size_t after_user = authority;
    if (first_at != std::string::npos && last_at != std::string::npos && last_at >= first_at) {
      after_user = last_at + 1;
      const std::size_t colon = out.find(':', authority);
      if (colon != std::string::npos && colon < first_at) {
        const std::string_view written = std::string_view(out).substr(colon + 1, last_at - colon - 1);
        treatment.Found(written, PercentDecoded(written));
        if (treatment.remove) {
          out.erase(colon, last_at - colon);
          after_user = colon + 1;
        } else {
          out.replace(colon + 1, last_at - colon - 1, kMask);
          after_user = colon + 1 + kMask.size() + 1;
        }
      }
    }
    std::size_t query = out.find_first_of("?\" \t\r\n", after_user);
    if (query == std::string::npos || out[query] != '?') continue;
    std::size_t begin = query + 1;
    while (begin < out.size()) {
      std::size_t end = out.find_first_of("&\" \t\r\n", begin);
      if (end == std::string::npos) end = out.size();
      const std::size_t equals = out.find('=', begin);
      if (equals < end && IsMaskedValue(out, equals + 1)) {
        end = equals + 1 + kMask.size();
      } else if (equals < end &&
                 IsSecretKeyword(PercentDecoded(std::string_view(out).substr(begin, equals - begin)))) {
        const std::string_view written = std::string_view(out).substr(equals + 1, end - equals - 1);
        treatment.Found(written, PercentDecoded(written));
        if (treatment.remove) {
          // The parameter goes with the '&' before it; the first one with
          // the '&' after it, or with the '?' when it is the only one.
          if (out[begin - 1] == '?' && end < out.size() && out[end] == '&') {
            out.erase(begin, end + 1 - begin);
            continue;
          }
          out.erase(begin - 1, end - begin + 1);
          if (begin - 1 < out.size() && out[begin - 1] == '&') continue;
          break;
        }
        out.replace(equals + 1, end - equals - 1, kMask);
        end = equals + 1 + kMask.size();
      }
      if (end >= out.size() || out[end] != '&') break;
      begin = end + 1;
    }
  }
  return out;
}

std::string Treated(const std::string& text, const SecretTreatment& treatment) {
  return TreatUris(TreatSettings(text, treatment), treatment);
}

}  // namespace

std::string ShownLocation(const std::string& location) { return Treated(location, {}); }

std::string LocationWithoutSecrets(const std::string& location) { return Treated(location, {.remove = true}); }

std::string WithoutSecretsOf(const std::string& location, std::string text) {
  std::vector<std::string> secrets;
  Treated(location, {.found = &secrets});
  // The longest first, so that a secret holding another is masked whole.
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& secret : secrets) {
    if (secret.empty() || secret == kMask) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size()))
      text.replace(at, secret.size(), kMask);
  }
  return ShownLocation(text);
}

MaskedOutput::MaskedOutput(std::ostream& stream) : stream_(stream), target_(stream.rdbuf()), flags_(stream.flags()) {
  stream_.flush();
  stream_.rdbuf(this);
  // Each complete line goes on at once; a unit-buffered stream (std::cerr)
  // would otherwise pass on every insertion alone, and a location printed
  // in parts would be masked in parts.
  stream_.unsetf(std::ios::unitbuf);
}

MaskedOutput::~MaskedOutput() {
  WritePending();
  target_->pubsync();
  stream_.rdbuf(target_);
  stream_.flags(flags_);
}

MaskedOutput::int_type MaskedOutput::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char character = traits_type::to_char_type(c);
  xsputn(&character, 1);
  return c;
}

std::streamsize MaskedOutput::xsputn(const char* text, std::streamsize count) {
  std::string_view rest(text, static_cast<std::size_t>(count));
  for (auto end = rest.find_first_of("\n\r"); end != std::string_view::npos; end = rest.find_first_of("\n\r")) {
    pending_.append(rest.substr(0, end + 1));
    WritePending();
    rest.remove_prefix(end + 1);
  }
  pending_.append(rest);
  return count;
}

int MaskedOutput::sync() {
  WritePending();
  return target_->pubsync();
}

void MaskedOutput::WritePending() {
  if (pending_.empty()) return;
  // Only a line with a setting or a URI can hold a secret.
  const bool may_hold = pending_.find('=') != std::string::npos || pending_.find("://") != std::string::npos;
  const std::string line = may_hold ? ShownLocation(pending_) : std::move(pending_);
  target_->sputn(line.data(), static_cast<std::streamsize>(line.size()));
  pending_.clear();
}

bool HoldsSecret(const std::string& location) { return ShownLocation(location) != location; }

}  // namespace geodb
