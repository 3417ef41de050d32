/*
 * Turns logind's PrepareForSleep signal into onWillSleep and onDidWake, and holds a delay lock
 * while awake so that the first has time to run. Signals and lock replies both pass through the
 * loop before they touch the state. request_ numbers the lock requests: stopping or going to sleep
 * raises it, so a grant still on its way no longer matches and is not kept.
 */
#include "host/logind_audio_lifecycle_source.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "host/host_log.h"
#include "host/logind_inhibit.h"

namespace zorva::host {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

LogindAudioLifecycleSource::LogindAudioLifecycleSource(LoopPort& loop, QDBusConnection systemBus)
    : loop_(loop), bus_(std::move(systemBus)), self_(std::make_shared<LogindAudioLifecycleSource*>(this)) {}

LogindAudioLifecycleSource::~LogindAudioLifecycleSource() { stop(); }

void LogindAudioLifecycleSource::start() {
  if (observing_ || !bus_.isConnected()) return;
  observing_ = true;
  // Forgets the state of an earlier run; a wake signal without a preceding sleep is then ignored
  // as no change.
  sleeping_ = false;
  if (!bus_.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)))) {
    hostLog(LogLevel::warning, "Zorva audio lifecycle: cannot watch logind for sleep and wake");
  }
  takeInhibitor();
}

void LogindAudioLifecycleSource::stop() {
  if (!observing_) return;
  observing_ = false;
  bus_.disconnect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
  ++request_;
  inhibitor_.reset();
}

void LogindAudioLifecycleSource::prepareForSleep(bool sleeping) {
  // Signals come from Qt's dispatch; the source reacts inside a loop callback.
  std::weak_ptr<LogindAudioLifecycleSource*> weak = self_;
  loop_.post([weak, sleeping] {
    auto strong = weak.lock();
    if (!strong) return;
    LogindAudioLifecycleSource& self = **strong;
    // Checked here and not when the signal arrives, because stop may run before the posted step. A
    // repeated signal with the same value is dropped.
    if (!self.observing_ || sleeping == self.sleeping_) return;
    self.sleeping_ = sleeping;
    if (sleeping) {
      // Calls a copy, so the callback may replace or clear onWillSleep while it runs.
      if (auto callback = self.onWillSleep) callback();
      // "suspended" is on its way to the application: let the system go.
      ++self.request_;
      self.inhibitor_.reset();
    } else {
      if (auto callback = self.onDidWake) callback();
      // onDidWake may have stopped the source, which must then not take a new lock.
      if (self.observing_) self.takeInhibitor();
    }
  });
}

void LogindAudioLifecycleSource::takeInhibitor() {
  std::uint64_t request = ++request_;
  std::weak_ptr<LogindAudioLifecycleSource*> weak = self_;
  ask_logind_inhibit(
      bus_, this, loop_, {QStringLiteral("sleep"), QString::fromUtf8(kDelayReason), QStringLiteral("delay")},
      [weak, request](std::optional<QDBusUnixFileDescriptor> fd, QString error) {
        auto strong = weak.lock();
        if (!strong) return;  // the descriptor closes with `fd`
        LogindAudioLifecycleSource& self = **strong;
        if (!error.isEmpty()) {
          hostLog(LogLevel::info, "Zorva audio lifecycle: no sleep delay lock (" + error.toStdString() + ")");
          return;
        }
        // Example: start sends request 1 and sleep begins before the reply, raising request_ to 2.
        // The reply still carries 1, so its descriptor is dropped.
        if (request != self.request_) return;
        self.inhibitor_ = std::move(fd);
      });
}

}  // namespace zorva::host
