/*
 * Runs password checks on one background thread and brings the answers back to the loop. A check
 * parks its callback on the loop's side under an id and queues the job under the mutex; the
 * worker, started by the first check, takes jobs in order and posts back the id and answer, by
 * which the callback is found. Destruction waits for the check in progress.
 */
#include "devbackend/password_worker.h"

#include <utility>

namespace zorva::devbackend {

PasswordWorker::PasswordWorker() : poster_(async::Loop::current().poster()) {}

PasswordWorker::~PasswordWorker() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PasswordWorker::check(PasswordCheck check, std::function<void(bool)> done) {
  const std::uint64_t id = next_id_++;
  loop_side_->waiting.emplace(id, std::move(done));
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.emplace_back(id, std::move(check));
  }
  if (!thread_.joinable()) {
    thread_ = std::thread([shared = shared_, poster = poster_, weak = std::weak_ptr<LoopSide>(loop_side_)] {
      for (;;) {
        std::pair<std::uint64_t, PasswordCheck> job;
        {
          std::unique_lock lock(shared->mutex);
          shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
          if (shared->stopping) return;
          job = std::move(shared->jobs.front());
          shared->jobs.pop_front();
        }
        const bool matches = job.second.run();
        // Only the id and the answer cross back.
        poster.post([weak, id = job.first, matches] {
          // Empty once the PasswordWorker is gone: an answer still on its way then calls nothing.
          const std::shared_ptr<LoopSide> side = weak.lock();
          if (!side) return;
          auto it = side->waiting.find(id);
          if (it == side->waiting.end()) return;
          // Taken out before it is called, since the callback may itself queue a check.
          std::function<void(bool)> done = std::move(it->second);
          side->waiting.erase(it);
          done(matches);
        });
      }
    });
  }
  shared_->wake.notify_one();
}

}  // namespace zorva::devbackend
