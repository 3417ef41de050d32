#include <optional>
#include <utility>

#include "app/api/auth/session.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/audio/local_asr_manager.h"
#include "app/audio/local_asr_manager_intake.h"
#include "app/audio/wake_up_vad.h"
#include "app/data/action_result.h"
#include "core/async_loop.h"
#include "core/best_effort.h"
#include "core/fn.h"
#include "core/time.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace {

Value dropped(const Value& reason) {
  return action_result::success(Value::map({{"dropped?"_kw, true}, {"reason"_kw, reason}}));
}

Value route_of(const Value& snapshot) {
  const Value provider = snapshot.get("active-provider"_kw);
  if (provider == "local"_kw) return "local"_kw;
  if (is_hosted_provider(provider)) return "hosted"_kw;
  return "drop"_kw;
}

std::size_t byte_count(const Value& bytes) { return bytes.is_bytes() ? bytes.as_bytes().size() : 0; }

// A level that is absent counts as speech; one that is not a number does not.
bool is_speech(const Value& level) {
  if (level.is_nil()) return true;
  return level.is_number() && level.as_number() >= kSpeechLevelThreshold;
}

// The detector's step for one block. Returns its answer extended with the speech state it moved
// to, or nil when no detector is registered.
async::Task<Value> wake_step(Value wrapper) {
  const Value vad = wake_vad();
  if (vad.is_nil()) co_return Value();
  const bool before = detail::is_true(snapshot().get("wake-vad-speech-active?"_kw));
  Value answer = co_await wake_up_vad::submit_audio(vad, wrapper);
  const Value state = wake_up_vad::state(vad);
  const bool after = detail::is_true(state.get("speech-active?"_kw));
  const Value probability = state.get("last-speech-probability"_kw);
  // The detector numbers every block it takes: this one is the last number it gave.
  const std::int64_t next = detail::integer_or_zero(state.get("next-sequence"_kw));
  const Value sequence = next > 0 ? Value(next - 1) : Value();
  if (before != after) {
    handle_wake_event(vad, Value::map({{"event-type"_kw, "wake-vad-state-changed"_kw},
                                       {"speech-active?"_kw, after},
                                       {"speech-probability"_kw, probability}}));
  }
  if (answer.get("success"_kw) == Value(false) && disable_wake_vad_for_run(vad)) {
    // Only the block that removed the detector stops it and restarts the run.
    try {
      co_await wake_up_vad::stop(vad);
    } catch (...) {
      best_effort::gave_up("stopping the failed wake detector", "the run restarts without it",
                           std::current_exception());
    }
    const Value fallback = co_await restart_without_wake_vad();
    answer = std::move(answer).assoc("wake-vad-disabled?"_kw, true).assoc("fallback-result"_kw, fallback);
  }
  co_return std::move(answer)
      .assoc("activity-state-changed?"_kw, before != after)
      .assoc("speech-active?"_kw, after)
      .assoc("speech-probability"_kw, probability)
      .assoc("logical-audio-sequence"_kw, sequence);
}

async::Task<Value> send_audio(Value send, Value wrapper) {
  const Value answer = call_fn(send, {wrapper});
  co_return co_await detail::awaited(answer);
}

// The routed block's answer; a successful one that is speech marks an audio boundary.
Value noting_boundary(Value result, const Value& provider, bool speech) {
  if (detail::is_true(result.get("success"_kw)) && speech) note_audio_boundary(provider);
  return result;
}

