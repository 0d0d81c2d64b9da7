#include "geodb/engine/object_ids.h"

#include <algorithm>

#include "geodb/storage/transactions.h"

namespace geodb {

std::int32_t ObjectIdBlocks::Next(Storage& storage, std::int32_t class_id) {
  Block& block = blocks_[class_id];
  if (block.next >= block.end) {
    block.size = std::min(kMaxBlock, block.size ? block.size * 2 : 1);
    block.next = storage.ReserveObjectIDs(class_id, block.size);
    block.end = block.next + block.size;
  }
  return block.next++;
}

void ObjectIdBlocks::GiveBackUnused(Storage& storage) {
  for (const auto& [class_id, block] : blocks_)
    if (block.next < block.end)
      InWriteTransaction(storage, [&storage, id = class_id, &range = block] {
        storage.ReleaseObjectIDs(id, range.next, range.end);
      });
}

}  // namespace geodb
