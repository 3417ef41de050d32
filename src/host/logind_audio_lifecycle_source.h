// LogindAudioLifecycleSource: the sleep/wake source on logind's
// PrepareForSleep signal (system bus). Loop thread only.
//
// While observing it holds a delay inhibitor, so that "suspended" reaches the
// application before the system sleeps. The inhibitor is released as soon as
// onWillSleep has run (so no suspend waits for logind's full delay) and taken
// again after onDidWake.
//
// Invariants:
// (1) At most one delay inhibitor is held, and only while observing and not
//     between PrepareForSleep(true) and PrepareForSleep(false).
// (2) An inhibitor granted after it stopped being wanted (the source stopped,
//     or the system began to sleep meanwhile) is closed at once.
// (3) Without a connected bus start and stop do nothing.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <cstdint>
#include <optional>

#include "host/audio_topology_sources.h"
#include "host/loop_port.h"

namespace zorva::host {

class LogindAudioLifecycleSource final : public QObject, public LinuxAudioLifecycleSource {
  Q_OBJECT

 public:
  static constexpr const char* kDelayReason = "Zorva pauses session audio before the system sleeps";

  // `loop` must outlive the source.
  LogindAudioLifecycleSource(LoopPort& loop, QDBusConnection systemBus);
  ~LogindAudioLifecycleSource() override;

  void start() override;
  void stop() override;

  bool isObserving() const { return observing_; }
  bool holdsDelayInhibitor() const { return inhibitor_.has_value(); }

 private Q_SLOTS:
  void prepareForSleep(bool sleeping);

 private:
  void takeInhibitor();

  LoopPort& loop_;
  QDBusConnection bus_;
  bool observing_ = false;
  bool sleeping_ = false;
  std::uint64_t request_ = 0;  // the inhibitor request still wanted; older replies are closed
  std::optional<QDBusUnixFileDescriptor> inhibitor_;
  std::shared_ptr<LogindAudioLifecycleSource*> self_;
};

}  // namespace zorva::host
