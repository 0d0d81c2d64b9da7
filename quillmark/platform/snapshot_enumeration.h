// The enumeration the host and the database hand out over a list taken when
// it was asked for: later changes to the source do not show in it.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "quillmark/platform/object.h"

namespace quillmark::platform {

// Implements an Enum interface (Reset, and Next answering Ptr<Item>) over a
// snapshot: Next hands out the items in order, then nothing; Reset starts
// again from the first.
template <class Enum, class Item>
class SnapshotEnumeration final : public Enum {
 public:
  explicit SnapshotEnumeration(std::vector<Ptr<Item>> items) : items_(std::move(items)) {}
  void Reset() override { next_ = 0; }
  Ptr<Item> Next() override { return next_ < items_.size() ? items_[next_++] : nullptr; }

 private:
  std::vector<Ptr<Item>> items_;
  std::size_t next_ = 0;
};

}  // namespace quillmark::platform
