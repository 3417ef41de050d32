// A clipboard that records what was copied, installed for a test's lifetime.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace zorva::testing {

class FakeClipboard final : public platform::Clipboard {
 public:
  void set_text(const std::string& text) override { copies.push_back(text); }
  std::vector<std::string> copies;
};

// Installs a fresh FakeClipboard while it lives.
class ClipboardScope {
 public:
  ClipboardScope() : fake_(std::make_shared<FakeClipboard>()), scope_(platform::clipboard_slot(), fake_) {}
  FakeClipboard& operator*() const { return *fake_; }
  FakeClipboard* operator->() const { return fake_.get(); }

 private:
  std::shared_ptr<FakeClipboard> fake_;
  SlotScope<std::shared_ptr<platform::Clipboard>> scope_;
};

}  // namespace zorva::testing
