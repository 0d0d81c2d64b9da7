// The demo's electric network, shared by `cartoval demo` and the desktop's
// tests: poles, lines and junctions of a network with its orphan junctions,
// the poles' annotation (composed with them: a note goes with its pole), and
// an inspection table related to poles; DEFAULT as built.
#pragma once

#include <cstdint>
#include <string>

#include "geodb/database.h"
#include "host/application.h"
#include "quillmark/platform/object.h"
#include "quillmark/platform/value.h"

namespace cartoval::demo {

namespace platform = quillmark::platform;

// The network's classes, datasets, relationships and network, as schema JSON.
extern const char* const kSchema;

platform::Value Wkt(const std::string& text);
platform::Ptr<platform::Table> TableOf(const platform::Ptr<platform::Object>& workspace,
                                       const std::string& class_name);

// The database creates a note for each new pole; it gets the pole's name.
// Answers the object ID of the note of that pole.
std::int32_t LabelNoteOf(const platform::Ptr<platform::Object>& workspace, std::int32_t pole);

// DEFAULT as built, on a database with the schema: five poles in a row with
// their notes, the four lines between them, two junctions, and inspections
// of the first three poles; saved through the engine alone, as data that is
// already there (no editor is told, so no build status is stamped).
void BuildAsBuilt(geodb::Database& database);

}  // namespace cartoval::demo
