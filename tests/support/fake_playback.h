// Stands in for the playback layer while it lives: records every call in order, answers with
// settable values, and can hold an operation's future pending until the test settles it. Puts
// back the control it replaced when it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/playback.h"
#include "core/async_future.h"
#include "core/error.h"

namespace zorva::testing {

// Gives tests a scripted playback control that makes no sound. An inner control object sits in
// control_slot() and forwards to the fake through a back pointer, so the log, the scripted answers
// and the pending queue live in one place. Calls that end in answer or answer_void are logged, get
// their outcome fixed from failing and the answer fields, and then either settle at once or queue
// their settling for release. The others log through record, which throws directly, or just read a
// field. The bracket counts are worked out from the same log, so clear resets them too.
class FakePlayback {
 public:
  // One recorded call: the operation's name ("begin-playback-transition", "finish-track-change",
  // "set-runtime-channel-volume", …) and its arguments as a vector.
  struct Call {
    // The names in failing and held, and those given to count and release, are compared with this
    // exact text, which carries no trailing "!" or "?".
    std::string op;
    Value args;
  };

  // Answers and behaviour, settable by the test at any time.
  Value loaded_song;             // loaded-song-asset-id
  bool completed = false;        // song-playback-completed?
  std::int64_t position_ms = 0;  // current-song-position-ms!
  Value replay_result = Value::map({{"success"_kw, true}});
  Value recover_result;  // recover-completed-song!
  // Operations named here throw `Error("<op> failed")` when called (or, for asynchronous ones, fail
  // their future).
  std::set<std::string> failing;
  // Asynchronous operations named here stay pending; settle them with release(op).
  std::set<std::string> held;

