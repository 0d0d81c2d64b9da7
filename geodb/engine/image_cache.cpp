/*
 * Serves images from memory under a running byte total: a miss in Get may empty the cache to make
 * room, while Offer only fills what is left.
 */
#include "geodb/engine/image_cache.h"

namespace geodb {

std::size_t ImageCache::BytesOf(const StoredImage& image) {
  // The entry with its hash node, and the content's own buffer.
  return sizeof(StoredImage) + 4 * sizeof(void*) + (image.content ? image.content->capacity() : 0);
}

std::optional<StoredImage> ImageCache::Get(Storage& storage, Revision rev) {
  if (auto it = images_.find(rev); it != images_.end()) return it->second;
  auto image = storage.Image(rev);
  if (image) {
    const std::size_t bytes = BytesOf(*image);
    if (bytes_ + bytes > kBoundBytes) Clear();
    images_.emplace(rev, *image);
    bytes_ += bytes;
  }
  return image;
}

// The pointer lasts until Clear, which a missing Get may call; later insertions do not move it.
const StoredImage* ImageCache::Find(Revision rev) const {
  auto it = images_.find(rev);
  return it == images_.end() ? nullptr : &it->second;
}

void ImageCache::Offer(const StoredImage& image) {
  const std::size_t bytes = BytesOf(image);
  if (bytes_ + bytes > kBoundBytes) return;
  // A revision already held adds no bytes, so the total counts it once.
  if (images_.try_emplace(image.rev, image).second) bytes_ += bytes;
}

void ImageCache::Clear() {
  images_.clear();
  // Left standing, the old total would make Offer refuse images for an empty cache.
  bytes_ = 0;
}

}  // namespace geodb
