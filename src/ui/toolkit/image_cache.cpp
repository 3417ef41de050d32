/*
 * Keeps images in a list ordered by last use, with an index from key to list position. Lookups
 * move an entry to the front and eviction takes from the back, so list, index and byte count must
 * change together.
 */
#include "ui/toolkit/image_cache.h"

namespace zorva::ui {

const QImage& ImageCache::get(std::uint64_t key, const std::function<QImage()>& make) {
  if (const QImage* found = find(key)) return *found;
  return put(key, make());
}

const QImage* ImageCache::find(std::uint64_t key) {
  const auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // Splicing relinks the node without copying the image, so the iterator held in the index stays
  // valid.
  entries_.splice(entries_.begin(), entries_, it->second);
  return &it->second->image;
}

const QImage& ImageCache::put(std::uint64_t key, QImage image) {
  ++misses_;
  entries_.push_front(Entry{key, std::move(image)});
  index_[key] = entries_.begin();
  bytes_ += static_cast<std::size_t>(entries_.front().image.sizeInBytes());
  evict_to_budget();
  return entries_.front().image;
}

void ImageCache::set_budget(std::size_t budget_bytes) {
  budget_ = budget_bytes;
  evict_to_budget();
}

void ImageCache::evict_to_budget() {
  // Stopping at one entry keeps the reference that put() returns valid even when that image alone
  // exceeds the budget.
  while (bytes_ > budget_ && entries_.size() > 1) {
    bytes_ -= static_cast<std::size_t>(entries_.back().image.sizeInBytes());
    index_.erase(entries_.back().key);
    entries_.pop_back();
  }
}

}  // namespace zorva::ui