  FakePlayback() : impl_(std::make_shared<Impl>(this)), scope_(app::audio::playback::control_slot(), impl_) {}
  // Other holders of the shared pointer can keep the control alive after the fake is gone. Its
  // methods go through owner without a null check, so none may be called from here on.
  ~FakePlayback() { impl_->owner = nullptr; }
  FakePlayback(const FakePlayback&) = delete;
  FakePlayback& operator=(const FakePlayback&) = delete;

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& c : calls_) out.push_back(c.op);
    return out;
  }
  void clear() { calls_.clear(); }

  // Open brackets: begin-playback-transition and prepare-track-change calls minus their finishes.
  int open_transitions() const {
    // A call counts as soon as it is logged, even if it failed or is still held. A
    // begin-playback-transition and a prepare-track-change give 2, and one finish-track-change
    // brings that to 1. After a clear between an opening and its finish, the finish alone gives
    // -1.
    return count("begin-playback-transition") + count("prepare-track-change") - count("finish-playback-transition") -
           count("finish-track-change");
  }
  int open_track_changes() const { return count("prepare-track-change") - count("finish-track-change"); }
  int count(const std::string& op) const {
    int n = 0;
    for (const auto& c : calls_) n += c.op == op;
    return n;
  }

  // Settles every held call of `op`, oldest first, as their operation would have.
  void release(const std::string& op) {
    // The queue is taken out before anything is settled, because settling may run code that makes
    // new held calls, and these would grow the vector being walked. Such a new call stays pending
    // until the next release.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& p : pending) {
      if (p.first == op)
        p.second();
      else
        pending_.push_back(std::move(p));
    }
  }

 private:
  struct Impl final : app::audio::playback::PlaybackControl {
    explicit Impl(FakePlayback* o) : owner(o) {}
    FakePlayback* owner;

    // Logged with a default Value as arguments, where the other calls without arguments log an
    // empty vector.
    void begin_playback_transition() override { owner->record("begin-playback-transition", {}); }
    async::Future<void> finish_playback_transition(bool wait) override {
      return owner->answer_void("finish-playback-transition", Value::vector({wait}));
    }
    async::Future<void> prepare_track_change(bool location_transition) override {
      // record throws from the call itself when this name is in failing, and it does not look at
      // held, so a returned future is already complete.
      owner->record("prepare-track-change", Value::vector({location_transition}));
      return async::Future<void>::ready();
    }
    async::Future<void> finish_track_change() override {
      return owner->answer_void("finish-track-change", Value::vector());
    }
    async::Future<Value> recover_completed_song(bool ignore_pause, bool force) override {
      // The answer is copied when the call is made; changing recover_result while the call is held
      // does not alter what release delivers.
      return owner->answer("recover-completed-song", Value::vector({ignore_pause, force}), owner->recover_result);
    }
    Value loaded_song_asset_id() override { return owner->loaded_song; }
    async::Future<std::int64_t> current_song_position_ms() override {
      owner->record("current-song-position-ms", Value::vector());
      return async::Future<std::int64_t>::ready(owner->position_ms);
    }
    bool song_playback_completed() override { return owner->completed; }
    async::Future<void> prepare_pause() override { return owner->answer_void("prepare-pause", Value::vector()); }
    async::Future<Value> replay_loaded_song() override {
      return owner->answer("replay-loaded-song", Value::vector(), owner->replay_result);
    }
    async::Future<Value> set_runtime_channel_volume(Value channel, double volume) override {
      return owner->answer("set-runtime-channel-volume", Value::vector({channel, volume}), volume_ok(channel, volume));
    }
    async::Future<Value> fade_runtime_channel_volume(Value channel, double volume) override {
      return owner->answer("fade-runtime-channel-volume", Value::vector({channel, volume}), volume_ok(channel, volume));
    }
    async::Future<Value> teardown() override {
      return owner->answer("teardown", Value::vector(), Value::map({{"success"_kw, true}}));
    }
    double set_volume_target(Value channel, double volume) override {
      // The channel is checked before logging, so a channel that check_channel rejects by throwing
      // leaves no entry.
      app::audio::channels::check_channel(channel);
      owner->record("set-volume-target", Value::vector({channel, volume}));
      // The log keeps the volume as given while the caller gets it clamped to 0..1: 1.5 is logged
      // as 1.5 and returned as 1.0.
      return volume < 0.0 ? 0.0 : volume > 1.0 ? 1.0 : volume;
    }
    Value set_runtime_output_volume(Value channel, Value volume) override {
      app::audio::channels::check_channel(channel);
      owner->record("set-runtime-output-volume", Value::vector({channel, volume}));
      return volume;
    }

    // Echoes the requested volume unclamped, unlike set_volume_target.
    static Value volume_ok(const Value& channel, double volume) {
      return Value::map({{"success"_kw, true}, {"channel"_kw, channel}, {"volume"_kw, volume}});
    }
  };

  void record(const std::string& op, Value args) {
    calls_.push_back(Call{op, std::move(args)});
    // Comes after the push, so a failing call still shows up in calls().
    if (failing.count(op)) throw Error(op + " failed");
  }

  async::Future<Value> answer(const std::string& op, Value args, Value result) {
    calls_.push_back(Call{op, std::move(args)});
    async::Completer<Value> done;
    auto future = done.future();
    // Read at call time and captured below, so editing failing later does not change the outcome
    // of a call already held.
    bool fail = failing.count(op) > 0;
    auto settle = [done, result, op, fail]() mutable {
      if (fail)
        done.complete_error(std::make_exception_ptr(Error(op + " failed")));
      else
        done.complete(result);
    };
    // Taking a name out of held does not settle calls already queued; they still need release.
    if (held.count(op))
      pending_.emplace_back(op, std::move(settle));
    else
      settle();
    return future;
  }

  async::Future<void> answer_void(const std::string& op, Value args) {
    calls_.push_back(Call{op, std::move(args)});
    async::Completer<void> done;
    auto future = done.future();
    bool fail = failing.count(op) > 0;
    auto settle = [done, op, fail]() mutable {
      if (fail)
        done.complete_error(std::make_exception_ptr(Error(op + " failed")));
      else
        done.complete();
    };
    if (held.count(op))
      pending_.emplace_back(op, std::move(settle));
    else
      settle();
    return future;
  }

  std::vector<Call> calls_;
  std::vector<std::pair<std::string, std::function<void()>>> pending_;
  std::shared_ptr<Impl> impl_;
  // Declared after impl_ because its initialiser uses it. Members go in reverse order, so the slot
  // is restored before the fake drops its reference to the control.
  SlotScope<std::shared_ptr<app::audio::playback::PlaybackControl>> scope_;
};

}  // namespace zorva::testing
