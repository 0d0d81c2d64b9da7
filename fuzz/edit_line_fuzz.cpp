// A line of `cartoval edit`: parsed, and each value read as every field type.
#include "apps/cartoval/commands.h"
#include "apps/cartoval/edit_script.h"
#include "apps/cartoval/field_values.h"
#include "fuzz/fuzz_support.h"
#include "quillmark/platform/codes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace platform = quillmark::platform;
  const std::string text = fuzz::Text(data, size);
  // A Failure from parsing refuses the whole line and counts as a normal outcome; an exception of
  // another type leaves the function and ends the run.
  try {
    const cartoval::EditLine line = cartoval::ParseEditLine(text);
    for (const auto& [name, json] : line.values.items()) {
      for (const std::int32_t type : {platform::kFieldTypeInteger, platform::kFieldTypeDouble,
                                      platform::kFieldTypeText, platform::kFieldTypeDate,
                                      platform::kFieldTypeGeometry}) {
        // Caught inside the loop, so a value refused as one type is still tried as the remaining
        // ones: a word refused as an integer goes on to double, text, date and geometry.
        try {
          cartoval::ValueToJson(cartoval::ValueFromJson(json, type, name)).dump();
        } catch (const cartoval::Failure&) {
        }
      }
    }
  } catch (const cartoval::Failure&) {
  }
  return 0;
}
