/*
 * Holds the built-in run policy and the set of provider modes as constants, each built on first
 * use and handed out by reference to the one shared value.
 */
#include "app/audio/asr_lifecycle_controller.h"

namespace zorva::app::audio::asr_lifecycle_controller {

// Two numbers are repeated as fallbacks elsewhere: 5000 for the interval in reconnect_interval_ms
// and 4 for the slow finals in publish_local_health. Change them together, or a policy that lacks
// the key will behave differently from this one.
const Value& default_policy() {
  static const Value v =
      Value::map({
                     {"startup-deadline-ms"_kw, 120000},
                     {"first-partial-deadline-ms"_kw, 5000},
                     {"partial-gap-deadline-ms"_kw, 5000},
                     {"final-deadline-ms"_kw, 10000},
                     {"provider-stall-timeout-ms"_kw, 15000},
                     {"finalization-latency-warmup-ms"_kw, 30000},
                     {"max-finalization-latency-ms"_kw, 6000},
                     {"max-partial-latency-ms"_kw, 3000},
                     {"max-consecutive-slow-finals"_kw, 4},
                     {"max-consecutive-failures"_kw, 2},
                     {"reconnect-interval-ms"_kw, 5000},
                     {"rollout-percentage"_kw, 100},
                     {"local-attempt-enabled?"_kw, true},
                     // This build runs on :linux, which takes the desktop's branch and joins the list.
                     {"enabled-platforms"_kw,
                      Value::vector({"windows"_kw, "macos"_kw, "ios"_kw, "android"_kw, "web"_kw, "linux"_kw})},
                 })
          .make_immortal();
  return v;
}

const Value& provider_modes() {
  static const Value v = Value::set({"auto"_kw, "backend"_kw, "local"_kw, "soniox"_kw, "custom"_kw}).make_immortal();
  return v;
}

}  // namespace zorva::app::audio::asr_lifecycle_controller
