// Painted images kept between frames, keyed by what they show (a decorated box's look, size and
// pixel ratio): drawing a rounded, bordered, shadowed box costs far more than copying its image.
// Least recently used entries go first once the cache holds more than its budget (the newest
// entry stays even when it alone is larger). Loop thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <unordered_map>

namespace zorva::ui {

// Folds the values an image depends on into one cache key.
class CacheKeyBuilder {
 public:
  explicit CacheKeyBuilder(std::uint64_t seed = 0xcbf29ce484222325ull) : h_(seed) {}
  CacheKeyBuilder& add_bits(std::uint64_t v) {
    h_ = (h_ ^ v) * 0x100000001b3ull + (h_ << 6) + (h_ >> 2);
    return *this;
  }
  CacheKeyBuilder& add(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return add_bits(u);
  }
  CacheKeyBuilder& add(const QColor& c) { return add_bits(c.rgba64()); }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_;
};

class ImageCache {
 public:
  explicit ImageCache(std::size_t budget_bytes = 64u << 20) : budget_(budget_bytes) {}
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The image under `key`, made by `make` when absent.
  const QImage& get(std::uint64_t key, const std::function<QImage()>& make);
  // The image under `key` (now the most recently used), or null when absent.
  const QImage* find(std::uint64_t key);
  // Keeps `image` under `key` (which must be absent) and returns it.
  const QImage& put(std::uint64_t key, QImage image);
  // Evicts the least recently used entries until the cache fits `budget_bytes`.
  void set_budget(std::size_t budget_bytes);
  std::size_t budget() const { return budget_; }
  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const { return bytes_; }
  // Images made and kept over the cache's life.
  std::uint64_t misses() const { return misses_; }

 private:
  struct Entry {
    std::uint64_t key;
    QImage image;
  };
  void evict_to_budget();

  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::uint64_t misses_ = 0;
  std::list<Entry> entries_;  // most recent first
  std::unordered_map<std::uint64_t, std::list<Entry>::iterator> index_;
};

}  // namespace zorva::ui
