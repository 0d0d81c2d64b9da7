/*
 * Turns what the user draws or types into edits on the host's editor. A sketch becomes WKT text
 * and then a geometry, which goes to the editor's creation tool, while moves, deletions and
 * attribute changes run inside InOperation, which opens one edit operation and labels or aborts
 * it. Typed text is parsed by the field's type before the operation opens, so a value that does
 * not fit starts none. ValueText writes dates in the ISO form that ParseValue reads.
 */
#include "apps/desktop/edit_tools.h"

#include <QDateTime>
#include <QTimeZone>

#include <functional>

#include "geodb/database.h"
#include "geodb/geometry.h"
#include "quillmark/platform/codes.h"

namespace desktop {

using platform::facet;
using platform::PlatformError;

namespace {

// Runs change in one edit operation of that label; aborts it on failure.
void InOperation(host::Editor& editor, const std::string& label, const std::function<void()>& change) {
  editor.StartOperation();
  try {
    change();
  } catch (...) {
    editor.AbortOperation();
    throw;
  }
  editor.StopOperation(label);
}

// With close set, the first vertex is repeated at the end, because a WKT ring must end where it
// starts: (0,0), (4,0), (4,3) gives "0 0, 4 0, 4 3, 0 0". That needs at least one vertex.
QString Coordinates(const std::vector<QPointF>& vertices, bool close) {
  QStringList pairs;
  for (const QPointF& v : vertices)
    pairs << QString::number(v.x(), 'g', 15) + ' ' + QString::number(v.y(), 'g', 15);
  if (close) pairs << pairs.front();
  return pairs.join(QStringLiteral(", "));
}

std::string SketchWKT(LayerKind kind, const std::vector<QPointF>& vertices) {
  switch (kind) {
    case LayerKind::kLine:
      return ("LINESTRING (" + Coordinates(vertices, false) + ")").toStdString();
    case LayerKind::kPolygon:
      return ("POLYGON ((" + Coordinates(vertices, true) + "))").toStdString();
    default:
      // A point takes the first vertex and ignores the others. AddSketchedFeature has refused an
      // empty sketch by then, so front() is valid.
      return ("POINT (" + Coordinates({vertices.front()}, false) + ")").toStdString();
  }
}

// Gathered into a vector first, so the changes do not run while the selection is still being
// walked.
std::vector<Ptr<platform::Feature>> Selection(host::Editor& editor) {
  std::vector<Ptr<platform::Feature>> features;
  auto selection = editor.EditSelection();
  while (auto feature = selection->Next()) features.push_back(feature);
  return features;
}

platform::Value ParseValue(std::int32_t type, const QString& text, const std::string& field) {
  const QString trimmed = text.trimmed();
  // Handled before the empty check, so a text field keeps its outer spaces and can hold an empty
  // string. For the other types blank text becomes null.
  if (type == platform::kFieldTypeText) return text.toStdString();
  if (trimmed.isEmpty()) return nullptr;
  bool ok = false;
  switch (type) {
    case platform::kFieldTypeInteger: {
      const qlonglong value = trimmed.toLongLong(&ok);
      if (ok) return static_cast<std::int64_t>(value);
      break;
    }
    case platform::kFieldTypeDouble: {
      const double value = trimmed.toDouble(&ok);
      if (ok) return value;
      break;
    }
    case platform::kFieldTypeDate: {
      QDateTime value = QDateTime::fromString(trimmed, Qt::ISODate);
      if (!value.isValid()) value = QDate::fromString(trimmed, Qt::ISODate).startOfDay(QTimeZone::utc());
      if (value.isValid()) {
        // Text that names no time zone is read as local time. setTimeZone keeps the clock reading
        // and takes it as UTC, so 12:00 stays 12:00 whatever zone the machine is in.
        if (value.timeSpec() == Qt::LocalTime) value.setTimeZone(QTimeZone::utc());
        // Qt reads milliseconds at most, as a date keeps them.
        const qint64 milliseconds = value.toMSecsSinceEpoch();
        // Rounds down rather than towards zero, so the remainder stays between 0 and 999. For
        // -1500 ms this gives -((1500 + 999) / 1000) = -2 seconds and 500 milliseconds.
        const qint64 seconds = milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
        return platform::Date{seconds, static_cast<std::int32_t>(milliseconds - seconds * 1000)};
      }
      break;
    }
    default:
      throw PlatformError("The field " + field + " cannot be edited here");
  }
  throw PlatformError("\"" + text.toStdString() + "\" is not a value of the field " + field);
}

}  // namespace

std::int32_t AddSketchedFeature(host::Editor& editor, const std::string& class_name,
                                LayerKind kind, const std::vector<QPointF>& vertices) {
  if (vertices.empty()) throw PlatformError("The sketch has no points");
  auto workspace = editor.EditWorkspace();
  if (!workspace) throw PlatformError("The editor is not editing, so nothing can be created");
  auto table = facet<platform::FeatureWorkspace>(workspace)->OpenTable(class_name);
  const std::string shape_field = ShapeFieldName(table);
  if (shape_field.empty()) throw PlatformError(class_name + " has no shape field");
  return editor
      .CreateFeatureWithTool(table, {{shape_field, geodb::GeometryFromWKT(SketchWKT(kind, vertices))}})
      ->OID();
}

int MoveSelection(host::Editor& editor, QPointF offset) {
  auto features = Selection(editor);
  if (features.empty()) return 0;
  InOperation(editor, kMoveOperation, [&] {
    for (const auto& feature : features) {
      auto shape = feature->Shape();
      if (!shape) continue;
      feature->SetShape(geodb::MovedBy(*shape, offset.x(), offset.y()));
      feature->Store();
    }
  });
  return static_cast<int>(features.size());
}

int DeleteSelection(host::Editor& editor) {
  auto features = Selection(editor);
  if (features.empty()) return 0;
  InOperation(editor, kDeleteOperation, [&] {
    for (const auto& feature : features) feature->Delete();
  });
  return static_cast<int>(features.size());
}

void SetAttribute(host::Editor& editor, const Ptr<platform::Row>& row, const std::string& field,
                  const QString& text) {
  const std::int32_t index = row->Fields()->FindField(field);
  if (index < 0) throw PlatformError("The row has no field " + field);
  // The field's declared type decides how the text is read, so the same "12" becomes an integer, a
  // double or a string.
  const platform::Value value = ParseValue(row->Fields()->Field(index)->Type(), text, field);
  InOperation(editor, kAttributeOperation, [&] {
    host::SetRowValues(row, {{field, value}});
    row->Store();
  });
}

QString ValueText(const platform::Value& value) {
  if (value.IsNull()) return {};
  if (value.IsDate()) {
    // Seconds and milliseconds are joined again: 1 and 500 make 1500 ms, shown with its fraction.
    // A whole second is shown without one.
    const platform::Date date = value.AsDate();
    return QDateTime::fromMSecsSinceEpoch(date.seconds * 1000 + date.milliseconds, QTimeZone::utc())
        .toString(date.milliseconds == 0 ? Qt::ISODate : Qt::ISODateWithMs);
  }
  return QString::fromStdString(value.ToDisplayText());
}

}  // namespace desktop
