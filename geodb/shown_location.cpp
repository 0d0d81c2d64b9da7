#include "geodb/shown_location.h"

#include <regex>

namespace geodb {

std::string ShownLocation(const std::string& location) {
  constexpr auto kIgnoreCase = std::regex::ECMAScript | std::regex::icase;
  // scheme://user:secret@host
  static const std::regex user_info(R"(([a-z][a-z0-9+.-]*://[^/:@\s]*:)[^@/\s]*@)", kIgnoreCase);
  // ...?password=secret&sslmode=require: the value ends at the next setting.
  static const std::regex query(R"(([?&]password=)[^&\s]*)", kIgnoreCase);
  // password=secret or password = 'se cret', among key=value settings.
  static const std::regex setting(R"(((^|[\s:])password\s*=\s*)('([^'\\]|\\.)*'|\S+))", kIgnoreCase);
  std::string shown = std::regex_replace(location, user_info, "$1***@");
  shown = std::regex_replace(shown, query, "$1***");
  return std::regex_replace(shown, setting, "$1***");
}

}  // namespace geodb
