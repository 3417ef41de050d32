// Painted images kept between frames, keyed by what they show (a decorated box's look, size and
// pixel ratio): drawing a rounded, bordered, shadowed box costs far more than copying its image.
// Least recently used entries go first once the cache holds more than its budget. Loop thread only.
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>

namespace zorva::ui {

class ImageCache {
 public:
  explicit ImageCache(std::size_t budget_bytes = 64u << 20) : budget_(budget_bytes) {}
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The image under `key`, made by `make` when absent.
  const QImage& get(std::uint64_t key, const std::function<QImage()>& make);
  std::size_t size() const { return entries_.size(); }
  std::uint64_t misses() const { return misses_; }

 private:
  struct Entry {
    std::uint64_t key;
    QImage image;
  };
  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::uint64_t misses_ = 0;
  std::list<Entry> entries_;  // most recent first
  std::unordered_map<std::uint64_t, std::list<Entry>::iterator> index_;
};

}  // namespace zorva::ui
