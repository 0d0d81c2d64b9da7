// The open edit operation's images, not yet stored, with what readers look
// up in them kept at hand: the rows each class holds, and for the fields
// looked up by value (relationship keys) the rows by value. So a look-up
// costs what it finds, never the size of the operation, and a carry that
// writes thousands of rows in one operation stays linear.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geodb/internals.h"
#include "geodb/model/catalog.h"
#include "geodb/model/lineage.h"

namespace geodb {

// An image written by the open edit operation, not yet stored.
struct PendingImage {
  Revision prev;
  std::optional<std::string> content;  // empty: deleted
};

class Overlay {
 public:
  using Images = std::unordered_map<RowKey, PendingImage, RowKeyHash>;

  // Sets the row's image, replacing any the operation wrote before.
  void Put(const RowKey& key, PendingImage image);
  // Puts every image of other, which is left empty.
  void Merge(Overlay&& other);
  void Clear();
  bool Empty() const { return images_.empty(); }
  std::size_t Size() const { return images_.size(); }
  // The row's image; null when the operation has not written the row.
  const PendingImage* Find(const RowKey& key) const;
  bool Contains(const RowKey& key) const { return images_.count(key) != 0; }
  Images::const_iterator begin() const { return images_.begin(); }
  Images::const_iterator end() const { return images_.end(); }

  // The object IDs of the class's rows the operation holds (not deleted), in
  // ascending order.
  const std::set<std::int32_t>& PresentRows(std::int32_t class_id) const;
  // The object IDs of the class's rows the operation holds whose field holds
  // the encoded value (EncodeValue), in ascending order. The first look-up of
  // a field indexes it; later writes keep that index current.
  std::vector<std::int32_t> RowsWithValue(const ClassDef& def, int field_index, const std::string& encoded) const;

 private:
  struct ValueIndex {
    const ClassDef* def = nullptr;
    std::unordered_map<std::string, std::set<std::int32_t>> rows_by_value;
  };
  void Unindex(const RowKey& key, const std::string& content);
  void Index(const RowKey& key, const std::string& content);
  static void Add(ValueIndex& index, int field_index, std::int32_t oid, const std::string& content);

  Images images_;
  std::unordered_map<std::int32_t, std::set<std::int32_t>> present_rows_;
  // By class ID and field index; built on demand, hence mutable.
  mutable std::map<std::pair<std::int32_t, int>, ValueIndex> value_indexes_;
};

}  // namespace geodb
