// The spatial index of the engine: the bounding box of every stored row
// image's shape, kept by the storage per class (Storage::PutShapeBoxes) as
// the images are written. Images never change and versions share them
// through their lineages, so the index keys on images: a version's rows in
// an area are the images whose boxes meet it that the version's lineage
// shows (Engine::ForEachContentInArea). A head move (a save, a post, a
// reconcile) writes no box; only new images do.
#pragma once

#include <optional>
#include <string>

#include "geodb/internals.h"
#include "geodb/model/catalog.h"
#include "geodb/storage/storage.h"

namespace geodb {

// The bounding box of the shape an image's content holds; nothing for a
// class without shapes, a null shape or an empty one.
std::optional<ShapeArea> ShapeBoxOf(const ClassDef& def, const std::string& content);

inline bool AreasMeet(const ShapeArea& a, const ShapeArea& b) {
  return a.xmin <= b.xmax && b.xmin <= a.xmax && a.ymin <= b.ymax && b.ymin <= a.ymax;
}
inline bool AreaCovers(const ShapeArea& outer, const ShapeArea& inner) {
  return outer.xmin <= inner.xmin && outer.ymin <= inner.ymin && inner.xmax <= outer.xmax &&
         inner.ymax <= outer.ymax;
}

// Whether the content's shape is null (or the class has none), read
// without decoding it.
bool HasNullShape(const ClassDef& def, const std::string& content);

// Gives every stored image of the stored catalog's feature classes its box:
// the taking over of a database made before the index, in the open write
// transaction.
void IndexStoredShapes(Storage& storage);

}  // namespace geodb
