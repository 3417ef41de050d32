// Pictures served by the development backend on loopback to a mounted render tree: the backend
// runs on the harness's fake-clock loop, and the network pictures load through a disk cache in a
// temporary folder and decode on a picture loader of their own, both installed for the fixture's
// lifetime.
#pragma once

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "devbackend/dev_backend.h"
#include "platform/image_cache/image_cache.h"
#include "support/run_posted.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/paint/network_image.h"

namespace zorva::ui::testing {

class ServedImages {
 public:
  explicit ServedImages(UiHarness& harness) : harness_(harness), backend_(options()) {
    backend_.start();
    service_ = std::make_shared<platform::ImageCacheService>(cache_folder());
    cache_scope_ = std::make_unique<SlotScope<std::shared_ptr<platform::ImageCacheService>>>(
        paint::network_image_cache_slot(), service_);
  }
  ~ServedImages() {
    cache_scope_.reset();
    service_.reset();
    settle();
  }

  devbackend::DevBackend& backend() { return backend_; }
  // The folder the disk cache keeps its pictures in.
  std::filesystem::path cache_folder() const { return std::filesystem::path(dir_.path().toStdString()) / "images"; }
  // As at a later start of the application: a new disk cache over the same folder and a new
  // picture loader, so nothing decoded before is remembered.
  void start_again() {
    cache_scope_.reset();
    service_ = std::make_shared<platform::ImageCacheService>(cache_folder());
    cache_scope_ = std::make_unique<SlotScope<std::shared_ptr<platform::ImageCacheService>>>(
        paint::network_image_cache_slot(), service_);
    loader_scope_.reset();
    own_loader_ = std::make_shared<paint::ImageLoader>();
    loader_scope_ =
        std::make_unique<SlotScope<std::shared_ptr<paint::ImageLoader>>>(paint::image_loader_slot(), own_loader_);
  }
  std::string url(std::string_view path) const { return backend_.origin() + std::string(path); }
  std::size_t requests(std::string_view path) const { return backend_.requests_to(path).size(); }
  paint::ImageLoader& loader() { return *own_loader_; }

  // Runs Qt (without moving the fake clock) until `done()` holds.
  void pump_until(const std::function<bool()>& done) {
    ASSERT_TRUE(harness_.loop().pump_until(done, std::chrono::seconds(60))) << "real I/O did not settle in time";
  }
  void settle() { zorva::testing::run_posted(harness_.loop(), std::chrono::seconds(60)); }
  // Frames until `done()` holds, letting real I/O in between.
  void frames_until(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
      harness_.loop().pump_until(done, std::chrono::milliseconds(10));
      harness_.step();
    }
    ASSERT_TRUE(done()) << "never happened";
  }

  // A PNG of `image`.
  static std::string png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
  }
  static std::string solid(QColor color, int w = 32, int h = 32) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return png(image);
  }
  void serve(const std::string& path, std::string bytes) {
    backend_.set_reply(path, devbackend::Reply::raw(std::move(bytes), 200, "image/png"));
  }

 private:
  static devbackend::DevBackend::Options options() {
    devbackend::DevBackend::Options o;
    o.log_requests = false;
    return o;
  }

  UiHarness& harness_;
  devbackend::DevBackend backend_;
  QTemporaryDir dir_;
  std::shared_ptr<platform::ImageCacheService> service_;
  std::unique_ptr<SlotScope<std::shared_ptr<platform::ImageCacheService>>> cache_scope_;
  // A picture loader of the fixture's own, answering on the harness's loop.
  std::shared_ptr<paint::ImageLoader> own_loader_ = std::make_shared<paint::ImageLoader>();
  std::unique_ptr<SlotScope<std::shared_ptr<paint::ImageLoader>>> loader_scope_ =
      std::make_unique<SlotScope<std::shared_ptr<paint::ImageLoader>>>(paint::image_loader_slot(), own_loader_);
};

}  // namespace zorva::ui::testing
