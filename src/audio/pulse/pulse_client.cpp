/*
 * Keeps one server connection alive across two threads. connectNow() builds a context whose
 * callbacks run on libpulse's thread and post the outcome to the loop, where onReady() or
 * onFailure() moves the state and publishes an event. Each failure drops the context and schedules
 * the next connectNow(), until stop() ends the cycle. `epoch_` rises with every attempt and every
 * stop(), which is how posts and timers from an earlier attempt are recognised. Listeners live in
 * the client, not in the context, so each new context subscribes for them again.
 */
#include "audio/pulse/pulse_client.h"

#include <algorithm>

#include "core/log.h"

namespace zorva::audio::pulse {

// What a context's callbacks know: whom to tell, and which attempt they belong to. Owned by the
// client; freed only under the lock, after the context's callbacks were cleared.
struct PulseClient::ContextSlot {
  PulseClient* owner = nullptr;  // outlives the slot (the client drops the slot first)
  // Posted work holds this weak reference instead of `owner`, because it may run after the client
  // is gone.
  std::weak_ptr<PulseClient> client;
  async::Poster poster;
  std::uint64_t epoch = 0;

  static void onState(pa_context* c, void* userdata) {
    auto* slot = static_cast<ContextSlot*>(userdata);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        // Done here under the lock, before the loop hears of the connection, so the server has
        // been asked for events by the time users re-read their state on `ready`.
        slot->owner->resubscribe();
        slot->poster.post([weak = slot->client, epoch = slot->epoch] {
          if (auto client = weak.lock()) client->onReady(epoch);
        });
        return;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED: {
        // Read now, because the loop may have dropped this context by the time the post runs.
        int error = pa_context_errno(c);
        std::string reason = pa_strerror(error);
        slot->poster.post([weak = slot->client, epoch = slot->epoch, error, reason] {
          if (auto client = weak.lock()) client->onFailure(epoch, error, reason);
        });
        return;
      }
      default:
        return;
    }
  }

  static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* userdata) {
    auto* slot = static_cast<ContextSlot*>(userdata);
    // The masked type is a facility number and the subscription mask has one bit for each: a
    // source event has facility 1, and 1 << 1 is 2, the source bit of the mask.
    auto facilityBit = static_cast<unsigned>(1u << (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK));
    // A listener must not call subscribe() or unsubscribe() from here: they take the lock, which
    // libpulse forbids on its own thread, and they change the map being walked.
    for (auto& [token, entry] : slot->owner->listeners_) {
      if ((static_cast<unsigned>(entry.first) & facilityBit) != 0) entry.second(type, index);
    }
  }
};

std::shared_ptr<PulseClient> PulseClient::create(async::Loop& loop, Options options) {
  return std::make_shared<PulseClient>(loop, std::move(options));
}

PulseClient::PulseClient(async::Loop& loop, Options options) : poster_(loop.poster()), options_(std::move(options)) {
  if (!options_.log) options_.log = [](const std::string& line) { log::write(line); };
  mainloop_ = pa_threaded_mainloop_new();
  // A loop that cannot start is freed and left null, and the other methods test for that null
  // before locking.
  if (mainloop_ != nullptr && pa_threaded_mainloop_start(mainloop_) < 0) {
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
  }
}

PulseClient::~PulseClient() {
  // The context must go before the main loop it was built on, and the loop's thread must be
  // stopped without the lock held.
  stop();
  if (mainloop_ != nullptr) {
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
  }
}

void PulseClient::start() {
  // A client waiting to retry is not stopped, so start() leaves its timer alone; retryNow() is the
  // call that cuts the wait short.
  if (state_ != State::stopped) return;
  attempt_ = 0;
  outageLogged_ = false;
  connectNow();
}

void PulseClient::retryNow() {
  if (state_ == State::stopped) {
    start();
    return;
  }
  if (state_ != State::unavailable) return;
  retryTimer_.cancel();
  // `attempt_` is kept, so the back-off goes on where it was: if this try fails during the 4
  // second wait, the next wait is 8 seconds.
  connectNow();
}

