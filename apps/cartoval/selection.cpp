#include "apps/cartoval/selection.h"

#include <filesystem>
#include <iostream>
#include <utility>

#include <nlohmann/json.hpp>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/edit_script.h"
#include "apps/cartoval/field_values.h"
#include "apps/cartoval/support.h"
#include "gdalio/transfer.h"
#include "geodb/database.h"
#include "geodb/geometry.h"
#include "quillmark/platform/codes.h"

namespace cartoval {

namespace {

// The value text as the field's type takes it: a text field takes the text
// as it stands; other types read it as JSON when it is a number or null,
// otherwise as text (a date).
platform::Value ConditionValue(const FieldCondition& condition, std::int32_t type) {
  nlohmann::json json = condition.value;
  if (type != platform::kFieldTypeText) {
    // Without exceptions a failed parse gives a discarded value, neither number nor null, so
    // 2024-01-31 stays the text it was. The words true and false stay text too.
    auto parsed = nlohmann::json::parse(condition.value, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_number() || parsed.is_null()) json = parsed;
  }
  // FIELD=null therefore finds nulls in a text field as well, and a text that reads exactly "null"
  // cannot be asked for.
  if (type == platform::kFieldTypeText && condition.value == "null") json = nullptr;
  return ValueFromJson(json, type, condition.field);
}

}  // namespace

FieldCondition ParseFieldCondition(const std::string& text, const std::string& class_name) {
  // The first equals sign splits, so the value may hold more of them: Pole:NOTE=a=b gives class
  // Pole, field NOTE, value a=b.
  const auto equals = text.find('=');
  // The colon is sought before the equals sign alone. In OPENED=12:30 the colon belongs to the
  // value, and taking it for the class separator would make the field length below go under zero.
  const auto colon = text.substr(0, equals == std::string::npos ? text.size() : equals).find(':');
  FieldCondition condition;
  if (equals != std::string::npos) {
    if (colon != std::string::npos) {
      condition = {text.substr(0, colon), text.substr(colon + 1, equals - colon - 1), text.substr(equals + 1)};
    } else if (!class_name.empty()) {
      condition = {class_name, text.substr(0, equals), text.substr(equals + 1)};
    }
  }
  // The condition is still empty when the equals sign or the class is absent, so this one test
  // covers those cases as well as an empty name. An empty value is let through.
  if (condition.class_name.empty() || condition.field.empty())
    throw UsageError("expected " + std::string(class_name.empty() ? "CLASS:" : "[CLASS:]") + "FIELD=VALUE, got \"" +
                     text + "\"");
  if (!class_name.empty() && condition.class_name != class_name)
    throw UsageError("\"" + text + "\" is a condition on " + condition.class_name + ", not on " + class_name);
  return condition;
}

void ForEachMatchingRow(const platform::Ptr<platform::Table>& table, const std::vector<FieldCondition>& conditions,
                        const std::function<bool(std::int32_t oid, platform::Row& row)>& fn) {
  auto fields = table->Fields();
  std::vector<std::pair<std::int32_t, platform::Value>> wanted;
  for (const auto& condition : conditions) {
    const std::int32_t index = fields->FindField(condition.field);
    if (index < 0) throw Failure(condition.class_name + " has no field " + condition.field);
    // The object ID compares as a whole number.
    const std::int32_t type = fields->Field(index)->Type() == platform::kFieldTypeOID ? platform::kFieldTypeInteger
                                                                                       : fields->Field(index)->Type();
    if (type == platform::kFieldTypeGeometry)
      throw Failure("the shape field " + condition.field + " cannot be compared with a value");
    wanted.emplace_back(index, ConditionValue(condition, type));
  }
  const std::int32_t oid_index = fields->FindField(table->OIDFieldName());
  // The rows come with the listing, read in bulk, and the pass ends where
  // fn stops it.
  platform::facet<geodb::ClassContents>(table)->ForEachRow([&](const platform::Ptr<platform::Row>& row) {
    const std::int32_t oid = row->OID();
    for (const auto& [index, value] : wanted)
      if (!(index == oid_index ? value.IsInteger() && value.AsInteger() == oid : row->Value(index) == value))
        return true;
    return fn(oid, *row);
  });
}

std::vector<std::int32_t> MatchingObjectIDs(const platform::Ptr<platform::Table>& table,
                                            const std::vector<FieldCondition>& conditions) {
  std::vector<std::int32_t> oids;
  ForEachMatchingRow(table, conditions, [&](std::int32_t oid, platform::Row&) {
    oids.push_back(oid);
    return true;
  });
  return oids;
}

AreaSelection ParseAreaSelection(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
    throw UsageError("expected CLASS:WKT (a polygon), got \"" + text + "\"");
  AreaSelection selection{text.substr(0, colon), nullptr};
  try {
    selection.area = geodb::GeometryFromWKT(text.substr(colon + 1));
    const geodb::PreparedArea polygon(selection.area);  // fails unless it is one
  } catch (const platform::PlatformError& e) {
    throw UsageError("--select-within " + text + ": " + e.Description());
  }
  return selection;
}

std::vector<std::int32_t> ObjectIDsWithin(const platform::Ptr<platform::Table>& table, const AreaSelection& selection) {
  auto spatial = platform::facet_or_nothing<geodb::SpatialContents>(table);
  if (!spatial)
    throw Failure(selection.class_name + " is a table without shapes: it cannot be selected within an area");
  const geodb::PreparedArea area(selection.area);
  std::vector<std::int32_t> oids;
  spatial->ForEachRowMeeting(*selection.area->Envelope(), [&](const platform::Ptr<platform::Row>& row) {
    auto shape = platform::facet<platform::Feature>(row)->Shape();
    if (shape && area.Meets(*shape)) oids.push_back(row->OID());
  });
  return oids;
}

namespace {

using SelectedRows = std::vector<std::pair<std::string, std::int32_t>>;

// The next line of a selection file; one beyond the limits is a usage
// error, as every line that is no selection is.
bool ReadSelectionLine(BoundedLines& lines, std::string& text) {
  try {
    return lines.Next(text);
  } catch (const Failure& e) {
    throw UsageError(e.what());
  }
}

// Reads the file's first line that is not blank into first, answering
// whether it is a JSON object with a "class" member: a selection of JSON
// lines rather than a vector file (an empty file selects nothing either
// way). A first line longer than a selection's is one of a vector file,
// unless the input is none GDAL reads (a device such as /dev/zero, a
// pipe): that is refused as a selection file is.
bool StartsJsonLines(BoundedLines& lines, const std::string& path, std::string& first) {
  try {
    while (lines.Next(first)) {
      if (IsBlankLine(first)) continue;
      auto json = nlohmann::json::parse(first, nullptr, /*allow_exceptions=*/false);
      return json.is_object() && json.contains("class");
    }
    first.clear();
    return true;
  } catch (const Failure& e) {
    if (std::filesystem::is_regular_file(path)) return false;
    throw UsageError(e.what());
  }
}

// The rows of a selection of JSON lines, from its first line on, read in
// one pass (the file may be a pipe).
SelectedRows ReadJsonLines(BoundedLines& lines, const std::string& path, std::string text) {
  SelectedRows rows;
  do {
    if (IsBlankLine(text)) continue;
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object() || !json.contains("class") || !json["class"].is_string() || !json.contains("oid") ||
        !json["oid"].is_number_integer() || json["oid"].get<std::int64_t>() <= 0 ||
        json["oid"].get<std::int64_t>() > INT32_MAX)
      throw UsageError(path + " line " + std::to_string(lines.LineNumber()) +
                       ": expected {\"class\": NAME, \"oid\": POSITIVE NUMBER}");
    rows.emplace_back(json["class"].get<std::string>(), json["oid"].get<std::int32_t>());
  } while (ReadSelectionLine(lines, text));
  return rows;
}

SelectedRows ReadVectorFile(const Context& context, geodb::Database& database, const std::string& path) {
  std::vector<gdalio::SelectionClass> classes;
  // The schema supplies each class's name with its field of type "oid", which is what the reader
  // needs to match layers to classes.
  const nlohmann::json schema = database.Schema();
  for (const auto& definition : schema["classes"])
    for (const auto& field : definition["fields"])
      if (field["type"] == "oid")
        classes.push_back({definition["name"].get<std::string>(), field["name"].get<std::string>()});
  gdalio::SelectedRows selected;
  try {
    selected = context.Gdal().ReadSelectedRows(path, classes);
  } catch (const gdalio::TransferError& e) {
    throw UsageError("cannot select from " + path + ": " + e.what() +
                     " (a selection file holds JSON lines {\"class\": NAME, \"oid\": N}, or layers named after "
                     "classes with their object-ID field)");
  }
  std::string others;
  for (const auto& layer : selected.other_layers) others += (others.empty() ? "" : ", ") + layer;
  if (selected.rows.empty() && !others.empty())
    throw UsageError("none of the layers of " + path + " (" + others + ") is named after a class");
  if (!others.empty())
    std::cerr << "cartoval: warning: " << path << ": left out the layers named after no class: " << others << "\n";
  // A member of a local is not moved on return by itself, hence the explicit move.
  return std::move(selected.rows);
}

}  // namespace

SelectedRows ReadSelectionFile(const Context& context, geodb::Database& database, const std::string& path) {
  auto input = OpenInput(path);
  BoundedLines lines(*input, path, kSelectionLimits);
  std::string first;
  if (!StartsJsonLines(lines, path, first)) return ReadVectorFile(context, database, path);
  return ReadJsonLines(lines, path, std::move(first));
}

}  // namespace cartoval
