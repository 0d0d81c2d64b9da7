/*
 * Hands out object IDs per class from ranges reserved in storage, so storage is asked again only
 * when a class's range, next up to but not including end, runs out.
 */
#include "geodb/engine/object_ids.h"

#include <algorithm>

#include "geodb/storage/transactions.h"

namespace geodb {

std::int32_t ObjectIdBlocks::Next(Storage& storage, std::int32_t class_id) {
  Block& block = blocks_[class_id];
  if (block.next >= block.end) {
    // Sizes run 1, 2, 4 and on up to 65536, so the first, second and fourth calls for a class
    // reserve, and the third does not.
    block.size = std::min(kMaxBlock, block.size ? block.size * 2 : 1);
    block.next = storage.ReserveObjectIDs(class_id, block.size);
    block.end = block.next + block.size;
  }
  return block.next++;
}

void ObjectIdBlocks::Claim(Storage& storage, std::int32_t class_id, std::int32_t highest) {
  if (highest < 1) throw quillmark::platform::PlatformError("an object ID is positive");
  if (blocks_.count(class_id) > 0 || claimed_.count(class_id) > 0)
    throw quillmark::platform::PlatformError("the class has handed out object IDs before");
  const std::int32_t first = storage.ReserveObjectIDs(class_id, highest);
  // A first ID above 1 shows that the storage's counter had already moved, which the two maps
  // cannot tell, so the range goes back before the throw.
  if (first != 1) {
    storage.ReleaseObjectIDs(class_id, first, first + highest);
    throw quillmark::platform::PlatformError("the class has handed out object IDs before");
  }
  claimed_[class_id] = highest;
}

void ObjectIdBlocks::GiveBackUnused(Storage& storage) {
  for (const auto& [class_id, block] : blocks_)
    if (block.next < block.end)
      InWriteTransaction(storage, [&storage, id = class_id, &range = block] {
        storage.ReleaseObjectIDs(id, range.next, range.end);
      });
}

}  // namespace geodb
