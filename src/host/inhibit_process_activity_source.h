// InhibitProcessActivitySource: keeps the system from idling into sleep
// while the application's session audio is active. Loop thread only.
//
// An activity asks the desktop portal (session bus) for a suspend inhibition
// and, when there is no portal or it refuses, logind (system bus) for an
// "idle" block inhibitor. Never a "sleep" block: that would refuse the
// user's own suspend. Without either bus an activity holds nothing.
//
// Invariants:
// (1) Every inhibition granted for an activity is released when the activity
//     ends, also when the grant arrives after the end.
// (2) Ending an unknown or ended token does nothing.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>

#include "host/audio_topology_sources.h"
#include "host/loop_port.h"

namespace zorva::host {

class InhibitProcessActivitySource final : public QObject, public LinuxProcessActivitySource {
 public:
  // `loop` must outlive the source.
  InhibitProcessActivitySource(LoopPort& loop, QDBusConnection sessionBus, QDBusConnection systemBus);
  ~InhibitProcessActivitySource() override;  // releases every inhibition still held

  ActivityToken beginActivity(const std::string& reason) override;
  void endActivity(ActivityToken token) override;

  // What holds the activity now: "portal", "logind", "pending" or "" (none).
  std::string holder(ActivityToken token) const;

 private:
  struct Activity {
    std::string reason;
    bool ended = false;
    bool pending = false;
    QString portalRequest;
    std::optional<QDBusUnixFileDescriptor> idleBlock;
  };

  void askPortal(ActivityToken token);
  void askLogind(ActivityToken token);
  void release(Activity& activity);
  void settle(ActivityToken token);

  LoopPort& loop_;
  QDBusConnection sessionBus_;
  QDBusConnection systemBus_;
  ActivityToken next_ = 1;
  std::map<ActivityToken, Activity> activities_;
  bool loggedNone_ = false;
  std::shared_ptr<InhibitProcessActivitySource*> self_;
};

}  // namespace zorva::host
