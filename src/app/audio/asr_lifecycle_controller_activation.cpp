/*
 * Measures how long recognition results take after the audio ends, and restarts the provider when
 * too many in a row are slow. Noting a boundary stores it in the runtime under a fresh token and
 * starts a timer; if the boundary is still unclaimed when the timer fires, the limit itself goes
 * down as the latency. Partial and finalization latencies meet in one function, which judges them
 * by the snapshot's policy, dispatches the new slow count and, at the threshold, resets the
 * provider while listening. Activating a provider clears the pending boundary before it
 * dispatches.
 */
#include <algorithm>
#include <chrono>
#include <utility>

#include "app/api/auth/session.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/data/action_result.h"
#include "core/async_loop.h"

namespace zorva::app::audio::asr_lifecycle_controller {

std::int64_t detail::now() { return zorva::api::auth::session::now_ms(); }

namespace {

using detail::now;

// Reads the policy as stored in the snapshot, without merging in default_policy(), so the caller's
// fallback decides when the policy is no map or the key yields no integer.
std::int64_t policy_limit(const Value& snapshot, const Value& key, std::int64_t fallback) {
  const Value p = snapshot.get("policy"_kw);
  return p.is_map() ? detail::integer_of(p.get(key)).value_or(fallback) : fallback;
}

// A boundary's timer: records the limit as the latency when nothing claimed the boundary.
void boundary_timed_out(std::int64_t token, const Value& provider, std::int64_t limit_ms) {
  const Value rt = runtime();
  const Value boundary = rt.get("partial-boundary"_kw);
  // A newer boundary carries another token, so a timer left over from an earlier one leaves it
  // alone.
  if (!boundary.is_map() || boundary.get("token"_kw) != Value(token)) return;
  if (rt.get("consumed-partial-boundary-tokens"_kw).contains(Value(token))) return;
  if (detail::is_true(rt.get("partial-boundary-session-sync-seen?"_kw))) return;
  if (boundary.get("provider"_kw) != provider) return;
  // Cleared before recording, because note_audio_boundary sets nothing while a boundary is
  // pending.
  swap_runtime([](const Value& r) { return r.assoc("partial-boundary"_kw, Value()); });
  const Value audio_end = boundary.get("audio-end-at-ms"_kw);
  // With an audio end of 10000 and a limit of 3000 the result counts as returned at 13000, a
  // latency of 3000. An audio end that is no number is ignored by record_performance_latency.
  record_partial_latency(provider, audio_end, Value(detail::integer_or_zero(audio_end) + limit_ms));
}

// Takes the map by value because the coroutine still reads it after the co_await. The three keys
// are added even when the restart returned no map.
async::Task<Value> reset_slow_provider(Value counted) {
  const Value reset = co_await shutdown_provider_and_restart("performance-latency"_kw);
  co_return (reset.is_map() ? reset : Value::map())
      .assoc("reset-triggered?"_kw, true)
      .assoc("partial-latency-ms"_kw, counted.get("partial-latency-ms"_kw))
      .assoc("slow-partial-count"_kw, counted.get("slow-partial-count"_kw));
}

}  // namespace

// The run id and generation come from the current snapshot, so the event passes the current-run
// check; in a phase other than preparing or active it is still refused and the current snapshot
// comes back.
Value activate_provider(const Value& provider, const Value& provider_generation) {
  const Value s = snapshot();
  // A boundary noted before the activation does not measure this provider.
  swap_runtime([](const Value& rt) { return rt.assoc("partial-boundary"_kw, Value()); });
  return dispatch(Value::map({{"event-type"_kw, "provider-activated"_kw},
                              {"provider"_kw, provider},
                              {"provider-generation"_kw, provider_generation},
                              {"run-id"_kw, s.get("run-id"_kw)},
                              {"generation"_kw, s.get("generation"_kw)},
                              {"occurred-at-ms"_kw, now()}}));
}

Value note_audio_boundary(const Value& provider) { return note_audio_boundary(provider, Value(now())); }

// The first boundary wins: while one is pending, a later call changes nothing, starts no timer and
// still returns success. A nil provider returns nil at once.
Value note_audio_boundary(const Value& provider, const Value& audio_end_at_ms) {
  if (provider.is_nil()) return Value();
  const Value s = snapshot();
  const std::int64_t limit = policy_limit(s, "max-partial-latency-ms"_kw, 3000);
  std::int64_t token = 0;
  bool set = false;
  swap_runtime([&](const Value& rt) {
    // Reset inside the function so that the flag describes its last call, should it be called more
    // than once.
    set = false;
    if (!rt.get("partial-boundary"_kw).is_nil()) return rt;
    // The sequence stays in the runtime when a boundary is cleared, so tokens are not reused:
    // after 4 comes 5, whether or not boundary 4 was claimed.
    token = detail::integer_or_zero(rt.get("partial-boundary-sequence"_kw)) + 1;
    set = true;
    return rt.assoc("partial-boundary-sequence"_kw, token)
        .assoc("partial-boundary"_kw, Value::map({{"token"_kw, token},
                                                  {"provider"_kw, provider},
                                                  {"audio-end-at-ms"_kw, audio_end_at_ms},
                                                  {"run-id"_kw, s.get("run-id"_kw)},
                                                  {"generation"_kw, s.get("generation"_kw)}}))
        .assoc("partial-boundary-session-sync-seen?"_kw, false);
  });
  // Never cancelled: the timer checks its token when it fires.
  if (set)
    async::Loop::current().run_after(std::chrono::milliseconds(limit),
                                     [token, provider, limit] { boundary_timed_out(token, provider, limit); });
  return action_result::success();
}

async::Future<Value> record_partial_latency(Value provider, Value audio_end_at_ms, Value returned_at_ms) {
  return record_performance_latency(std::move(provider), "partial"_kw, std::move(audio_end_at_ms),
                                    std::move(returned_at_ms));
}

// Works back to an audio end so that the shared function can subtract again: a latency of 1200 at
// 50000 gives 48800. Without an integer latency the audio end is nil and the measurement is
// ignored.
async::Future<Value> record_finalization_latency(Value latency_ms, Value now_ms) {
  const std::int64_t at = detail::integer_or_zero(now_ms);
  const Value audio_end = detail::integer_of(latency_ms) ? Value(at - *detail::integer_of(latency_ms)) : Value();
  return record_performance_latency("local"_kw, "finalization"_kw, audio_end, Value(at));
}

// Both kinds share one slow count, and a single result within its limit sets it back to 0.
async::Future<Value> record_performance_latency(Value provider, Value kind, Value audio_end_at_ms,
                                                Value returned_at_ms) {
  const Value s = snapshot();
  const bool finalization = kind == "finalization"_kw;
  const std::int64_t limit = finalization ? policy_limit(s, "max-finalization-latency-ms"_kw, 6000)
                                          : policy_limit(s, "max-partial-latency-ms"_kw, 3000);
  const std::int64_t threshold = policy_limit(s, "max-consecutive-slow-finals"_kw, 4);
  const auto audio_end = audio_end_at_ms.is_number() ? detail::integer_of(audio_end_at_ms) : std::nullopt;
  // An audio end later than the return time gives 0, not a negative latency.
  const Value latency =
      audio_end ? Value(std::max<std::int64_t>(0, detail::integer_or_zero(returned_at_ms) - *audio_end)) : Value();
  // An ignored measurement dispatches nothing, so it neither raises nor clears the count.
  if (latency.is_nil() || s.get("phase"_kw) != "active"_kw || provider != s.get("active-provider"_kw)) {
    return async::Future<Value>::ready(
        Value::map({{"ignored?"_kw, true}, {"success"_kw, false}, {"partial-latency-ms"_kw, latency}}));
  }
  // A latency equal to the limit is not slow: with 3000, 3000 passes and 3001 counts.
  const bool slow = latency.as_int() > limit;
  const std::int64_t count = slow ? detail::integer_or_zero(s.get("slow-partial-count"_kw)) + 1 : 0;
  dispatch(current_event("partial-latency-recorded"_kw, Value::map({{"partial-returned-at-ms"_kw, returned_at_ms},
                                                                    {"latency-kind"_kw, kind},
                                                                    {"provider"_kw, provider},
                                                                    {"partial-audio-end-at-ms"_kw, audio_end_at_ms},
                                                                    {"slow-partial-count"_kw, count},
                                                                    {"partial-latency-ms"_kw, latency}})));
  const Value counted = action_result::success(
      Value::map({{"slow?"_kw, slow}, {"slow-partial-count"_kw, count}, {"partial-latency-ms"_kw, latency}}));
  // The count is dispatched even when nobody is listening, so the next slow result while listening
  // is still at or above the threshold and triggers the reset.
  if (slow && count >= threshold && is_listening_now()) return reset_slow_provider(counted);
  return async::Future<Value>::ready(counted);
}

}  // namespace zorva::app::audio::asr_lifecycle_controller
