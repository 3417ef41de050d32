// A kit-timer limit on a future: the work's outcome when it comes first, a TimeLimitExceeded
// when the limit passes first. The work itself is not cancelled and may still finish (and have
// its effects) later. Loop thread only.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/async_clock.h"
#include "core/async_future.h"
#include "core/async_loop.h"
#include "core/error.h"

namespace zorva::audio {

// Raised when a limited wait ran out; the text names the limit ("… within 0:00:05.000000.").
class TimeLimitExceeded : public Error {
 public:
  explicit TimeLimitExceeded(async::Duration limit);
};

template <class T>
async::Future<T> withinLimit(async::Future<T> work, async::Duration limit) {
  struct Race {
    async::Completer<T> winner;
    bool settled = false;
    async::Timer timer;
  };
  auto race = std::make_shared<Race>();
  // The timer holds the race only weakly; the work's continuation holds it strongly, so an
  // unsettled race lives as long as the work can still finish.
  race->timer = async::Timer::once(limit, [weak = std::weak_ptr<Race>(race), limit] {
    if (auto r = weak.lock(); r && !std::exchange(r->settled, true)) {
      r->winner.complete_error(std::make_exception_ptr(TimeLimitExceeded(limit)));
    }
  });
  auto lost = [race](std::exception_ptr e) {
    if (std::exchange(race->settled, true)) return;
    race->timer.cancel();
    race->winner.complete_error(std::move(e));
  };
  if constexpr (std::is_void_v<T>) {
    work.then(
        [race] {
          if (std::exchange(race->settled, true)) return;
          race->timer.cancel();
          race->winner.complete();
        },
        lost);
  } else {
    work.then(
        [race](T value) {
          if (std::exchange(race->settled, true)) return;
          race->timer.cancel();
          race->winner.complete(std::move(value));
        },
        lost);
  }
  return race->winner.future();
}

}  // namespace zorva::audio
