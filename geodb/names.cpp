/*
 * Checks, upper-cases and quotes names one byte at a time.
 */
#include "geodb/names.h"

#include <algorithm>
#include <cctype>

namespace geodb {

namespace {

constexpr std::size_t kMaxNameLength = 64;

}  // namespace

std::string Upper(const std::string& text) {
  std::string out = text;
  // The cast matters: toupper is undefined for negative char values.
  for (auto& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

bool IsValidName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  // The bound of 128 keeps out bytes a locale might count as letters.
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char ch) { return ch < 128 && (std::isalnum(ch) || ch == '_'); });
}

std::string Quoted(const std::string& name) {
  // A 41-character name shows 37 characters plus the dots, 40 in all.
  std::string shown = name.size() <= 40 ? name : name.substr(0, 37) + "...";
  return "\"" + shown + "\"";
}

}  // namespace geodb
