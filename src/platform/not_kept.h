// A store that falls back to keeping what it is given in memory for the rest of the run (a
// preferences file that cannot be written, no keyring) says so, once, to whoever listens. Loop
// thread only.
#pragma once

#include <functional>
#include <utility>

namespace zorva::platform {

class NotKeptNotice {
 public:
  // `fn` runs once: the first time the store keeps something only in memory, or at once when it
  // already has. A later handler replaces an earlier one that has not run.
  void on_not_kept(std::function<void()> fn) {
    handler_ = std::move(fn);
    if (!kept_) run();
  }
  // False once something given to the store will not outlast the run.
  bool is_kept() const { return kept_; }

 protected:
  void note_not_kept() {
    if (!kept_) return;
    kept_ = false;
    run();
  }

 private:
  void run() {
    if (auto fn = std::exchange(handler_, nullptr)) fn();
  }
  bool kept_ = true;
  std::function<void()> handler_;
};

}  // namespace zorva::platform
