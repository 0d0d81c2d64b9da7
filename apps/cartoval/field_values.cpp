/*
 * Converts field values between JSON and the platform's Value. ValueFromJson chooses the
 * conversion by the field's type code, passes date texts to ParseDate and shape texts to the WKT
 * reader, and reports a misfit as a Failure that names the field. ValueToJson needs no type code,
 * since it asks the value itself what it holds. The functions keep no state between calls.
 */
#include "apps/cartoval/field_values.h"

#include <chrono>
#include <cstddef>

#include "apps/cartoval/commands.h"
#include "geodb/database.h"
#include "geodb/json_input.h"
#include "quillmark/platform/codes.h"

namespace cartoval {

namespace {

// Returns the Failure instead of throwing it, so that the throw stands at the call and visibly
// ends that branch.
Failure WrongValue(const std::string& field_name, const std::string& expected,
                   const nlohmann::json& json) {
  return Failure("the field " + field_name + " takes " + expected + ", not " + geodb::ShownJson(json));
}

}  // namespace

// Reads fixed columns from the left while end marks how much of the text has been accepted. An
// optional part is looked at only when the part before it was there. For "2024-05-01T08:30Z", end
// goes 10, 16, 17, which is the length, so the text is taken.
platform::Date ParseDate(const std::string& text) {
  const auto invalid = [&] {
    return Failure("\"" + text + "\" is not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS[.mmm]Z)");
  };
  // The number written by the count digits at pos; anything else is no date.
  const auto number = [&](std::size_t pos, std::size_t count) {
    // Checked before the loop, so that text[i] stays inside the text. With at most four digits
    // asked for, value cannot overflow.
    if (pos + count > text.size()) throw invalid();
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
      if (text[i] < '0' || text[i] > '9') throw invalid();
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto expect = [&](std::size_t pos, char c) {
    if (pos >= text.size() || text[pos] != c) throw invalid();
  };
  // YYYY-MM-DD, then optionally [T ]HH:MM, :SS, .fff and Z.
  const int year = number(0, 4);
  expect(4, '-');
  const int month = number(5, 2);
  expect(7, '-');
  const int day_of_month = number(8, 2);
  int hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
  std::size_t end = 10;
  // A bare date skips this block and means midnight. A "Z" directly after the date fails here,
  // because only "T" or a space may follow it.
  if (end < text.size()) {
    if (text[end] != 'T' && text[end] != ' ') throw invalid();
    hours = number(11, 2);
    expect(13, ':');
    minutes = number(14, 2);
    end = 16;
    if (end < text.size() && text[end] == ':') {
      seconds = number(17, 2);
      end = 19;
      // Milliseconds, the finest a date keeps: digits beyond the third must
      // be zeros, or the time would not be kept as written.
      if (end < text.size() && text[end] == '.') {
        std::size_t digits = 0;
        for (++end; end < text.size() && text[end] >= '0' && text[end] <= '9'; ++end, ++digits) {
          // The place of the digit gives its weight: ".25" is 200 + 50 = 250 ms, and ".2500" is
          // the same. ".2505" fails at its fourth digit.
          if (digits < 3) milliseconds += (text[end] - '0') * (digits == 0 ? 100 : digits == 1 ? 10 : 1);
          else if (text[end] != '0')
            throw Failure("\"" + text + "\" is finer than a millisecond, and a date keeps milliseconds");
        }
        if (digits == 0) throw invalid();
      }
    }
    if (end < text.size() && text[end] == 'Z') ++end;
  }
  // Whatever the steps above did not consume, such as an offset "+02:00", makes the text invalid.
  if (end != text.size()) throw invalid();
  const std::chrono::year_month_day day{std::chrono::year{year},
                                        std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day_of_month)}};
  // The columns guarantee digits but not a real date: ok() turns down month 13 or 2023-02-29. A
  // leap second written as 60 is refused too.
  if (!day.ok() || hours > 23 || minutes > 59 || seconds > 59) throw invalid();
  const auto days = std::chrono::sys_days{day}.time_since_epoch();
  // Before 1970 the seconds are negative while the milliseconds still count forward:
  // 1969-12-31T23:59:59.500Z is -86400 + 86399 = -1 second and 500 ms.
  return platform::Date{std::chrono::duration_cast<std::chrono::seconds>(days).count() +
                            hours * 3600 + minutes * 60 + seconds,
                        milliseconds};
}

platform::Value ValueFromJson(const nlohmann::json& json, std::int32_t field_type,
                              const std::string& field_name) {
  // Null is accepted before the type is looked at, so whether the field may be null is not decided
  // here.
  if (json.is_null()) return {};
  switch (field_type) {
    case platform::kFieldTypeInteger:
      // Goes by how the number is written: 3.0 is a floating-point number in JSON and is refused,
      // while a double field below also takes a plain 3.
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
        // ParseDate knows only the text, so the field's name is put in front here.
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
  // Dates and shapes become plain texts, so reading them back needs the field's type.
  return value.ToDisplayText();  // dates as ISO 8601, shapes as WKT
}

}  // namespace cartoval
