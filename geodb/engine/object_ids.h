// The object IDs one open Database has reserved and not yet handed out, per
// class. IDs are reserved from the storage's counters in blocks that double
// up to a bound, so bulk inserts do not take the write lock for every row;
// the unused rest of each block goes back when the Database closes.
#pragma once

#include <cstdint>
#include <map>

#include "geodb/internals.h"
#include "geodb/storage/storage.h"

namespace geodb {

class ObjectIdBlocks {
 public:
  // The bound: IDs reserved at once for one class.
  static constexpr std::int32_t kMaxBlock = 65536;

  // A new object ID of the class, never handed out before.
  std::int32_t Next(Storage& storage, std::int32_t class_id);
  // Gives the unused IDs back, when nobody reserved after them (each in its
  // own write transaction); otherwise they stay unused, never reused.
  void GiveBackUnused(Storage& storage);
  // Hands out the IDs 1 to highest of a class that never handed out one,
  // for rows created under them; fails otherwise, reserving nothing.
  void Claim(Storage& storage, std::int32_t class_id, std::int32_t highest);
  bool Claimed(std::int32_t class_id, std::int32_t oid) const {
    const auto claimed = claimed_.find(class_id);
    return claimed != claimed_.end() && oid >= 1 && oid <= claimed->second;
  }
  // Forgets every block and claim (after a rolled-back transaction, whose
  // reservations are undone in storage).
  void Clear() {
    blocks_.clear();
    claimed_.clear();
  }

 private:
  struct Block {
    std::int32_t next = 0, end = 0, size = 0;
  };
  std::map<std::int32_t, Block> blocks_;
  std::map<std::int32_t, std::int32_t> claimed_;  // class: highest ID claimed
};

}  // namespace geodb
