// The load-test panel's texts: every formatter with its figures present, half-way, missing and
// of the wrong kind.
#include "ui/views/asr_load_test_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/edn.h"

namespace zorva::ui::views::asr_load_test {
namespace asr_load_test_format_test {

Value m(const char* edn) { return edn::read(edn); }
// Held as a std::string so that expected texts can be built from it with +.
const std::string kM = kMissing;

TEST(LoadTestFormat, MillisecondsAndLatencies) {
  // Ties round away from zero on both sides: 12.5 gives 13 and -12.5 gives -13. A number held as
  // text and NaN count as missing.
  const std::vector<std::pair<Value, std::string>> ms = {{12.5, "13 ms"}, {-12.5, "-13 ms"}, {400, "400 ms"},
                                                         {"12", kM},      {Value(), kM},     {std::nan(""), kM}};
  for (const auto& [v, text] : ms) EXPECT_EQ(ms_label(v), text) << edn::print(v);

  EXPECT_EQ(latency_label(m("{:p50 100.4 :p95 250.6 :count 3}")), "100 ms / 251 ms  (n=3)");
  // The count decides whether there is a latency at all. With 0 or no count the figures are
  // ignored, even though both are present.
  EXPECT_EQ(latency_label(m("{:p50 100.4 :p95 250.6 :count 0}")), kM);
  EXPECT_EQ(latency_label(m("{:p50 100.4 :p95 250.6}")), kM);
  // With a positive count each figure stands alone: the text "fast" and the absent p95 both turn
  // into the missing mark, and the count is still shown.
  EXPECT_EQ(latency_label(m("{:p50 \"fast\" :count 2}")), kM + " / " + kM + "  (n=2)");
  EXPECT_EQ(latency_label(Value()), kM);
}

TEST(LoadTestFormat, ResourcesAndMemory) {
  EXPECT_EQ(percent_label(m("{:p50 44.5 :p95 80.2 :max 97.0}")), "45% / 80% / 97%");
  // Without p50 the whole label is missing, even though the other two figures are there.
  EXPECT_EQ(percent_label(m("{:p95 80.2 :max 97.0}")), kM);
  EXPECT_EQ(cores_label(m("{:p50 2.25 :p95 5.1 :max 7.96}"), 16), "2.3 / 5.1 / 8.0 of 16 cores");
  // An unknown core count drops only the "of 16 cores" ending.
  EXPECT_EQ(cores_label(m("{:p50 2.25 :p95 5.1 :max 7.96}"), Value()), "2.3 / 5.1 / 8.0");
  // 12.35 is stored just below the tie, so it rounds down to 12.3, while 2.25 above is stored
  // exactly and goes up to 2.3.
  EXPECT_EQ(cores_label(m("{:p50 12.35 :p95 1 :max 2}"), Value()), "12.3 / 1.0 / 2.0");
  EXPECT_EQ(cores_label(m("{:p50 nil}"), 16), kM);
  EXPECT_EQ(gpu_memory_label(m("{:gpu-memory-used-mib 10239.6 :gpu-memory-total-mib 24576}")),
            "10240 of 24576 MiB peak");
  EXPECT_EQ(gpu_memory_label(m("{:gpu-memory-used-mib 10239.6}")), "10240 MiB peak");
  // A total without a used figure says nothing about usage, so the label is missing.
  EXPECT_EQ(gpu_memory_label(m("{:gpu-memory-total-mib 24576}")), kM);
  EXPECT_EQ(usage_summary_label(m("{:gpu-utilization-percent {:p95 80.4} :cpu-cores-used {:p95 5.06} :cpu-count 16}")),
            "GPU p95 80%, CPU p95 5.1/16 cores");
  // The two halves are independent: a missing GPU figure leaves the CPU half as it is, and without
  // a core count the unit follows directly.
  EXPECT_EQ(usage_summary_label(m("{:cpu-cores-used {:p95 5.06}}")), "GPU p95 " + kM + ", CPU p95 5.1 cores");
  EXPECT_EQ(usage_summary_label(Value()), "GPU p95 " + kM + ", CPU p95 " + kM);
}

TEST(LoadTestFormat, DurationsKeywordsTimingAndSettings) {
  // Part seconds are cut, not rounded: 61999 ms is 1m 1s. Minutes are not carried into hours, so
  // 3600000 ms reads 60m 0s, and a non-number counts as zero.
  const std::vector<std::pair<Value, std::string>> durations = {
      {Value(), "0m 0s"},  {999, "0m 0s"},      {61999, "1m 1s"},    {125000, "2m 5s"},
      {3600000, "60m 0s"}, {300000.9, "5m 0s"}, {"300000", "0m 0s"}, {-61999, "-1m 59s"}};
  for (const auto& [v, text] : durations) EXPECT_EQ(duration_label(v), text) << edn::print(v);

  // The namespace of a keyword is dropped, and a plain string passes through unchanged.
  EXPECT_EQ(keyword_label(Value::keyword("asr", "max-duration")), "max-duration");
  EXPECT_EQ(keyword_label("by hand"), "by hand");
  EXPECT_EQ(keyword_label(Value()), kM);

  // Requested counts the copies beside the speaker, so 0 or nothing means one speaker, and this is
  // decided before the staggered flag is looked at.
  EXPECT_EQ(stagger_label(m("{:requested 0 :staggered? true :stagger-step-ms 250}")), "single speaker");
  EXPECT_EQ(stagger_label(m("{:staggered? true}")), "single speaker");
  EXPECT_EQ(stagger_label(m("{:requested 3 :staggered? false :stagger-step-ms 250}")), "copies in sync with you");
  EXPECT_EQ(stagger_label(m("{:requested 3 :staggered? true :stagger-step-ms 250}")), "staggered every 250 ms");

  // A beam size of 0 is shown as "?", not as a figure.
  EXPECT_EQ(settings_label(m("{:whisper-num-workers 2 :whisper-beam-size 0 :partial-inference-chunk-ms 1000"
                             " :grpc-max-workers 8}")),
            "2 Whisper workers \u00b7 beam ? \u00b7 1000 ms partials \u00b7 8 gRPC threads");
  EXPECT_EQ(settings_label(m("{:whisper-num-workers 2 :whisper-beam-size 5}")),
            "2 Whisper workers \u00b7 beam 5 \u00b7  ms partials \u00b7  gRPC threads");
  // The worker count decides whether settings were reported. Without it the other figures are
  // ignored and the fixed text is shown.
  EXPECT_EQ(settings_label(m("{:whisper-beam-size 5 :grpc-max-workers 8}")),
            "unknown (worker predates settings reporting)");
}

}  // namespace asr_load_test_format_test
}  // namespace zorva::ui::views::asr_load_test
