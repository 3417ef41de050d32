// Stands in for the image loader's preload while it lives: every preload is recorded and stays
// pending until the test completes it through the call's completer. Puts back the preload it
// replaced when it goes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/styles/background_image.h"

namespace zorva::testing {

class FakeImagePreload {
 public:
  struct Call {
    std::string image_key;
    std::string image_url;
    async::Completer<bool> done;
  };

  FakeImagePreload() = default;
  FakeImagePreload(const FakeImagePreload&) = delete;
  FakeImagePreload& operator=(const FakeImagePreload&) = delete;

  std::vector<Call>& calls() { return calls_; }

 private:
  std::vector<Call> calls_;
  SlotScope<app::styles::background_image::PreloadImage> scope_{
      app::styles::background_image::preload_image_slot(), [this](std::string key, std::string url) {
        calls_.push_back(Call{std::move(key), std::move(url), {}});
        return calls_.back().done.future();
      }};
};

}  // namespace zorva::testing
