// Waiting for a one-shot result with a time limit of one's own. Loop thread only.
//
// Many waiters may await one completion, each with its own limit. A waiter whose completion is
// replaced or abandoned meanwhile still ends, with the fallback, when its limit runs out.
#pragma once

#include <memory>
#include <utility>

#include "core/async_future.h"

namespace zorva::app::async_wait {

// Completes with `f`'s value when it arrives within `limit`, else with `fallback` at the limit.
// A failure of `f` within the limit fails the result.
template <class T>
async::Future<T> value_within(async::Future<T> f, async::Duration limit, T fallback) {
  struct Race {
    async::Completer<T> result;
    async::Timer timer;
  };
  auto race = std::make_shared<Race>();
  // The timer holds the race until it fires or is cancelled, so the result ends even when `f`
  // never can; whichever side ends first takes the timer out, breaking the cycle.
  race->timer = async::Loop::current().start_timer(limit, [race, fallback]() mutable {
    async::Timer done = std::move(race->timer);
    if (!race->result.is_completed()) race->result.complete(std::move(fallback));
  });
  f.then(
      [race](T v) mutable {
        async::Timer done = std::move(race->timer);
        if (!race->result.is_completed()) race->result.complete(std::move(v));
      },
      [race](std::exception_ptr e) {
        async::Timer done = std::move(race->timer);
        if (!race->result.is_completed()) race->result.complete_error(e);
      });
  return race->result.future();
}

}  // namespace zorva::app::async_wait
