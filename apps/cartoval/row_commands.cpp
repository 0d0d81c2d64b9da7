// rows and edit: reading a class's rows in a version, and editing them
// through the host's editor.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/edit_script.h"
#include "apps/cartoval/field_values.h"
#include "apps/cartoval/cartoval_host.h"
#include "apps/cartoval/selection.h"
#include "apps/cartoval/support.h"
#include "apps/cartoval/text_table.h"
#include "geodb/database.h"
#include "geodb/failure.h"
#include "quillmark/platform/codes.h"

namespace cartoval {

namespace {

namespace platform = quillmark::platform;
using platform::facet;

// Registers two commands that work on one version of a database. Listing opens the version's
// workspace directly, parses the conditions first and walks the matching rows, writing JSON as it
// goes or collecting a text table for the end. Editing goes through a host session instead: input
// lines are parsed, checked against the class's fields and applied in turn, each as its own
// operation, and the session is saved once after the last line. An error on the way leaves before
// that save.
struct RowsOptions {
  std::string location, version, class_name;
  std::vector<std::string> where;
  // Negative means no limit; 0 is a real limit that lists nothing.
  int limit = -1;
  bool json = false;
};

// Every field of the class but its object ID, which is listed as "oid".
struct ShownField {
  // Position among all the table's fields, not among the shown ones, since row values are read by
  // it. With fields OBJECTID, NAME, HEIGHT and OBJECTID as the object ID, the list is {1, NAME},
  // {2, HEIGHT}.
  std::int32_t index;
  std::string name;
};

std::vector<ShownField> ShownFields(platform::Table& table) {
  auto fields = table.Fields();
  const std::string oid_field = table.OIDFieldName();
  std::vector<ShownField> shown;
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
    const std::string name = fields->Field(i)->Name();
    if (name != oid_field) shown.push_back({i, name});
  }
  return shown;
}

void AddRows(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand("rows", "list the rows of a class as a version holds them");
  auto options = std::make_shared<RowsOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("--version", options->version, "full name of the version")->required();
  command->add_option("CLASS", options->class_name, "name of the class")->required();
  command->add_flag("--json", options->json, "one JSON object per row: {\"oid\": ..., \"values\": {...}}");
  // An option bound to a vector would otherwise go on taking the words after it, and could swallow
  // the CLASS argument. Each condition therefore needs its own --where.
  command->add_option("--where", options->where,
                      "only rows whose field holds the value: [CLASS:]FIELD=VALUE (repeatable, all must hold)")
      ->allow_extra_args(false);
  command->add_option("--limit", options->limit, "at most N rows")->check(CLI::NonNegativeNumber);
  command->callback([&context, options] {
    // Parsed before the database is opened, so a malformed condition fails first. The class name
    // is passed along for conditions written without a CLASS: prefix.
    std::vector<FieldCondition> conditions;
    for (const auto& text : options->where) conditions.push_back(ParseFieldCondition(text, options->class_name));
    auto database = context.OpenDatabase(options->location);
    auto workspace = database->OpenVersionWorkspace(FullVersionName(*database, options->version));
    auto table = facet<platform::FeatureWorkspace>(workspace)->OpenTable(options->class_name);
    const auto fields = ShownFields(*table);
    std::vector<std::string> headings{"OID"};
    for (const auto& field : fields) headings.push_back(field.name);
    TextTable listing(headings);
    std::size_t listed = 0;
    const auto limit = options->limit >= 0 ? static_cast<std::size_t>(options->limit) : SIZE_MAX;
    // Rows one at a time: neither the object IDs nor the rows of a large
    // class are held.
    ForEachMatchingRow(table, conditions, [&](std::int32_t oid, platform::Row& row) {
      // Needed for a limit of 0, where the first matching row must already end the walk unprinted.
      // Larger limits stop at the return below: with 2, the second row makes listed 2, and 2 < 2
      // is false, so no third row is fetched.
      if (listed == limit) return false;
      if (options->json) {
        nlohmann::json values = nlohmann::json::object();
        for (const auto& field : fields) values[field.name] = ValueToJson(row.Value(field.index));
        std::cout << nlohmann::json{{"oid", oid}, {"values", values}}.dump() << "\n";
      } else {
        std::vector<std::string> cells{std::to_string(oid)};
        for (const auto& field : fields) cells.push_back(row.Value(field.index).ToDisplayText());
        listing.AddRow(std::move(cells));
      }
      return ++listed < limit;
    });
    if (!options->json) listing.Print(std::cout);
  });
}

// The values of one edit line as the editor takes them, checked against the
// class's fields.
host::FieldValues ValuesFor(platform::Table& table, const EditLine& edit) {
  auto fields = table.Fields();
  host::FieldValues values;
  const auto add = [&](const std::string& name, const nlohmann::json& json) {
    const std::int32_t index = fields->FindField(name);
    // A negative index is how an unknown field shows; it must be caught before the index is used
    // to get the field.
    if (index < 0) throw Failure(edit.class_name + " has no field " + name);
    auto field = fields->Field(index);
    // Passes on the field's own name rather than the spelling in the line, and converts by the
    // field's type.
    values.emplace_back(field->Name(), ValueFromJson(json, field->Type(), field->Name()));
  };
  for (const auto& [name, json] : edit.values.items()) add(name, json);
  if (!edit.shape.is_null()) {
    std::string shape_field;
    // Stops at the first geometry field, so "shape" works without the line knowing that field's
    // name. A class with none leaves shape_field empty and is refused below.
    for (std::int32_t i = 0; i < fields->FieldCount() && shape_field.empty(); ++i)
      if (fields->Field(i)->Type() == platform::kFieldTypeGeometry) shape_field = fields->Field(i)->Name();
    if (shape_field.empty()) throw Failure(edit.class_name + " is a table and has no shape");
    add(shape_field, edit.shape);
  }
  return values;
}

// The row an update or delete names; only the engine's row-not-found error
// means it is absent, every other failure stays what it is.
platform::Ptr<platform::Row> ExistingRow(platform::Table& table, const EditLine& edit) {
  try {
    return table.GetRow(edit.oid);
  } catch (const platform::PlatformError& e) {
    if (e.Number() != platform::kRowNotFoundErrorNumber) throw;
    throw Failure(edit.class_name + " has no row " + std::to_string(edit.oid));
  }
}

// Applies one line in its own edit operation, labelled with what it did;
// answers the line's result: {"oid": N} for an insert, {"ok": true}
// otherwise.
nlohmann::json ApplyEdit(host::Session& session, const EditLine& edit) {
  auto table = facet<platform::FeatureWorkspace>(session.Workspace())->OpenTable(edit.class_name);
  // Built before the operation starts, so an unknown field or unusable value fails with no
  // operation open to abort.
  const auto values = ValuesFor(*table, edit);
  auto editor = session.HostEditor();
  editor->StartOperation();
  try {
    // The answer for updates and deletes; an insert replaces it with the new object ID, which is
    // known only after the row is created.
    nlohmann::json result{{"ok", true}};
    std::string label;
    switch (edit.op) {
      case EditLine::Op::kInsert: {
        const std::int32_t oid = session.CreateFeature(edit.class_name, values)->OID();
        result = {{"oid", oid}};
        label = "insert " + edit.class_name + " " + std::to_string(oid);
        break;
      }
      case EditLine::Op::kUpdate: {
        auto row = ExistingRow(*table, edit);
        host::SetRowValues(row, values);
        // Setting the values changes the row object; Store is what writes it to the version, so it
        // must come after.
        row->Store();
        label = "update " + edit.class_name + " " + std::to_string(edit.oid);
        break;
      }
      case EditLine::Op::kDelete:
        ExistingRow(*table, edit)->Delete();
        label = "delete " + edit.class_name + " " + std::to_string(edit.oid);
        break;
    }
    editor->StopOperation(label);
    return result;
  } catch (...) {
    // A started operation must be closed on each path: StopOperation with the label on success,
    // AbortOperation here. The rethrow lets the caller stop the whole command.
    editor->AbortOperation();
    throw;
  }
}

// After the connection was lost while an edit session was being saved
// (perhaps in its commit): whether the save landed, read through a new
// connection from the version's history, which a save lengthens.
std::string SavedOrNot(const Context& context, const std::string& location, const std::string& version,
                       std::size_t saves_before) {
  try {
    return context.OpenDatabase(location)->History(version).size() > saves_before
               ? "the edits were saved nonetheless"
               : "nothing was saved";
  } catch (const std::exception&) {
    return "whether the edits were saved is unknown until the database can be read again";
  }
}

// The next line of edit's input; a line beyond the limits fails saying
// that nothing was saved.
bool ReadEditLine(BoundedLines& lines, std::string& text) {
  try {
    return lines.Next(text);
  } catch (const Failure& e) {
    throw Failure(std::string(e.what()) + "; nothing was saved");
  }
}

struct EditOptions {
  std::string location, version, input = "-";
};

void AddEdit(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "edit", "apply JSON lines (one edit operation each) through the editor in one session");
  auto options = std::make_shared<EditOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("--version", options->version, "full name of the version to edit")->required();
  command->add_option("FILE", options->input, "JSON lines to apply; - or nothing: standard input");
  command->footer(
      "Lines (the shape as WKT under the shape field's name, or as \"shape\"):\n"
      "  {\"op\": \"insert\", \"class\": \"Poles\", \"values\": {\"NAME\": \"P7\", \"SHAPE\": \"POINT (1 2)\"}}\n"
      "  {\"op\": \"update\", \"class\": \"Poles\", \"oid\": 3, \"values\": {\"HEIGHT\": 11.5}}\n"
      "  {\"op\": \"delete\", \"class\": \"Poles\", \"oid\": 4}\n"
      "Prints one JSON line per line applied: {\"oid\": N} for an insert, {\"ok\": true} otherwise.\n"
      "A bad line stops the command with an error naming the line; nothing is saved then.");
  command->callback([&context, options] {
    auto input = OpenInput(options->input);
    auto toolkit = std::make_shared<CommandLineToolkit>(std::cout, nullptr);
    auto database = context.OpenDatabase(options->location);
    auto session = OpenHost(context, database, options->version, toolkit);
    session->StartEditing();
    int applied = 0;
    BoundedLines lines(*input, options->input == "-" ? "standard input" : options->input, kEditLimits);
    for (std::string text; ReadEditLine(lines, text);) {
      if (IsBlankLine(text)) continue;
      try {
        // Each result goes out as its line is applied, for a script that
        // feeds the lines one at a time and waits for each answer.
        std::cout << ApplyEdit(*session, ParseEditLine(text)).dump() << "\n" << std::flush;
      } catch (const std::exception& e) {
        // A lost connection or a busy database is no fault of the line.
        const int status = ExitStatusOf(e);
        throw Failure((status == kExitFailure ? "line " + std::to_string(lines.LineNumber()) + ": " : std::string()) +
                          e.what() + "; nothing was saved",
                      status);
      }
      ++applied;
    }
    if (input->bad()) throw Failure("cannot read " + options->input + "; nothing was saved");
    const std::string version = EditedVersionName(*session);
    const std::size_t saves_before = database->History(version).size();
    try {
      session->End(/*save=*/true);
    } catch (const std::exception& e) {
      if (geodb::KindOf(e) != geodb::FailureKind::kLostConnection) throw;
      throw Failure(e.what() + ("; " + SavedOrNot(context, options->location, version, saves_before)),
                    kExitLostConnection);
    }
    // Standard output holds only the lines' results.
    std::cerr << "Saved " << applied << (applied == 1 ? " edit operation" : " edit operations") << " in "
              << options->version << "\n";
  });
}

}  // namespace

void AddRowCommands(CLI::App& app, Context& context) {
  AddRows(app, context);
  AddEdit(app, context);
}

}  // namespace cartoval
