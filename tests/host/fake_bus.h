// A private dbus-daemon for tests, and fake logind and portal objects served
// on it from this process. Loop thread only (the fakes record under a lock,
// since QtDBus may call a virtual object from its own thread).
#pragma once

#include <sys/types.h>

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <mutex>
#include <string>
#include <vector>

namespace zorva::host::testing {

class PrivateBus {
 public:
  PrivateBus();  // starts dbus-daemon; address() is empty when it failed
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const QString& address() const { return address_; }
  // A new connection to the bus under a name of its own.
  QDBusConnection connect(const QString& name) const;

 private:
  pid_t pid_ = -1;
  std::string dir_;
  QString address_;
};

// Records each call as "Method arg1 arg2 ...". Inhibit answers with the
// write end of a fresh pipe, whose read end tells whether the caller still
// holds the descriptor.
class FakeLogind final : public QDBusVirtualObject {
 public:
  explicit FakeLogind(QDBusConnection bus);  // registers the service and object
  ~FakeLogind() override;

  std::vector<std::string> calls() const;
  // How many descriptors handed out are still held open by their receiver.
  int openInhibitors() const;
  // Whether the n-th descriptor handed out (0-based) is still held.
  bool isOpen(std::size_t n) const;
  void emitPrepareForSleep(bool sleeping);

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  QDBusConnection bus_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<int> readEnds_;
};

// The portal's Inhibit: records "Inhibit <flags> <reason>" and "Close <path>".
class FakePortal final : public QDBusVirtualObject {
 public:
  explicit FakePortal(QDBusConnection bus);
  ~FakePortal() override;

  std::vector<std::string> calls() const;

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  QDBusConnection bus_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  int next_ = 1;
};

}  // namespace zorva::host::testing
