// JSON read from outside the program (edit lines, schema documents, stored
// records): parsed only within limits that every later use can rely on.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace geodb {

// Arrays and objects nest at most this deep.
constexpr int kMaxJsonDepth = 64;

// Parses text as one JSON document. Fails with a PlatformError that says
// what is wrong (not JSON, nested deeper than kMaxJsonDepth, a whole number
// outside the 64-bit signed range, where it stands as a JSON pointer), so a
// document that passes can be walked, printed and converted without limits.
nlohmann::json ParseJsonInput(std::string_view text);

// Fails naming the first member of object that is not among keys, and where
// ("Class \"Poles\""), so a misspelt member is not silently ignored.
void RequireKnownMembers(const nlohmann::json& object, std::initializer_list<std::string_view> keys,
                         const std::string& where);

// A JSON value as it may appear in a message: cut short when long.
std::string ShownJson(const nlohmann::json& value);

}  // namespace geodb
