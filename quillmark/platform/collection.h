// The keyed collection used for every per-run record of the add-in: items in
// insertion order, reached by 1-based position or by a unique text key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillmark/platform/object.h"

namespace quillmark::platform {

inline constexpr const char* kDuplicateKey =
    "This key is already associated with an element of this collection";
inline constexpr const char* kInvalidArgument = "Invalid procedure call or argument";

// Items in insertion order that can be taken out from anywhere without
// moving the ones after them: a removed item leaves a hole in its slot, and
// a count tree (Fenwick tree) over the slots answers an item's position
// among the items left and the item at a position, both in O(log n). Once
// the holes outnumber the items they are closed up, which gives items new
// slots; the owner is told of each, so it can keep slots it recorded.
template <class T>
class InsertionOrder {
 public:
  std::size_t Size() const { return live_; }

  // Appends item and answers its slot.
  std::size_t Append(T item) {
    slots_.emplace_back(std::move(item));
    const std::size_t at = slots_.size();  // 1-based, as the count tree counts
    counts_.push_back(1 + Prefix(at - 1) - Prefix(at - LowBit(at)));
    ++live_;
    return at - 1;
  }

  T& operator[](std::size_t slot) { return *slots_[slot]; }
  const T& operator[](std::size_t slot) const { return *slots_[slot]; }

  // The 0-based position, among the items, of the item in slot.
  std::size_t PositionOf(std::size_t slot) const {
    return HasHoles() ? Prefix(slot) : slot;
  }

  // The slot of the item at a 0-based position below Size().
  std::size_t SlotAt(std::size_t position) const {
    if (!HasHoles()) return position;
    std::size_t at = 0;  // the count tree's descent to the last slot before it
    std::size_t wanted = position + 1;
    for (std::size_t step = HighestBit(slots_.size()); step > 0; step >>= 1) {
      if (at + step <= slots_.size() && counts_[at + step] < wanted) {
        at += step;
        wanted -= counts_[at];
      }
    }
    return at;
  }

  // Takes the item out of slot. If that closes up the holes, moved(item,
  // new_slot) is called for every item left, in order.
  template <class Moved>
  void Erase(std::size_t slot, Moved moved) {
    slots_[slot].reset();
    --live_;
    for (std::size_t at = slot + 1; at <= slots_.size(); at += LowBit(at)) --counts_[at];
    if (slots_.size() - live_ > live_) CloseHoles(moved);
  }

  // Calls visit(item) for every item, in order.
  template <class Visit>
  void ForEach(Visit visit) const {
    for (const auto& slot : slots_)
      if (slot) visit(*slot);
  }

  void Clear() {
    slots_.clear();
    counts_.assign(1, 0);
    live_ = 0;
  }

 private:
  static std::size_t LowBit(std::size_t at) { return at & (~at + 1); }
  static std::size_t HighestBit(std::size_t n) {
    std::size_t bit = 1;
    while (bit <= n / 2) bit <<= 1;
    return n == 0 ? 0 : bit;
  }
  bool HasHoles() const { return live_ != slots_.size(); }

  // The number of items in the first `count` slots.
  std::size_t Prefix(std::size_t count) const {
    std::size_t sum = 0;
    for (std::size_t at = count; at > 0; at -= LowBit(at)) sum += counts_[at];
    return sum;
  }

  template <class Moved>
  void CloseHoles(Moved moved) {
    std::vector<std::optional<T>> kept;
    kept.reserve(live_);
    for (auto& slot : slots_)
      if (slot) kept.push_back(std::move(slot));
    slots_ = std::move(kept);
    // Without holes every count covers exactly its own range of slots.
    counts_.assign(slots_.size() + 1, 0);
    for (std::size_t at = 1; at <= slots_.size(); ++at) counts_[at] = LowBit(at);
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) moved(*slots_[slot], slot);
  }

  std::vector<std::optional<T>> slots_;
  std::vector<std::size_t> counts_ = std::vector<std::size_t>(1, 0);  // from 1; [0] unused
  std::size_t live_ = 0;
};

template <class T>
class KeyedCollection {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(order_.Size()); }

  // Appends item under key; a key that is present fails.
  void Add(T item, const std::string& key) {
    if (index_.count(key)) throw PlatformError(kDuplicateKey);
    index_.emplace(key, order_.Append({key, std::move(item)}));
  }

  // The item at 1-based position; positions outside 1..Count fail.
  const T& Item(std::int32_t position) const {
    if (position < 1 || position > Count()) throw PlatformError(kInvalidArgument);
    return order_[order_.SlotAt(static_cast<std::size_t>(position - 1))].second;
  }

  // The item under key; an absent key fails.
  const T& Item(const std::string& key) const {
    auto it = index_.find(key);
    if (it == index_.end()) throw PlatformError(kInvalidArgument);
    return order_[it->second].second;
  }

  // The lookup made "with that failure ignored": the item, or a default T
  // (nothing, for pointers) when the key is absent.
  T Find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? T{} : order_[it->second].second;
  }

  bool Contains(const std::string& key) const { return index_.count(key) != 0; }

  // Removes the item under key; an absent key fails.
  void Remove(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) throw PlatformError(kInvalidArgument);
    const std::size_t slot = it->second;
    index_.erase(it);
    order_.Erase(slot, [this](const Keyed& keyed, std::size_t moved_to) {
      index_[keyed.first] = moved_to;
    });
  }

  void Clear() {
    order_.Clear();
    index_.clear();
  }

 private:
  using Keyed = std::pair<std::string, T>;
  InsertionOrder<Keyed> order_;
  std::unordered_map<std::string, std::size_t> index_;  // key to slot in order_
};

}  // namespace quillmark::platform
