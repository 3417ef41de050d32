// A Secret Service that never answers: owns org.freedesktop.secrets on the session bus and takes
// every call without replying, writing one line per call to standard output. Once it has the
// name it writes "ready". Ends when killed; the bus then fails the calls left waiting.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <cstdio>

namespace {

class Silent final : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    std::printf("call %s.%s\n", message.interface().toUtf8().constData(), message.member().toUtf8().constData());
    std::fflush(stdout);
    return true;  // taken, and never answered
  }
  QString introspect(const QString&) const override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  Silent silent;
  if (!bus.registerVirtualObject(QStringLiteral("/"), &silent, QDBusConnection::SubPath)) return 1;
  if (!bus.registerService(QStringLiteral("org.freedesktop.secrets"))) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
