#include "host/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace zorva::host {

SingleInstance::SingleInstance(std::string folder) : folder_(std::move(folder)) {
  if (folder_.empty()) return;
  std::error_code ec;
  if (!std::filesystem::exists(folder_, ec) && std::filesystem::create_directories(folder_, ec))
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
  fd_ = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    claim_ = Claim::first;
  } else {
    claim_ = errno == EWOULDBLOCK ? Claim::running : Claim::unguarded;
    ::close(fd_);
    fd_ = -1;
  }
}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  // The lock goes with the descriptor; the file stays, so that a start racing this end finds
  // the same file to lock.
  if (fd_ >= 0) ::close(fd_);
}

void SingleInstance::serve(std::function<void()> raise) {
  if (claim_ != Claim::first) return;
  const QString path = QString::fromStdString(socket_path());
  // Only the lock's holder gets here, so a socket file left by an earlier run is stale.
  QLocalServer::removeServer(path);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) return;
  QLocalServer* server = server_.get();
  // Queued: the request reaches the window through the event loop, never from inside the accept.
  QObject::connect(
      server, &QLocalServer::newConnection, server,
      [server, raise = std::move(raise)] {
        bool asked = false;
        while (QLocalSocket* s = server->nextPendingConnection()) {
          asked = true;
          s->disconnectFromServer();
          s->deleteLater();
        }
        if (asked) raise();
      },
      Qt::QueuedConnection);
}

bool SingleInstance::ask_to_raise() const {
  const std::string path = socket_path();
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  // A local connect is answered by the kernel at once; the holder need not accept first.
  const bool reached = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return reached;
}

std::string SingleInstance::default_folder() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
}

}  // namespace zorva::host