async::Task<Value> route_hosted(Value send, Value wrapper, Value wake, std::size_t bytes) {
  const bool gated = is_soniox_vad_gated();
  const Value hint = wake.is_map() ? wake.get("wake-hint"_kw) : Value();
  const Value probability = wake.is_map() ? wake.get("speech-probability"_kw) : Value();
  const Value accepted_bytes(static_cast<std::int64_t>(bytes));

  if (!gated) {
    if (!hint.is_nil()) {
      const Value sent = co_await send_wake_hint(hint);
      // The block went out inside the hint.
      if (detail::is_true(sent.get("success"_kw)) && !sent.get("ignored?"_kw).truthy())
        co_return sent.assoc("accepted-bytes"_kw, accepted_bytes);
    }
    co_return co_await send_audio(send, wrapper);
  }
  if (!hint.is_nil()) {
    // Not awaited: the block's answer does not wait for the hint. A failure of the send reaches
    // the loop's boundary when its last handle goes.
    send_wake_hint(hint.assoc("speech-active?"_kw, true).assoc("speech-probability"_kw, probability));
    co_return action_result::success(Value::map({{"accepted-bytes"_kw, accepted_bytes}, {"buffering?"_kw, true}}));
  }
  if (detail::is_true(wake.get("speech-active?"_kw))) co_return co_await send_audio(send, wrapper);
  if (detail::is_true(wake.get("activity-state-changed?"_kw))) {
    // Speech has just ended. The block's number gives the hint its id, as a wake hint's does.
    send_wake_hint(Value::map({{"speech-probability"_kw, probability},
                               {"speech-active?"_kw, false},
                               {"activity-only?"_kw, true},
                               {"logical-audio-sequence"_kw, wake.get("logical-audio-sequence"_kw)}}));
  }
  co_return dropped("frontend-vad-silence"_kw);
}

async::Task<Value> submit_pcm_impl(Value frame) {
  const bool is_map = frame.is_map();
  const Value bytes = is_map ? frame.get("audio-bytes"_kw) : frame;
  const Value level = is_map ? frame.get("speech-level"_kw) : Value();
  if (!is_listening_now()) {
    co_return action_result::failure("not-listening"_kw, "Audio chunk dropped because listening is off.",
                                     Value::map({{"dropped?"_kw, true}}));
  }
  const Value manager = local_manager();
  // This snapshot decides the route and the connection test for the whole call, even when the
  // detector's failure restarts the run meanwhile.
  const Value s = snapshot();
  const bool speech = is_speech(level);
  const Value route = route_of(s);
  const std::size_t count = byte_count(bytes);
  const Value wrapper =
      pcm_wrapper(bytes, is_map ? frame.get("pcm-chunk"_kw) : Value(), zorva::api::auth::session::now_ms(),
                  Value(Instant{async::Loop::current().clock().wall_now().time_since_epoch().count()}));

  const Value provider = s.get("active-provider"_kw);
  if (route == "local"_kw) {
    // The recogniser does not wait for the detector's verdict: both workers get the block at
    // once, so their answers come back together instead of one after the other.
    auto* m = manager.object_if<local_asr_manager::Manager>();
    std::optional<async::Future<Value>> submitted;
    if (m != nullptr) {
      m->retain();
      submitted = local_asr_manager::submit_audio(local_asr_manager::ManagerRef::adopt(m), wrapper);
    }
    co_await wake_step(wrapper);
    if (!submitted) {
      co_return action_result::failure("local-asr-manager-missing"_kw, "Local ASR manager is unavailable.",
                                       Value::map({{"dropped?"_kw, true}}));
    }
    co_return noting_boundary(co_await *submitted, provider, speech);
  }

  const Value wake = co_await wake_step(wrapper);

  if (route == "drop"_kw) co_return dropped("asr-provider-not-active"_kw);

  if (s.get("connection-failure"_kw).truthy()) co_return dropped("connection-failure"_kw);
  const Value send = stream_operation("send-audio!"_kw);
  if (send.is_nil()) {
    co_return action_result::failure("asr-stream-adapter-missing"_kw, "ASR stream adapter is unavailable.",
                                     Value::map({{"dropped?"_kw, true}}));
  }
  Value routed = co_await route_hosted(send, wrapper, wake, count);
  co_return noting_boundary(std::move(routed), provider, speech);
}

}  // namespace

Value pcm_wrapper(const Value& bytes, const Value& pcm_chunk, std::int64_t now_ms, const Value& captured_at) {
  const std::int64_t duration = static_cast<std::int64_t>(byte_count(bytes) / 32);
  return Value::map({{"duration-ms"_kw, duration},
                     {"audio-end-at-ms"_kw, now_ms + duration},
                     {"pcm-chunk"_kw, pcm_chunk},
                     {"captured-at"_kw, captured_at},
                     {"audio-bytes"_kw, bytes}});
}

async::Future<Value> submit_pcm(Value frame) { return submit_pcm_impl(std::move(frame)); }

}  // namespace zorva::app::audio::asr_lifecycle_controller
