// InactivityNotifier: tells the user that listening was stopped while the application may be out
// of sight. The desktop has no such notice: its notifier answers false at once and does nothing
// when listening starts. Loop thread only.
#pragma once

#include <memory>
#include <string>

#include "core/async_future.h"

namespace zorva::audio {

class InactivityNotifier {
 public:
  virtual ~InactivityNotifier() = default;
  // Whether the user was told; the session's inactivity close awaits it before listening stops.
  virtual async::Future<bool> notifyListeningStopped(std::string title, std::string message) = 0;
  // Called after every successful listening start; its result is not used.
  virtual void listeningStarted() = 0;
};

class NoopInactivityNotifier final : public InactivityNotifier {
 public:
  async::Future<bool> notifyListeningStopped(std::string title, std::string message) override;
  void listeningStarted() override {}
};

std::shared_ptr<InactivityNotifier> createInactivityNotifier();

// The process-wide notifier, made by createInactivityNotifier on first use.
InactivityNotifier& inactivityNotifier();

}  // namespace zorva::audio
