// The texts of the speech load-test panel: figures of the backend's load-test status written for
// the details and the finished-test blocks. Pure functions; every figure has a text when it is
// missing or is not a number ("–", or the rule's own text), so an older worker's status or a test
// that has just started never fails to draw.
#pragma once

#include <string>

#include "core/value.h"

namespace zorva::ui::views::asr_load_test {

// The missing-value mark and the separator between parts of a line.
inline constexpr const char* kMissing = "\u2013";
inline constexpr const char* kDot = " \u00b7 ";

// A number rounded, then " ms"; anything else "–".
// The value under the key of a map; missing or false gives nil.
Value get(const Value& m, const char* key);
std::string ms_label(const Value& v);
// A latency summary {:p50 :p95 :count}: "<p50> / <p95>  (n=<count>)" while :count is above 0, else "–".
std::string latency_label(const Value& summary);
// A resource summary {:p50 :p95 :max} as rounded percentages; "–" without a numeric :p50.
std::string percent_label(const Value& summary);
// A resource summary with one decimal each, then " of <cpu count> cores" when the count is there.
std::string cores_label(const Value& summary, const Value& cpu_count);
// The usage map's GPU memory: "<used>[ of <total>] MiB peak"; "–" without a numeric used value.
std::string gpu_memory_label(const Value& usage);
// Milliseconds (0 when absent) as "<minutes>m <seconds>s"; minutes are not carried into hours.
std::string duration_label(const Value& ms);
// A keyword's name, any other present value its text, "–" when absent.
std::string keyword_label(const Value& v);
// How the copies start: "single speaker", "copies in sync with you" or "staggered every <n> ms".
std::string stagger_label(const Value& status);
// The worker settings in one line; "unknown (worker predates settings reporting)" without a
// Whisper worker count.
std::string settings_label(const Value& runtime_settings);
// "GPU p95 <n>%, CPU p95 <n.n>/<count> cores", each missing p95 written "–".
std::string usage_summary_label(const Value& usage);
// A value written plainly: a text as itself, nil as nothing, anything else its printed form.
std::string plain(const Value& v);

}  // namespace zorva::ui::views::asr_load_test
