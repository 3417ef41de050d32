/*
 * Chooses each bus address from the environment and opens it as a named Qt connection, without
 * starting a bus itself.
 */
#include "host/dbus_buses.h"

#include <QFileInfo>
#include <QString>

namespace zorva::host {

namespace {

// No connection is registered under this name, so Qt returns one whose isConnected() is false.
QDBusConnection notConnected() { return QDBusConnection(QStringLiteral("zorva-no-bus")); }

}  // namespace

QDBusConnection systemBusConnection() {
  // qgetenv gives an empty array for an unset variable, so unset and empty are treated alike.
  QByteArray address = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (!address.isEmpty()) {
    return QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("zorva-system-bus"));
  }
  return QDBusConnection::systemBus();
}

QDBusConnection sessionBusConnection() {
  QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  if (address.isEmpty()) {
    QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QString socket = QString::fromUtf8(runtime) + QStringLiteral("/bus");
    if (runtime.isEmpty() || !QFileInfo(socket).exists()) return notConnected();
    // With XDG_RUNTIME_DIR at /run/user/1000 this becomes unix:path=/run/user/1000/bus.
    address = ("unix:path=" + socket).toUtf8();
  }
  return QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("zorva-session-bus"));
}

}  // namespace zorva::host
