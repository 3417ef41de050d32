/*
 * Starts a throwaway dbus-daemon as a child process and answers logind and desktop-portal calls on
 * it from inside the test process. A PrivateBus comes first, since each fake takes a connection
 * and claims on it the well-known name and object path that a client looks up. Calls arrive in
 * handleMessage, which records them as text under the mutex and replies; a test reads the text
 * back through calls(). For logind the reply also carries a pipe's write end, and the read end
 * kept here later tells a held inhibitor from a released one.
 */
#include "fake_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>
#include <filesystem>

namespace zorva::host::testing {

// Blocks until the daemon has printed its address or gone. If fork or exec fails, the read meets
// end of file at once and address_ stays empty.
PrivateBus::PrivateBus() {
  char tmpl[] = "/tmp/zorva-bus-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  int out[2];
  if (pipe(out) != 0) return;
  std::string listen = "--address=unix:path=" + dir_ + "/bus";
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", listen.c_str(),
           static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit skips the exit handlers and stdio buffers that the child
    // copied from the test process.
    _exit(127);
  }
  // With the parent's write end still open, the read below would never see end of file from a
  // daemon that died early.
  close(out[1]);
  // The daemon prints its address once it listens: that is the readiness.
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  address_ = QString::fromStdString(line);
}

PrivateBus::~PrivateBus() {
  // The guard matters: kill with -1 would signal every process the user may signal. Waiting reaps
  // the child and lets it finish before its socket directory is removed.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

QDBusConnection PrivateBus::connect(const QString& name) const { return QDBusConnection::connectToBus(address_, name); }

namespace {

// A timeout of 0 makes poll return at once: 0 while a write end is open, 1 after the last one
// closes, since a hang-up is reported without being asked for.
bool stillHeld(int readEnd) {
  pollfd p{readEnd, POLLIN, 0};
  // Nothing is ever written: readable means every write end is closed.
  return poll(&p, 1, 0) == 0;
}

}  // namespace

// The object is registered before the name is claimed, so a client that waits for the name finds
// the object behind it.
FakeLogind::FakeLogind(QDBusConnection bus) : bus_(std::move(bus)) {
  bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), this);
  bus_.registerService(QStringLiteral("org.freedesktop.login1"));
}

FakeLogind::~FakeLogind() {
  bus_.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
  bus_.unregisterService(QStringLiteral("org.freedesktop.login1"));
  for (int fd : readEnds_) close(fd);
}

std::vector<std::string> FakeLogind::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

int FakeLogind::openInhibitors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int open = 0;
  for (int fd : readEnds_) open += stillHeld(fd) ? 1 : 0;
  return open;
}

// An index past the last descriptor handed out reads as not held, the same as a released one.
bool FakeLogind::isOpen(std::size_t n) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return n < readEnds_.size() && stillHeld(readEnds_[n]);
}

void FakeLogind::emitPrepareForSleep(bool sleeping) {
  QDBusMessage signal =
      QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                 QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
  signal << sleeping;
  bus_.send(signal);
}

QString FakeLogind::introspect(const QString&) const {
  return QStringLiteral(
      "<interface name=\"org.freedesktop.login1.Manager\">"
      "<method name=\"Inhibit\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
      "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"h\" direction=\"out\"/>"
      "</method><signal name=\"PrepareForSleep\"><arg type=\"b\"/></signal></interface>");
}

// Returning false leaves the message unhandled, and QtDBus then answers the caller with an error.
// Arguments "sleep", "app", "test", "delay" are recorded as "Inhibit sleep app test delay".
bool FakeLogind::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.member() != QStringLiteral("Inhibit")) return false;
  std::string call = "Inhibit";
  for (const QVariant& arg : message.arguments()) call += " " + arg.toString().toStdString();
  int fds[2];
  // Close-on-exec keeps both ends out of programs started later; an inherited write end would make
  // a released inhibitor look held.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    readEnds_.push_back(fds[0]);
  }
  // The reply carries a duplicate; our own write end goes at once.
  connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
  close(fds[1]);
  return true;
}

FakePortal::FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {
  // SubPath brings in calls on paths below this one too, which is how Close on a request path
  // reaches handleMessage.
  bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), this, QDBusConnection::SubPath);
  bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

FakePortal::~FakePortal() {
  bus_.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
  bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

std::vector<std::string> FakePortal::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

QString FakePortal::introspect(const QString&) const { return {}; }

bool FakePortal::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (message.member() == QStringLiteral("Inhibit") && message.arguments().size() == 3) {
    uint flags = message.arguments()[1].toUInt();
    QVariantMap options = qdbus_cast<QVariantMap>(message.arguments()[2]);
    calls_.push_back("Inhibit " + std::to_string(flags) + " " + options.value("reason").toString().toStdString());
    // Each request gets its own path, so a recorded Close shows which one ended: the first path
    // ends in /1, the second in /2.
    QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/test/%1").arg(next_++);
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
    return true;
  }
  if (message.member() == QStringLiteral("Close")) {
    calls_.push_back("Close " + message.path().toStdString());
    connection.send(message.createReply());
    return true;
  }
  return false;
}

}  // namespace zorva::host::testing
