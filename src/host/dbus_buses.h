// The D-Bus connections the host's sleep/wake and activity sources use.
// Loop thread only. A bus that cannot be reached yields a connection that is
// not connected, and the sources stay quietly inactive on it.
#pragma once

#include <QDBusConnection>

namespace zorva::host {

// The system bus: DBUS_SYSTEM_BUS_ADDRESS when set, else the standard one.
QDBusConnection systemBusConnection();

// The session bus: DBUS_SESSION_BUS_ADDRESS when set, else
// $XDG_RUNTIME_DIR/bus when that socket exists. Never autolaunched: a
// desktop without a session bus has no portal to ask.
QDBusConnection sessionBusConnection();

}  // namespace zorva::host
