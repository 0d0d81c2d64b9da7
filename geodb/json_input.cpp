#include "geodb/json_input.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "quillmark/platform/object.h"

namespace geodb {

namespace {

using json = nlohmann::json;
using quillmark::platform::PlatformError;

constexpr std::size_t kMaxShownJson = 80;

// The deepest nesting of arrays and objects in text, counted without parsing
// (brackets inside strings do not count), stopping once past the limit.
int NestingDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size() && deepest <= kMaxJsonDepth; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Fails at the first whole number too large for a signed 64-bit integer (the
// parser keeps those as unsigned, and a later signed read would wrap).
void RequireSignedIntegers(const json& value, const json::json_pointer& where) {
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    throw PlatformError("the number " + value.dump() + (where.empty() ? "" : " at " + where.to_string()) +
                        " is out of range: whole numbers go from -9223372036854775808 to 9223372036854775807");
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) RequireSignedIntegers(value[i], where / i);
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) RequireSignedIntegers(member, where / key);
  }
}

}  // namespace

json ParseJsonInput(std::string_view text) {
  if (NestingDepth(text) > kMaxJsonDepth)
    throw PlatformError("not valid JSON: arrays and objects nest deeper than " + std::to_string(kMaxJsonDepth) +
                        " levels");
  json document;
  try {
    document = json::parse(text);
  } catch (const json::exception& e) {
    throw PlatformError(std::string("not valid JSON: ") + e.what());
  }
  RequireSignedIntegers(document, json::json_pointer());
  return document;
}

void RequireKnownMembers(const json& object, std::initializer_list<std::string_view> keys, const std::string& where) {
  for (const auto& [key, value] : object.items())
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
      throw PlatformError(where + ": unknown member " + ShownJson(key));
}

std::string ShownJson(const json& value) {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kMaxShownJson) text = text.substr(0, kMaxShownJson - 3) + "...";
  return text;
}

}  // namespace geodb
