// The desktop's edit tools on the host's editor. Each change is one edit
// operation, which Undo takes back whole; a failure aborts the operation and
// is thrown on, leaving nothing half done.
#pragma once

#include <QPointF>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "apps/desktop/map_features.h"
#include "host/editor.h"

namespace desktop {

inline constexpr const char* kMoveOperation = "Move features";
inline constexpr const char* kDeleteOperation = "Delete features";
inline constexpr const char* kAttributeOperation = "Edit attributes";

// Creates a feature of the class in the edited workspace with the editor's
// creation tool (so editor extensions hear OnCreateFeature), its shape made
// from the sketch: a point, or a line or polygon through the vertices.
// Answers the new object ID.
std::int32_t AddSketchedFeature(host::Editor& editor, const std::string& class_name,
                                LayerKind kind, const std::vector<QPointF>& vertices);

// Moves every feature of the editor's selection by offset (map units).
// Answers how many moved.
int MoveSelection(host::Editor& editor, QPointF offset);

// Deletes every feature of the editor's selection. Answers how many.
int DeleteSelection(host::Editor& editor);

// Sets one field of a row of the edited workspace from the text typed for
// it: an integer, a number, a date (ISO 8601) or a text; an empty text
// clears a field that is not text. Fails naming the field when the text
// does not fit.
void SetAttribute(host::Editor& editor, const Ptr<platform::Row>& row, const std::string& field,
                  const QString& text);

// The text the attribute panel shows for a value (and takes back).
QString ValueText(const platform::Value& value);

}  // namespace desktop
