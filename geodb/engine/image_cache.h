// The row images one open Database has read, kept so that reading a row
// again costs no storage round trip. Images never change once written, so
// nothing in the cache goes stale; it is only emptied when its bound is
// reached and after a rolled-back transaction (whose revision numbers the
// storage hands out again).
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>

#include "geodb/internals.h"
#include "geodb/storage/storage.h"

namespace geodb {

class ImageCache {
 public:
  // The bound: bytes of images kept in memory. Beyond it the cache starts
  // over, so a reader that walks a whole table holds no more than this.
  static constexpr std::size_t kBoundBytes = 16u << 20;

  // The image of rev, from the cache or else from storage (then kept);
  // nothing when storage has no such image.
  std::optional<StoredImage> Get(Storage& storage, Revision rev);
  // The image of rev when the cache holds it; null otherwise.
  const StoredImage* Find(Revision rev) const;
  // Keeps an image read elsewhere while the cache has room for it.
  void Offer(const StoredImage& image);
  void Clear();

 private:
  static std::size_t BytesOf(const StoredImage& image);

  std::unordered_map<Revision, StoredImage> images_;
  std::size_t bytes_ = 0;
};

}  // namespace geodb