void PulseClient::stop() {
  if (state_ == State::stopped) return;
  bool wasReady = state_ == State::ready;
  state_ = State::stopped;
  // Makes posts already queued by the old context stale before it is dropped.
  ++epoch_;
  connectTimer_.cancel();
  retryTimer_.cancel();
  if (mainloop_ != nullptr) {
    pa_threaded_mainloop_lock(mainloop_);
    dropContext();
    pa_threaded_mainloop_unlock(mainloop_);
  }
  // The event names the connection that ended: stopping one made under epoch 3 raises `epoch_` to
  // 4 and reports 3. Stopping during an attempt publishes nothing.
  if (wasReady) events_.add(Event{Event::Kind::lost, epoch_ - 1, "stopped"});
}

void PulseClient::dropContext() {
  if (context_ != nullptr) {
    // The callbacks are cleared first because pa_context_disconnect() reports the terminated state
    // through them, which would look like a failure. The slot they point to is freed last.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  slot_.reset();
}

void PulseClient::connectNow() {
  const std::uint64_t epoch = ++epoch_;
  // Must be set before any onFailure() call below: a retry starts from `unavailable`, in which
  // onFailure() ignores the report and would schedule nothing.
  state_ = State::connecting;
  if (mainloop_ == nullptr) {
    onFailure(epoch, PA_ERR_INTERNAL, "the PulseAudio main loop did not start");
    return;
  }
  int error = PA_OK;
  pa_threaded_mainloop_lock(mainloop_);
  dropContext();
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, options_.applicationName.c_str());
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "zorva");
  context_ =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), options_.applicationName.c_str(), props);
  pa_proplist_free(props);
  if (context_ == nullptr) {
    error = PA_ERR_INTERNAL;
  } else {
    slot_ = std::make_unique<ContextSlot>();
    slot_->owner = this;
    slot_->client = weak_from_this();
    slot_->poster = poster_;
    slot_->epoch = epoch;
    pa_context_set_state_callback(context_, &ContextSlot::onState, slot_.get());
    pa_context_set_subscribe_callback(context_, &ContextSlot::onEvent, slot_.get());
    // Never start a server of our own: a desktop without one has no audio.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error = pa_context_errno(context_);
    }
  }
  pa_threaded_mainloop_unlock(mainloop_);
  // Handled after the unlock, so the log line and the `lost` event are produced without holding up
  // libpulse's thread.
  if (error != PA_OK) {
    onFailure(epoch, error, pa_strerror(error));
    return;
  }
  std::weak_ptr<PulseClient> weak = weak_from_this();
  connectTimer_ = async::Timer::once(options_.connectLimit, [weak, epoch] {
    auto client = weak.lock();
    // The state is checked here because onFailure() also accepts failures of a ready connection,
    // so it would not reject a late timeout by itself.
    if (client && client->epoch_ == epoch && client->state_ == State::connecting) {
      client->onFailure(epoch, PA_ERR_TIMEOUT, pa_strerror(PA_ERR_TIMEOUT));
    }
  });
}

void PulseClient::onReady(std::uint64_t epoch) {
  // The epoch alone is not enough: an attempt that timed out keeps its epoch until the retry, and
  // its queued ready post must not revive it.
  if (epoch != epoch_ || state_ != State::connecting) return;
  connectTimer_.cancel();
  state_ = State::ready;
  attempt_ = 0;
  outageLogged_ = false;
  lastError_ = PA_OK;
  lastReason_.clear();
  events_.add(Event{Event::Kind::ready, epoch, {}});
}

void PulseClient::onFailure(std::uint64_t epoch, int error, const std::string& reason) {
  // One attempt can be reported twice, for example by the time limit and by a failed state already
  // queued; the second report finds `unavailable` and is dropped. A loss while ready passes.
  if (epoch != epoch_ || state_ == State::stopped || state_ == State::unavailable) return;
  connectTimer_.cancel();
  state_ = State::unavailable;
  // Stored before the event is published, so its listeners can read lastError() and lastReason().
  lastError_ = error;
  lastReason_ = reason;
  if (mainloop_ != nullptr) {
    // Operations of a dead context never call back: drop it now, so its callbacks are gone.
    pa_threaded_mainloop_lock(mainloop_);
    dropContext();
    pa_threaded_mainloop_unlock(mainloop_);
  }
  if (!outageLogged_) {
    outageLogged_ = true;
    options_.log("Zorva audio: no PulseAudio server (" + reason + "); trying again in the background");
  }
  events_.add(Event{Event::Kind::lost, epoch, reason});
  scheduleRetry();
}

