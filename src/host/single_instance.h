// One program per home folder. The first start holds an exclusive lock on a file in the
// application's data folder for its whole life and listens beside it; a later start with the same
// home folder finds the lock taken, asks the first to bring its window forward, and ends before it
// opens a window or touches the preferences and caches the first one holds. Loop thread only.
//
// Where the lock cannot be made (a read-only or missing data folder) the start goes on unguarded:
// refusing to start over it would leave the user with nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace zorva::host {

class SingleInstance {
 public:
  enum class Claim {
    first,     // this start holds the lock
    running,   // another start holds it
    unguarded  // no lock could be made
  };

  // Takes the lock under `folder` (made when missing).
  explicit SingleInstance(std::string folder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Claim claim() const { return claim_; }

  // The first start: calls `raise` on the loop each time a later start asks for the window.
  // Needs the application object.
  void serve(std::function<void()> raise);

  // A later start: asks the holder to bring its window forward; false when it could not be
  // reached.
  bool ask_to_raise() const;

  // The data folder the lock lives in: the application's writable data location.
  static std::string default_folder();

 private:
  std::string lock_path() const { return folder_ + "/instance.lock"; }
  std::string socket_path() const { return folder_ + "/instance.socket"; }

  std::string folder_;
  int fd_ = -1;
  Claim claim_ = Claim::unguarded;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace zorva::host
