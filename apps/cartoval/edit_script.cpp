/*
 * Turns one line of JSON text into an EditLine, or throws a Failure at the first thing wrong with
 * it. The checks go from the whole to the parts: JSON syntax, object, known keys, then the op,
 * which decides whether "oid", "values" and "shape" are needed, allowed or refused. Field names
 * and value types are not checked here; they are passed on as raw JSON.
 */
#include "apps/cartoval/edit_script.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>

#include "apps/cartoval/commands.h"
#include "geodb/json_input.h"
#include "quillmark/platform/object.h"

namespace cartoval {

namespace {

EditLine::Op OpNamed(const nlohmann::json& op) {
  if (op == "insert") return EditLine::Op::kInsert;
  if (op == "update") return EditLine::Op::kUpdate;
  if (op == "delete") return EditLine::Op::kDelete;
  throw Failure("\"op\" must be \"insert\", \"update\" or \"delete\", not " + geodb::ShownJson(op));
}

std::int32_t ObjectID(const nlohmann::json& line) {
  if (!line.contains("oid")) throw Failure("an update or delete needs \"oid\"");
  const auto& oid = line["oid"];
  // The range is tested on the 64-bit number before the cast narrows it, so 2147483648 is refused
  // instead of wrapping to a negative object ID. A number such as 3.0 fails the integer test.
  if (!oid.is_number_integer() || oid.get<std::int64_t>() <= 0 ||
      oid.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max())
    throw Failure("\"oid\" must be a positive whole number, not " + geodb::ShownJson(oid));
  return static_cast<std::int32_t>(oid.get<std::int64_t>());
}

}  // namespace

// True for an empty text as well. The unsigned char parameter matters: isspace is undefined for
// the negative values that bytes of non-ASCII text can have as plain char.
bool IsBlankLine(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

EditLine ParseEditLine(const std::string& text) {
  nlohmann::json line;
  try {
    line = geodb::ParseJsonInput(text);
  } catch (const quillmark::platform::PlatformError& e) {
    throw Failure(e.Description());
  }
  if (!line.is_object()) throw Failure("expected a JSON object, got " + geodb::ShownJson(line));

  static const std::set<std::string> keys{"op", "class", "oid", "values", "shape"};
  // A misspelled key such as "value" would otherwise be ignored and the edit run without its
  // values.
  for (const auto& [key, value] : line.items())
    if (!keys.contains(key)) throw Failure("unknown key " + geodb::ShownJson(key));

  EditLine edit;
  if (!line.contains("op")) throw Failure("missing \"op\"");
  edit.op = OpNamed(line["op"]);
  if (!line.contains("class") || !line["class"].is_string() || line["class"].get<std::string>().empty())
    throw Failure("\"class\" must name a class");
  edit.class_name = line["class"];

  if (edit.op == EditLine::Op::kInsert) {
    if (line.contains("oid")) throw Failure("an insert takes no \"oid\"; the database assigns it");
  } else {
    edit.oid = ObjectID(line);
  }
  // Presence alone counts, so even an empty "values" object or a null "shape" is refused on a
  // delete.
  if (edit.op == EditLine::Op::kDelete && (line.contains("values") || line.contains("shape")))
    throw Failure("a delete takes no \"values\" or \"shape\"");
  if (line.contains("values")) {
    if (!line["values"].is_object()) throw Failure("\"values\" must be an object of field names and values");
    edit.values = line["values"];
  }
  if (line.contains("shape")) edit.shape = line["shape"];
  return edit;
}

}  // namespace cartoval
