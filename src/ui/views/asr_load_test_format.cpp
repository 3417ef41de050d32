/*
 * Turns the figures of a load-test status into the strings the panel shows. Values are read from
 * maps through get, which folds a missing key, a false value and a non-map into nil, so nested
 * lookups need no checks of their own. Numbers then pass through state::rounded or
 * state::one_decimal, and an empty result there selects the missing mark. The functions share no
 * state and can be called in any order.
 */
#include "ui/views/asr_load_test_format.h"

#include <cmath>

#include "app/action/asr_load_test.h"
#include "core/edn.h"

namespace zorva::ui::views::asr_load_test {

namespace state = app::state::asr_load_test;

// Absent: missing or false.
Value get(const Value& m, const char* key) {
  // A non-map gives nil instead of failing, which is what lets usage_summary_label nest one get in
  // another.
  const Value v = m.is_map() ? m.get(Value::keyword(key)) : Value();
  return v == Value(false) ? Value() : v;
}

namespace {

std::string rounded_or_missing(const Value& v) {
  const auto r = state::rounded(v);
  return r ? std::to_string(*r) : kMissing;
}

std::string tenths_or_missing(const Value& v) {
  const auto r = state::one_decimal(v);
  return r ? *r : kMissing;
}

bool above_zero(const Value& v) { return v.is_number() && v.as_number() > 0; }

}  // namespace

std::string plain(const Value& v) {
  if (v.is_nil()) return "";
  // The name alone is written, so a keyword appears without its leading colon.
  if (v.is_keyword()) return std::string(v.name());
  return to_text(v);
}

std::string ms_label(const Value& v) {
  const auto r = state::rounded(v);
  return r ? std::to_string(*r) + " ms" : kMissing;
}

std::string latency_label(const Value& summary) {
  const Value count = get(summary, "count");
  // A count of zero, or one that is not a number, hides the percentiles even when the summary
  // holds them.
  if (!above_zero(count)) return kMissing;
  return ms_label(get(summary, "p50")) + " / " + ms_label(get(summary, "p95")) + "  (n=" + plain(count) + ")";
}

std::string percent_label(const Value& summary) {
  // Only p50 decides whether the line appears; p95 and max fall back one by one.
  if (!state::rounded(get(summary, "p50"))) return kMissing;
  return rounded_or_missing(get(summary, "p50")) + "% / " + rounded_or_missing(get(summary, "p95")) + "% / " +
         rounded_or_missing(get(summary, "max")) + "%";
}

std::string cores_label(const Value& summary, const Value& cpu_count) {
  if (!state::one_decimal(get(summary, "p50"))) return kMissing;
  std::string out = tenths_or_missing(get(summary, "p50")) + " / " + tenths_or_missing(get(summary, "p95")) + " / " +
                    tenths_or_missing(get(summary, "max"));
  // The count arrives as an argument and may not have passed through get, so false is ruled out
  // here as well as nil.
  if (!cpu_count.is_nil() && cpu_count != Value(false)) out += " of " + plain(cpu_count) + " cores";
  return out;
}

std::string gpu_memory_label(const Value& usage) {
  const auto used = state::rounded(get(usage, "gpu-memory-used-mib"));
  if (!used) return kMissing;
  std::string out = std::to_string(*used);
  if (const auto total = state::rounded(get(usage, "gpu-memory-total-mib"))) out += " of " + std::to_string(*total);
  return out + " MiB peak";
}

std::string duration_label(const Value& ms) {
  // Stays 0 for anything but a usable number, which then reads "0m 0s".
  std::int64_t whole_ms = 0;
  if (ms.is_int()) {
    whole_ms = ms.as_int();
  } else if (ms.is_double() && std::isfinite(ms.as_double()) && std::fabs(ms.as_double()) < 9.2e18) {
    // The bound of 9.2e18 lies just below the int64 limit of about 9.223e18, so this cast cannot
    // overflow.
    whole_ms = static_cast<std::int64_t>(ms.as_double());  // toward zero
  }
  const std::int64_t seconds = whole_ms / 1000;
  const std::int64_t minutes = seconds / 60;
  // In C++ % takes the sign of the dividend; adding 60 keeps the result within 0 to 59. For 125500
  // ms, seconds is 125, minutes 2 and rest 5, giving "2m 5s".
  const std::int64_t rest = ((seconds % 60) + 60) % 60;
  return std::to_string(minutes) + "m " + std::to_string(rest) + "s";
}

std::string keyword_label(const Value& v) {
  if (v.is_nil() || v == Value(false)) return kMissing;
  return plain(v);
}

std::string stagger_label(const Value& status) {
  if (!above_zero(get(status, "requested"))) return "single speaker";
  // Because get turns false into nil, this covers both a missing flag and one that is off.
  if (get(status, "staggered?").is_nil()) return "copies in sync with you";
  return "staggered every " + plain(get(status, "stagger-step-ms")) + " ms";
}

std::string settings_label(const Value& settings) {
  const Value workers = get(settings, "whisper-num-workers");
  // The worker count alone decides whether the settings count as reported.
  if (workers.is_nil()) return "unknown (worker predates settings reporting)";
  const Value beam = get(settings, "whisper-beam-size");
  return plain(workers) + " Whisper workers" + kDot + "beam " + (above_zero(beam) ? plain(beam) : "?") + kDot +
         plain(get(settings, "partial-inference-chunk-ms")) + " ms partials" + kDot +
         plain(get(settings, "grpc-max-workers")) + " gRPC threads";
}

std::string usage_summary_label(const Value& usage) {
  const auto gpu = state::rounded(get(get(usage, "gpu-utilization-percent"), "p95"));
  const auto cpu = state::one_decimal(get(get(usage, "cpu-cores-used"), "p95"));
  std::string out = "GPU p95 " + (gpu ? std::to_string(*gpu) + "%" : std::string(kMissing)) + ", CPU p95 ";
  // Without a CPU figure the line ends here, leaving out the core count and the unit.
  if (!cpu) return out + kMissing;
  out += *cpu;
  const Value count = get(usage, "cpu-count");
  if (!count.is_nil()) out += "/" + plain(count);
  return out + " cores";
}

}  // namespace zorva::ui::views::asr_load_test
