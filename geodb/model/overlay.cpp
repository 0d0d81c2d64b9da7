/*
 * Holds the pending images by row key and, derived from them, the rows present per class and the
 * value indexes of fields looked up so far. Put is the way in for each image, Merge's included: it
 * takes the old content out of the derived structures, stores the new image and indexes its
 * content. A deletion stays in the image map but in neither derived structure.
 */
#include "geodb/model/overlay.h"

#include "geodb/model/row_codec.h"

namespace geodb {

void Overlay::Put(const RowKey& key, PendingImage image) {
  auto [it, added] = images_.try_emplace(key);
  // Must come before the assignment: the old content is what locates the row's entry in each value
  // index.
  if (!added && it->second.content) Unindex(key, *it->second.content);
  it->second = std::move(image);
  if (it->second.content) Index(key, *it->second.content);
}

void Overlay::Merge(Overlay&& other) {
  for (auto& [key, image] : other.images_) Put(key, std::move(image));
  other.Clear();
}

void Overlay::Clear() {
  images_.clear();
  present_rows_.clear();
  value_indexes_.clear();
}

const PendingImage* Overlay::Find(const RowKey& key) const {
  auto it = images_.find(key);
  return it == images_.end() ? nullptr : &it->second;
}

const std::set<std::int32_t>& Overlay::PresentRows(std::int32_t class_id) const {
  static const std::set<std::int32_t> kNone;
  auto it = present_rows_.find(class_id);
  return it == present_rows_.end() ? kNone : it->second;
}

std::vector<std::int32_t> Overlay::RowsWithValue(const ClassDef& def, int field_index,
                                                 const std::string& encoded) const {
  auto [it, added] = value_indexes_.try_emplace({def.id, field_index});
  ValueIndex& index = it->second;
  if (added) {
    index.def = &def;
    // PresentRows lists only rows whose image has content, so the dereference holds. The index
    // keeps the pointer to def for later writes, so def must outlive it.
    for (std::int32_t oid : PresentRows(def.id)) Add(index, field_index, oid, *images_.at({def.id, oid}).content);
  }
  auto found = index.rows_by_value.find(encoded);
  if (found == index.rows_by_value.end()) return {};
  return {found->second.begin(), found->second.end()};
}

void Overlay::Add(ValueIndex& index, int field_index, std::int32_t oid, const std::string& content) {
  index.rows_by_value[EncodedFieldValue(*index.def, content, field_index)].insert(oid);
}

void Overlay::Index(const RowKey& key, const std::string& content) {
  present_rows_[key.class_id].insert(key.oid);
  // Keys sort by class, then field, so one class's indexes are adjacent: for class 7 the walk
  // starts at its lowest field and stops at class 8.
  for (auto it = value_indexes_.lower_bound({key.class_id, INT32_MIN});
       it != value_indexes_.end() && it->first.first == key.class_id; ++it)
    Add(it->second, it->first.second, key.oid, content);
}

void Overlay::Unindex(const RowKey& key, const std::string& content) {
  present_rows_[key.class_id].erase(key.oid);
  for (auto it = value_indexes_.lower_bound({key.class_id, INT32_MIN});
       it != value_indexes_.end() && it->first.first == key.class_id; ++it) {
    auto rows = it->second.rows_by_value.find(EncodedFieldValue(*it->second.def, content, it->first.second));
    if (rows == it->second.rows_by_value.end()) continue;
    rows->second.erase(key.oid);
    if (rows->second.empty()) it->second.rows_by_value.erase(rows);
  }
}

}  // namespace geodb
