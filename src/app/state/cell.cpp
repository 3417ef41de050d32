/*
 * Holds one value and reports each reset to the watches, working from a snapshot of the list.
 */
#include "app/state/cell.h"

#include <exception>

#include "core/edn.h"
#include "core/log.h"

namespace zorva::app::state {

void Cell::reset(Value v) {
  Value old = std::exchange(value_, std::move(v));
  if (watches_.empty()) return;
  // A copy: watches may add or remove watches while they run.
  const auto watches = watches_;
  // Copied because a watch may reset the cell; later watches of this run still get the value this
  // run stored.
  const Value fresh = value_;
  for (const auto& [key, fn] : watches) {
    try {
      (*fn)(key, old, fresh);
    } catch (...) {
      log::failure("[STATE] cell watch failed", to_edn(key), std::current_exception());
    }
  }
}

void Cell::add_watch(const Value& key, WatchFn fn) {
  // Shared, so a function stays alive in the snapshot of a running reset() even if its watch is
  // removed or replaced meanwhile.
  auto shared = std::make_shared<const WatchFn>(std::move(fn));
  for (auto& w : watches_) {
    if (w.first == key) {
      w.second = std::move(shared);
      return;
    }
  }
  watches_.emplace_back(key, std::move(shared));
}

void Cell::remove_watch(const Value& key) {
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if (it->first == key) {
      watches_.erase(it);
      return;
    }
  }
}

void Cell::print(std::string& out) const {
  out += "#object[Atom {:val ";
  edn::print_to(out, value_);
  out += "}]";
}

}  // namespace zorva::app::state
