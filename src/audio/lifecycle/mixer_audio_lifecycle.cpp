/*
 * Reports an output device's start failure as engineFailed, then retries the restart until it
 * works and reports engineRecovered. Failure notices, outside triggers and a growing timer all
 * lead into recover(), which runs one attempt at a time; the last two act only during an outage.
 * Subscriptions and the timer exist only while the event stream has listeners, and a round number
 * separates one period of listening from the next.
 */
#include "audio/lifecycle/mixer_audio_lifecycle.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/log.h"

namespace zorva::audio {

namespace {

constexpr const char* kRecoveryFailed = "Mixer audio-device recovery failed: ";

AudioLifecycleEvent outputEvent(AudioLifecycleSignal signal) {
  return AudioLifecycleEvent{signal, {AudioRole::output}};
}

}  // namespace

struct MixerAudioLifecycle::State : std::enable_shared_from_this<State> {
  std::shared_ptr<AudioDeviceControl> engine;
  std::vector<Trigger> triggers;
  Retry retry;
  // Made on first use: its hooks refer back to this state.
  std::optional<async::StreamController<AudioLifecycleEvent>> controller;
  std::vector<async::Subscription> subscriptions;
  // Counts the cancellations, so that a trigger that fires late (after a settle wait) for an
  // earlier round of listeners does nothing.
  std::uint64_t round = 0;
  bool recovering = false;
  bool failed = false;
  // The outage's next timed attempt, and how long the one after it waits.
  async::Timer retryTimer;
  async::Duration nextWait{};
  // What the outage printed last: a repeated reason is not printed again.
  std::string lastPrinted;

  async::StreamController<AudioLifecycleEvent>& stream() {
    if (!controller) {
      std::weak_ptr<State> weak = weak_from_this();
      controller.emplace(
          [weak] {
            if (auto s = weak.lock()) s->subscribe();
          },
          [weak] {
            if (auto s = weak.lock()) s->unsubscribe();
          });
    }
    return *controller;
  }

  void subscribe() {
    std::weak_ptr<State> weak = weak_from_this();
    subscriptions.push_back(engine->audioDeviceStartFailures().listen([weak](const AudioDeviceStartFailure&) {
      if (auto s = weak.lock()) recover(s, true);
    }));
    std::uint64_t current = round;
    for (const Trigger& trigger : triggers) {
      subscriptions.push_back(trigger([weak, current] {
        auto s = weak.lock();
        // The failed test keeps a device change or a wake-up from restarting a device that works.
        if (s && s->round == current && s->failed) recover(s, false);
      }));
    }
  }

  void unsubscribe() {
    // Raising the round disarms callbacks that clearing the subscriptions cannot reach, such as
    // one already waiting in a delay.
    ++round;
    subscriptions.clear();
    retryTimer.cancel();
  }

  void scheduleRetry() {
    // Without listeners no timer is set; an attempt still running when the last one leaves ends
    // here if it fails.
    if (!controller || controller->is_closed() || !controller->has_listeners()) return;
    // With a first retry of 1 s and a longest of 5 s, the waits are 1, 2, 4, 5 and then 5 s each
    // time.
    const async::Duration wait = std::min(nextWait, retry.longestRetry);
    nextWait = std::min(wait * 2, retry.longestRetry);
    std::weak_ptr<State> weak = weak_from_this();
    retryTimer = async::Timer::once(wait, [weak, current = round] {
      auto s = weak.lock();
      if (s && s->round == current && s->failed) recover(s, false);
    });
  }

  void emit(AudioLifecycleSignal signal) {
    if (!controller->is_closed()) controller->add(outputEvent(signal));
  }

  // The state is passed by value so that the coroutine keeps it alive across the co_await, even if
  // the public object is destroyed meanwhile.
  static async::Task<void> recover(std::shared_ptr<State> self, bool failure) {
    // A call that arrives during an attempt is dropped; the result of the running attempt decides
    // what follows.
    if (self->recovering || self->controller->is_closed()) co_return;
    self->recovering = true;
    // An attempt begun by a trigger replaces the pending timed one; if it fails, scheduleRetry()
    // sets a new timer.
    self->retryTimer.cancel();
    if (failure) {
      // Only the start of an outage resets the wait and the printed reason. A further failure
      // notice in the same outage keeps the longer wait already reached, though engineFailed is
      // emitted again.
      if (!self->failed) {
        self->nextWait = self->retry.firstRetry;
        self->lastPrinted.clear();
      }
      self->failed = true;
      self->emit(AudioLifecycleSignal::engineFailed);
    }
    std::exception_ptr error;
    try {
      co_await self->engine->restartAudioDevice();
    } catch (...) {
      error = std::current_exception();
    }
    // Cleared before the result is handled, so a failure reported from here on can start a new
    // attempt.
    self->recovering = false;
    if (error) {
      const std::string reason = log::describe(error);
      if (reason != self->lastPrinted) log::write(kRecoveryFailed + reason);
      self->lastPrinted = reason;
      if (self->failed) self->scheduleRetry();
    } else {
      // Cleared before the event goes out, so a trigger fired in response finds no outage and does
      // nothing.
      self->failed = false;
      self->emit(AudioLifecycleSignal::engineRecovered);
    }
  }
};

MixerAudioLifecycle::MixerAudioLifecycle(std::shared_ptr<AudioDeviceControl> engine, std::vector<Trigger> triggers,
                                         Retry retry)
    : state_(std::make_shared<State>()) {
  state_->engine = std::move(engine);
  state_->triggers = std::move(triggers);
  state_->retry = retry;
}

async::Stream<AudioLifecycleEvent> MixerAudioLifecycle::events() const { return state_->stream().stream(); }

// The topology plays two parts: its own lifecycle events go into the merged stream, and its
// notices and wake-ups prompt the mixer to try again.
std::shared_ptr<MergedAudioLifecycleSource> withMixerRecovery_(std::shared_ptr<MethodChannelAudioTopology> topology,
                                                               std::shared_ptr<AudioDeviceControl> engine,
                                                               async::Duration resumeSettle) {
  std::vector<MixerAudioLifecycle::Trigger> triggers;
  // Output device changes: a device may have come back.
  triggers.push_back([topology](std::function<void()> fire) {
    return topology->notices().listen([fire](const AudioTopologyNotice& notice) {
      if (notice.role == AudioRole::output) fire();
    });
  });
  // Wake-up: the server may need a moment before the device opens again.
  triggers.push_back([topology, resumeSettle](std::function<void()> fire) {
    return topology->events().listen([fire, resumeSettle](const AudioLifecycleEvent& event) {
      // Cancelling the subscription does not stop a delay already begun, so fire may run late; the
      // mixer's round check covers that case.
      if (event.signal == AudioLifecycleSignal::resumed) async::delay(resumeSettle).then(fire);
    });
  });
  auto mixer = std::make_shared<MixerAudioLifecycle>(std::move(engine), std::move(triggers));
  // The triggers hold their own copies of topology, so it can be moved here. Being first in the
  // list, it is subscribed before the mixer.
  return std::make_shared<MergedAudioLifecycleSource>(
      std::vector<std::shared_ptr<AudioLifecycleSource>>{std::move(topology), std::move(mixer)});
}

}  // namespace zorva::audio
