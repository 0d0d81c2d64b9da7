// The keyed collection used for every per-run record of the add-in: items in
// insertion order, reached by 1-based position or by a unique text key.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillmark/platform/object.h"

namespace quillmark::platform {

inline constexpr const char* kDuplicateKey =
    "This key is already associated with an element of this collection";
inline constexpr const char* kInvalidArgument = "Invalid procedure call or argument";

template <class T>
class KeyedCollection {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }

  // Appends item under key; a key that is present fails.
  void Add(T item, const std::string& key) {
    if (index_.count(key)) throw PlatformError(kDuplicateKey);
    index_.emplace(key, items_.size());
    items_.push_back({key, std::move(item)});
  }

  // The item at 1-based position; positions outside 1..Count fail.
  const T& Item(std::int32_t position) const {
    if (position < 1 || position > Count()) throw PlatformError(kInvalidArgument);
    return items_[position - 1].second;
  }

  // The item under key; an absent key fails.
  const T& Item(const std::string& key) const {
    auto it = index_.find(key);
    if (it == index_.end()) throw PlatformError(kInvalidArgument);
    return items_[it->second].second;
  }

  // The lookup made "with that failure ignored": the item, or a default T
  // (nothing, for pointers) when the key is absent.
  T Find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? T{} : items_[it->second].second;
  }

  bool Contains(const std::string& key) const { return index_.count(key) != 0; }

  // Removes the item under key; an absent key fails.
  void Remove(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) throw PlatformError(kInvalidArgument);
    const std::size_t gone = it->second;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(gone));
    index_.erase(it);
    for (auto& [k, i] : index_)
      if (i > gone) --i;
  }

  void Clear() {
    items_.clear();
    index_.clear();
  }

 private:
  std::vector<std::pair<std::string, T>> items_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace quillmark::platform