void PulseClient::scheduleRetry() {
  auto wait = options_.firstRetry;
  // With the default options, `attempt_` 0 waits 1 second and 4 waits 16; 5 doubles to 32, which
  // is cut to 30. The loop stops once the longest wait is reached, so a long outage cannot
  // overflow it.
  for (int i = 0; i < attempt_ && wait < options_.longestRetry; ++i) wait *= 2;
  wait = std::min(wait, options_.longestRetry);
  ++attempt_;
  std::weak_ptr<PulseClient> weak = weak_from_this();
  std::uint64_t epoch = epoch_;
  retryTimer_ = async::Timer::once(wait, [weak, epoch] {
    auto client = weak.lock();
    if (client && client->epoch_ == epoch && client->state_ == State::unavailable) client->connectNow();
  });
}

bool PulseClient::withContext(const std::function<void(pa_context*)>& fn) {
  if (state_ != State::ready || mainloop_ == nullptr) return false;
  pa_threaded_mainloop_lock(mainloop_);
  // `state_` may lag behind: the context can have failed on libpulse's thread while its post is
  // still queued, so the real state is read again under the lock.
  bool ready = context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
  if (ready) fn(context_);
  pa_threaded_mainloop_unlock(mainloop_);
  return ready;
}

void PulseClient::locked(const std::function<void()>& fn) {
  if (mainloop_ == nullptr) {
    // Without a main loop there is no libpulse thread to guard against.
    fn();
    return;
  }
  pa_threaded_mainloop_lock(mainloop_);
  fn();
  pa_threaded_mainloop_unlock(mainloop_);
}

pa_subscription_mask_t PulseClient::mask() const {
  unsigned m = 0;
  for (const auto& [token, entry] : listeners_) m |= static_cast<unsigned>(entry.first);
  return static_cast<pa_subscription_mask_t>(m);
}

void PulseClient::resubscribe() {
  // A subscribe request replaces the context's previous mask, so the union of all listeners is
  // sent: sinks (1) and sources (2) together give 3, and no listeners give 0, which turns events
  // off.
  pa_subscription_mask_t m = mask();
  if (pa_operation* o = pa_context_subscribe(context_, m, nullptr, nullptr)) pa_operation_unref(o);
}

std::uint64_t PulseClient::subscribe(pa_subscription_mask_t mask, EventListener listener) {
  std::uint64_t token = nextToken_++;
  if (mainloop_ == nullptr) return token;
  pa_threaded_mainloop_lock(mainloop_);
  listeners_.emplace(token, std::make_pair(mask, std::move(listener)));
  // While not yet ready, storing the listener is enough; onState() subscribes for it when the
  // context becomes ready.
  if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) resubscribe();
  pa_threaded_mainloop_unlock(mainloop_);
  return token;
}

void PulseClient::unsubscribe(std::uint64_t token) {
  if (mainloop_ == nullptr) return;
  pa_threaded_mainloop_lock(mainloop_);
  // Callbacks run under this same lock, so once unsubscribe() returns, the listener is not running
  // and will not be called again.
  listeners_.erase(token);
  if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) resubscribe();
  pa_threaded_mainloop_unlock(mainloop_);
}

async::Future<bool> whenReady(const std::shared_ptr<PulseClient>& client, std::chrono::milliseconds limit) {
  client->start();
  if (client->isReady()) return async::Future<bool>::ready(true);
  // A client between retries answers false at once instead of waiting for its next attempt. No
  // event can slip in between this check and listen(), since posted callbacks need the loop to
  // turn.
  if (client->state() != PulseClient::State::connecting) return async::Future<bool>::ready(false);
  struct Wait {
    async::Completer<bool> done;
    async::Subscription events;
    async::Timer limit;
    // The first event or the limit decides, and a later call changes nothing. An attempt ended by
    // stop() publishes no event, so there the limit gives the false.
    void settle(bool ready) {
      if (!done.is_completed()) done.complete(ready);
      // Taken out first: the listener may hold the last reference to this wait, and releasing it
      // must not reach back into the subscription being cancelled.
      async::Subscription ending = std::move(events);
      ending.cancel();
      limit.cancel();
    }
  };
  auto wait = std::make_shared<Wait>();
  // Both callbacks hold the wait; settling releases them both.
  wait->events = client->events().listen(
      [wait](const PulseClient::Event& e) { wait->settle(e.kind == PulseClient::Event::Kind::ready); });
  wait->limit = async::Timer::once(limit, [wait] { wait->settle(false); });
  return wait->done.future();
}

}  // namespace zorva::audio::pulse
