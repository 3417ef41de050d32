// logind's Manager.Inhibit, asked without blocking: the one call behind the sleep delay lock of
// the audio lifecycle and the idle block of process activity. Loop thread only.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "host/loop_port.h"

namespace zorva::host {

struct LogindInhibit {
  QString what;  // "sleep", "idle", ...
  QString why;   // shown to the user by the desktop
  QString mode;  // "delay" or "block"
};

// Receives the lock's descriptor (the lock holds while it stays open), or, with nullopt, the
// error text of a refusal.
using LogindInhibitDone = std::function<void(std::optional<QDBusUnixFileDescriptor> lock, QString error)>;

// Sends the call on `bus`; `done` runs later inside a loop callback. `context` owns the pending
// call: when it goes first, `done` never runs.
void ask_logind_inhibit(QDBusConnection& bus, QObject* context, LoopPort& loop, const LogindInhibit& request,
                        LogindInhibitDone done);

}  // namespace zorva::host
