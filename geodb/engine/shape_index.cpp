/*
 * Derives bounding boxes from encoded row contents and fills the storage's index with them.
 * IndexStoredShapes takes the classes from the stored catalog, walks the images of those with a
 * shape field and collects what ShapeBoxOf answers in one batch that the classes share.
 * HasNullShape compares encoded bytes instead, so it builds no geometry.
 */
#include "geodb/engine/shape_index.h"

#include <vector>

#include "geodb/engine/metadata.h"
#include "geodb/json_input.h"
#include "geodb/model/row_codec.h"
#include "quillmark/platform/object.h"

namespace geodb {

namespace platform = quillmark::platform;

std::optional<ShapeArea> ShapeBoxOf(const ClassDef& def, const std::string& content) {
  if (def.shape_index < 0) return std::nullopt;
  const platform::Value shape = DecodeFieldValue(def, content, def.shape_index);
  if (!shape.IsGeometry()) return std::nullopt;
  const auto envelope = shape.AsGeometry()->Envelope();
  if (!envelope) return std::nullopt;
  return ShapeArea{envelope->XMin(), envelope->YMin(), envelope->XMax(), envelope->YMax()};
}

bool HasNullShape(const ClassDef& def, const std::string& content) {
  // Encoded once, on the first call, since the bytes of a null are the same for every row.
  static const std::string null_value = EncodeValue(platform::Value());
  return def.shape_index < 0 || EncodedFieldValue(def, content, def.shape_index) == null_value;
}

void IndexStoredShapes(Storage& storage) {
  const Catalog catalog = Catalog::FromJson(ParseJsonInput(storage.Meta(kCatalogKey).value_or("{}")));
  // A batch of boxes at a time: a class may hold millions of images.
  constexpr std::size_t kBoxesPerWrite = 10000;
  std::vector<ShapeBox> boxes;
  for (const auto& def : catalog.classes) {
    if (def->shape_index < 0) continue;
    storage.ForEachImageOfClass(def->id, [&](const StoredImage& image) {
      if (!image.content) return;
      std::optional<ShapeArea> box;
      // Caught per image, so that one failure does not end the pass.
      try {
        box = ShapeBoxOf(*def, *image.content);
      } catch (const platform::PlatformError&) {
        // A damaged image has no box; check reports it.
      }
      if (!box) return;
      boxes.push_back({image.rev, def->id, image.oid, *box});
      if (boxes.size() < kBoxesPerWrite) return;
      storage.PutShapeBoxes(boxes);
      boxes.clear();
    });
  }
  // Writes the remainder: of 25000 boxes, 5000 are still held here.
  storage.PutShapeBoxes(boxes);
}

}  // namespace geodb
