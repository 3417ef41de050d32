// Password checks off the loop: one worker thread runs them in turn and hands each result back
// to the loop, so that a burst of sign-ins never holds the loop for the rounds of its hashes.
// Loop thread only, except the worker itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/async_loop.h"
#include "devbackend/identity.h"

namespace zorva::devbackend {

class PasswordWorker {
 public:
  // REQUIRES: a current loop, which the results come back to.
  PasswordWorker();
  // Stops the worker; checks still waiting are dropped without their callbacks.
  ~PasswordWorker();
  PasswordWorker(const PasswordWorker&) = delete;
  PasswordWorker& operator=(const PasswordWorker&) = delete;

  // Runs `check` on the worker; `done` gets its result on the loop, never inside this call.
  void check(PasswordCheck check, std::function<void(bool matches)> done);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::uint64_t, PasswordCheck>> jobs;
    bool stopping = false;
  };
  // What the loop keeps: each waiting check's callback, by id.
  struct LoopSide {
    std::map<std::uint64_t, std::function<void(bool)>> waiting;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<LoopSide> loop_side_ = std::make_shared<LoopSide>();
  async::Poster poster_;
  std::uint64_t next_id_ = 1;
  std::thread thread_;
};

}  // namespace zorva::devbackend
