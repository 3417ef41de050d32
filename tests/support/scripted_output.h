// An output channel of the playback channels that answers from a script, in fake time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/channels.h"
#include "core/async_future.h"
#include "core/async_loop.h"
#include "core/edn.h"
#include "core/error.h"

namespace zorva::testing {

// An output channel that records its calls ("set_volume 0.5"), fails the methods named in
// `failing` with "<method> broke", holds those named in `held` until released, and reports the
// playing and completed flags it is given. With `fade_lasts` a fade takes that long on the loop's
// clock, and a later fade or volume ends the one under way at once, as the mixer's ramps do.
class ScriptedOutput final : public app::audio::channels::OutputChannel {
 public:
  // Holds one entry per recorded call, in call order; failed and held calls are included because
  // recording comes before either check. Reading playing() or completed() and setting the callback
  // leave no entry.
  std::vector<std::string> calls;
  // Checked before `held`, so a method named in both fails at once. content_length() consults
  // neither set, and position_ms() only this one.
  std::set<std::string> failing;
  std::set<std::string> held;
  // Keyed by method name, so a second held call of the same method replaces the first one's entry,
  // and release() then reaches only the newer.
  std::map<std::string, async::Completer<void>> pending;
  bool is_playing = false;
  bool is_completed = false;
  // When false, play() still succeeds but `is_playing` is left as it was: an output that accepts
  // the call yet does not start.
  bool play_starts = true;
  bool playing_throws = false;
  std::optional<std::int64_t> length = 4096;
  std::int64_t position = 0;
  // Only stored here: setting `is_completed` does not invoke it, so a test that wants the callback
  // calls it itself.
  std::function<void()> on_completed;
  std::optional<async::Duration> fade_lasts;
  // The error a failing method fails with; by default Error("<method> broke").
  std::function<std::exception_ptr(const std::string& method)> failure;

  async::Future<void> load_url(zorva::audio::LoadOptions options) override { return call("load_url", options.address); }
  async::Future<void> play() override {
    // The flag changes at the call, not at completion, so a held play() already reports playing
    // before it is released.
    if (play_starts && !failing.count("play")) is_playing = true;
    return call("play", "");
  }
  async::Future<void> play_and_restore_volume(double v) override {
    is_playing = true;
    return call("play_and_restore_volume", num(v));
  }
  async::Future<void> set_paused(bool paused) override {
    // Only a pause that succeeds or is held touches the flag; set_paused(false) leaves it alone,
    // so a test sets `is_playing` itself to show a resume.
    if (paused && !failing.count("set_paused")) is_playing = false;
    return call("set_paused", paused ? "true" : "false");
  }
  async::Future<void> stop() override {
    is_playing = false;
    return call("stop", "");
  }
  async::Future<void> seek_ms(std::int64_t ms) override { return call("seek_ms", std::to_string(ms)); }
  async::Future<void> set_volume(double v) override {
    // The fade under way completes before this call is recorded, and does so even if set_volume
    // then fails.
    end_fade();
    return call("set_volume", num(v));
  }
  async::Future<void> fade_to_volume(double v) override {
    end_fade();
    // call() records the fade and applies `failing` and `held` first. Its answer stands in those
    // cases or without `fade_lasts`; otherwise it is dropped for a future that end_fade()
    // completes.
    async::Future<void> answer = call("fade_to_volume", num(v));
    if (!fade_lasts || failing.count("fade_to_volume") || held.count("fade_to_volume")) return answer;
    fade_.emplace();
    fade_timer_ = async::Timer::once(*fade_lasts, [this] { end_fade(); });
    return fade_->future();
  }
  async::Future<void> crossfade_to_url(zorva::audio::LoadOptions options) override {
    // Looping "a.ogg" at volume 0.5 is recorded as "crossfade_to_url a.ogg looping 0.5".
    return call("crossfade_to_url", options.address + (options.looping ? " looping " : " once ") + num(options.volume));
  }
  async::Future<void> handoff_to_url(zorva::audio::LoadOptions options) override {
    return call("handoff_to_url", options.address + (options.looping ? " looping " : " once ") +
                                      std::to_string(options.fade.count()) + " " +
                                      std::to_string(options.start.count()) + " " + num(options.volume));
  }
  async::Future<void> set_looping(bool looping) override { return call("set_looping", looping ? "true" : "false"); }
  async::Future<std::int64_t> position_ms() override {
    calls.push_back("position_ms");
    if (failing.count("position_ms")) return async::Future<std::int64_t>::failed(broke("position_ms"));
    return async::Future<std::int64_t>::ready(position);
  }
  bool playing() const override {
    if (playing_throws) throw Error("output gone");
    return is_playing;
  }
  bool completed() const override { return is_completed; }
  async::Future<std::optional<std::int64_t>> content_length(std::string url) override {
    calls.push_back("content_length " + url);
    return async::Future<std::optional<std::int64_t>>::ready(length);
  }
  async::Future<void> dispose() override { return call("dispose", ""); }
  void set_on_completed(std::function<void()> callback) override { on_completed = std::move(callback); }

  // Throws std::out_of_range when no call of `method` has been held.
  void release(const std::string& method) { pending.at(method).complete(); }
  void end_fade() {
    fade_timer_.cancel();
    // `fade_` is emptied before completing, so if completion runs code that starts another fade,
    // that new fade is not wiped. With no fade under way this does nothing.
    if (std::optional<async::Completer<void>> fade = std::exchange(fade_, std::nullopt)) fade->complete();
  }

 private:
  static std::string num(double v) { return edn::print(Value(v)); }
  std::exception_ptr broke(const std::string& method) const {
    return failure ? failure(method) : std::make_exception_ptr(Error(method + " broke"));
  }
  std::optional<async::Completer<void>> fade_;
  async::Timer fade_timer_;

  async::Future<void> call(const std::string& method, const std::string& args) {
    calls.push_back(args.empty() ? method : method + " " + args);
    if (failing.count(method)) return async::Future<void>::failed(broke(method));
    if (held.count(method)) {
      async::Completer<void> c;
      pending[method] = c;
      return c.future();
    }
    return async::Future<void>::ready();
  }
};

}  // namespace zorva::testing
