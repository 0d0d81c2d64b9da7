#include "apps/cartoval/field_values.h"

#include <chrono>
#include <regex>

#include "apps/cartoval/commands.h"
#include "geodb/database.h"
#include "geodb/json_input.h"
#include "quillmark/platform/codes.h"

namespace cartoval {

namespace {

Failure WrongValue(const std::string& field_name, const std::string& expected,
                   const nlohmann::json& json) {
  return Failure("the field " + field_name + " takes " + expected + ", not " + geodb::ShownJson(json));
}

}  // namespace

platform::Date ParseDate(const std::string& text) {
  static const std::regex form(R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?Z?)?$)");
  std::smatch m;
  const auto invalid = [&] {
    return Failure("\"" + text + "\" is not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ)");
  };
  if (!std::regex_match(text, m, form)) throw invalid();
  const auto number = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
  const std::chrono::year_month_day day{std::chrono::year{number(1)},
                                        std::chrono::month{static_cast<unsigned>(number(2))},
                                        std::chrono::day{static_cast<unsigned>(number(3))}};
  if (!day.ok() || number(4) > 23 || number(5) > 59 || number(6) > 59) throw invalid();
  const auto days = std::chrono::sys_days{day}.time_since_epoch();
  return platform::Date{std::chrono::duration_cast<std::chrono::seconds>(days).count() +
                        number(4) * 3600 + number(5) * 60 + number(6)};
}

platform::Value ValueFromJson(const nlohmann::json& json, std::int32_t field_type,
                              const std::string& field_name) {
  if (json.is_null()) return {};
  switch (field_type) {
    case platform::kFieldTypeInteger:
      if (!json.is_number_integer()) throw WrongValue(field_name, "a whole number", json);
      return json.get<std::int64_t>();
    case platform::kFieldTypeDouble:
      if (!json.is_number()) throw WrongValue(field_name, "a number", json);
      return json.get<double>();
    case platform::kFieldTypeText:
      if (!json.is_string()) throw WrongValue(field_name, "a text", json);
      return json.get<std::string>();
    case platform::kFieldTypeDate:
      if (!json.is_string()) throw WrongValue(field_name, "a date text", json);
      try {
        return ParseDate(json.get<std::string>());
      } catch (const Failure& e) {
        throw Failure("the field " + field_name + ": " + e.what());
      }
    case platform::kFieldTypeGeometry:
      if (!json.is_string()) throw WrongValue(field_name, "a shape as WKT text", json);
      try {
        return geodb::GeometryFromWKT(json.get<std::string>());
      } catch (const platform::PlatformError& e) {
        throw Failure("the field " + field_name + ": " + e.Description());
      }
    case platform::kFieldTypeOID:
      throw Failure("the field " + field_name + " holds the object ID, which cannot be written");
    default:
      throw Failure("the field " + field_name + " is of a type cartoval cannot write");
  }
}

nlohmann::json ValueToJson(const platform::Value& value) {
  if (value.IsNull()) return nullptr;
  if (value.IsInteger()) return value.AsInteger();
  if (value.IsDouble()) return value.AsDouble();
  if (value.IsText()) return value.AsText();
  return value.ToDisplayText();  // dates as ISO 8601, shapes as WKT
}

}  // namespace cartoval
