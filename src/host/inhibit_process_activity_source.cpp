/*
 * Gives each activity a token and an entry in activities_, then asks a desktop service for an
 * inhibition without blocking. The portal goes first when the session bus is connected; a refusal
 * there falls back to logind. Replies are posted to the loop and find their entry by token, so an
 * activity may end while its request is still out: the entry then stays, marked ended, until the
 * reply has been dealt with. release gives up what is held, and settle erases the entry.
 */
#include "host/inhibit_process_activity_source.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "host/host_log.h"
#include "host/logind_inhibit.h"

namespace zorva::host {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInhibit = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString kPortalRequest = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint kInhibitSuspend = 4;

}  // namespace

// self_ holds the address of this object in a shared cell. Posted callbacks keep only a weak
// reference to it, so once the source is destroyed their lock() fails and they return without
// touching it.
InhibitProcessActivitySource::InhibitProcessActivitySource(LoopPort& loop, QDBusConnection sessionBus,
                                                           QDBusConnection systemBus)
    : loop_(loop),
      sessionBus_(std::move(sessionBus)),
      systemBus_(std::move(systemBus)),
      self_(std::make_shared<InhibitProcessActivitySource*>(this)) {}

InhibitProcessActivitySource::~InhibitProcessActivitySource() {
  for (auto& [token, activity] : activities_) release(activity);
}

LinuxProcessActivitySource::ActivityToken InhibitProcessActivitySource::beginActivity(const std::string& reason) {
  // Tokens count up from 1 and are not handed out again, so a late reply cannot be matched to a
  // newer activity.
  ActivityToken token = next_++;
  Activity& activity = activities_[token];
  activity.reason = reason;
  if (sessionBus_.isConnected()) {
    askPortal(token);
  } else {
    askLogind(token);
  }
  return token;
}

void InhibitProcessActivitySource::endActivity(ActivityToken token) {
  auto it = activities_.find(token);
  // An ended entry can still be in the map while its reply is outstanding, so the flag has to be
  // checked as well as the lookup.
  if (it == activities_.end() || it->second.ended) return;
  it->second.ended = true;
  release(it->second);
  settle(token);
}

std::string InhibitProcessActivitySource::holder(ActivityToken token) const {
  auto it = activities_.find(token);
  if (it == activities_.end() || it->second.ended) return "";
  // Tested before the two holders: during the fallback from portal to logind the activity is
  // pending again and holds nothing yet.
  if (it->second.pending) return "pending";
  if (!it->second.portalRequest.isEmpty()) return "portal";
  if (it->second.idleBlock) return "logind";
  return "";
}

void InhibitProcessActivitySource::release(Activity& activity) {
  if (!activity.portalRequest.isEmpty()) {
    // A portal inhibition lasts as long as its request object, so it is given up by calling Close
    // on the path the grant returned. send() does not wait for an answer.
    QDBusMessage close =
        QDBusMessage::createMethodCall(kPortalService, activity.portalRequest, kPortalRequest, QStringLiteral("Close"));
    sessionBus_.send(close);
    activity.portalRequest.clear();
  }
  // logind ties its lock to the open descriptor; dropping the descriptor gives up the block.
  activity.idleBlock.reset();
}

// Forgets an ended activity once no answer is outstanding for it.
void InhibitProcessActivitySource::settle(ActivityToken token) {
  auto it = activities_.find(token);
  // Example: an activity ends while the portal is still deciding, so ended and pending are both
  // true and the entry stays. The reply clears pending, releases the grant, and the next settle
  // erases the entry.
  if (it != activities_.end() && it->second.ended && !it->second.pending) activities_.erase(it);
}

void InhibitProcessActivitySource::askPortal(ActivityToken token) {
  Activity& activity = activities_[token];
  activity.pending = true;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInhibit, QStringLiteral("Inhibit"));
  QVariantMap options;
  options.insert(QStringLiteral("reason"), QString::fromStdString(activity.reason));
  call << QString() << kInhibitSuspend << options;
  auto* watcher = new QDBusPendingCallWatcher(sessionBus_.asyncCall(call), this);
  std::weak_ptr<InhibitProcessActivitySource*> weak = self_;
  // With this as the context object the connection goes away with the source, so loop_ can be used
  // here. The posted step runs later, when the source may be gone, and therefore relies on weak.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, weak, token](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QDBusObjectPath> reply = *w;
    w->deleteLater();
    // An error becomes an empty path, which the posted step reads as a refusal.
    QString request = reply.isError() ? QString() : reply.value().path();
    loop_.post([weak, token, request] {
      auto strong = weak.lock();
      if (!strong) return;
      InhibitProcessActivitySource& self = **strong;
      auto it = self.activities_.find(token);
      if (it == self.activities_.end()) return;
      Activity& activity = it->second;
      activity.pending = false;
      if (request.isEmpty()) {
        if (!activity.ended) {
          // Returns without settling because the activity is still running; askLogind marks it
          // pending again if it can send a request.
          self.askLogind(token);
          return;
        }
      } else {
        // Stored even for an ended activity, since release closes the request named by this field.
        activity.portalRequest = request;
        if (activity.ended) self.release(activity);
      }
      self.settle(token);
    });
  });
}

void InhibitProcessActivitySource::askLogind(ActivityToken token) {
  Activity& activity = activities_[token];
  if (!systemBus_.isConnected()) {
    // loggedNone_ is shared with the refusal branch below, so a source writes at most one of these
    // two messages, however many activities fail.
    if (!loggedNone_) {
      loggedNone_ = true;
      hostLog(LogLevel::info, "Zorva process activity: no portal and no logind; the system may idle");
    }
    // The entry stays in the map holding nothing; endActivity removes it later.
    return;
  }
  activity.pending = true;
  std::weak_ptr<InhibitProcessActivitySource*> weak = self_;
  ask_logind_inhibit(systemBus_, this, loop_,
                     {QStringLiteral("idle"), QString::fromStdString(activity.reason), QStringLiteral("block")},
                     [weak, token](std::optional<QDBusUnixFileDescriptor> fd, QString error) {
                       auto strong = weak.lock();
                       if (!strong) return;  // the descriptor closes with `fd`
                       InhibitProcessActivitySource& self = **strong;
                       auto it = self.activities_.find(token);
                       if (it == self.activities_.end()) return;
                       Activity& activity = it->second;
                       activity.pending = false;
                       if (!error.isEmpty()) {
                         if (!self.loggedNone_) {
                           self.loggedNone_ = true;
                           hostLog(LogLevel::info,
                                   "Zorva process activity: logind refused (" + error.toStdString() + ")");
                         }
                       } else if (!activity.ended) {
                         // For an activity that has ended, fd is not stored and goes away with
                         // this callback.
                         activity.idleBlock = std::move(fd);
                       }
                       self.settle(token);
                     });
}

}  // namespace zorva::host
