/*
 * Sends logind's Inhibit call without blocking and passes the outcome to done in a later loop
 * callback, as a descriptor or an error text. The lock lasts while the descriptor stays open, so
 * its owner decides when to let go.
 */
#include "host/logind_inhibit.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <utility>

namespace zorva::host {

void ask_logind_inhibit(QDBusConnection& bus, QObject* context, LoopPort& loop, const LogindInhibit& request,
                        LogindInhibitDone done) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  call << request.what << QStringLiteral("Zorva") << request.why << request.mode;
  // The watcher belongs to context: if context is destroyed before the reply, done is not called.
  // loop is captured by reference and must outlive context.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [&loop, done = std::move(done)](QDBusPendingCallWatcher* w) {
                     QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                     // Deferred because the watcher is still emitting the signal that runs this
                     // lambda.
                     w->deleteLater();
                     std::optional<QDBusUnixFileDescriptor> lock;
                     QString error;
                     if (reply.isError()) {
                       error = reply.error().message();
                     } else {
                       // error stays empty here, which is how the callers recognise a grant.
                       lock = reply.value();
                     }
                     // Qt's dispatch delivered the reply; the owner reacts inside a loop callback.
                     loop.post([done, lock = std::move(lock), error]() mutable { done(std::move(lock), error); });
                   });
}

}  // namespace zorva::host
