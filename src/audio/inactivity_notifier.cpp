/*
 * One notifier, built on first use and held by a function-local static, serves the whole process,
 * so the reference handed out outlives its callers' use.
 */
#include "audio/inactivity_notifier.h"

namespace zorva::audio {

async::Future<bool> NoopInactivityNotifier::notifyListeningStopped(std::string /*title*/, std::string /*message*/) {
  return async::Future<bool>::ready(false);
}

std::shared_ptr<InactivityNotifier> createInactivityNotifier() { return std::make_shared<NoopInactivityNotifier>(); }

InactivityNotifier& inactivityNotifier() {
  static const std::shared_ptr<InactivityNotifier> notifier = createInactivityNotifier();
  return *notifier;
}

}  // namespace zorva::audio
