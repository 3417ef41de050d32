/*
 * Pins how ASR provider names, fallback reasons, connection errors and shutdown reports are
 * reduced to a small set of known values. The tests share no fixture or state, so they can run in
 * any order. Most feed in a raw Value and compare the whole result, which means an extra or
 * missing key fails as surely as a wrong one. Reasons and recovery belong together: a reason such
 * as :slow-finalization folds to :performance, and the same reason also influences which provider
 * takes over.
 */
#include "app/data/data_structures/asr_lifecycle.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/value_printing.h"

namespace zorva::data_structures::asr_lifecycle {
namespace asr_lifecycle_test {

TEST(AsrLifecycle, Providers) {
  EXPECT_EQ(providers(), Value::set({"local"_kw, "soniox"_kw, "custom"_kw}));
  EXPECT_TRUE(is_hosted_provider("soniox"_kw));
  EXPECT_TRUE(is_hosted_provider("custom"_kw));
  EXPECT_FALSE(is_hosted_provider("local"_kw));
  // Providers are keywords; the same name as a string isn't recognized.
  EXPECT_FALSE(is_hosted_provider("soniox"));
}

TEST(AsrLifecycle, FallbackReasonsFold) {
  // The first five rows are the folded reasons themselves, which map to themselves, so folding
  // twice gives the same as folding once. The rest are more specific reasons: :no-ready-worker
  // becomes :capacity, for example. Matching is on the exact keyword, so the string "capacity",
  // the namespaced :other/capacity, an unknown keyword and nil all give nil.
  const std::vector<std::pair<Value, Value>> cases = {
      {"deployment"_kw, "deployment"_kw},
      {"worker-loss"_kw, "worker-loss"_kw},
      {"capacity"_kw, "capacity"_kw},
      {"transport"_kw, "transport"_kw},
      {"performance"_kw, "performance"_kw},
      {"latency-pressure"_kw, "performance"_kw},
      {"slow-finalization"_kw, "performance"_kw},
      {"performance-reset"_kw, "performance"_kw},
      {"worker-capacity"_kw, "capacity"_kw},
      {"replacement-unavailable"_kw, "capacity"_kw},
      {"provider-capacity"_kw, "capacity"_kw},
      {"capacity-exhausted"_kw, "capacity"_kw},
      {"no-ready-worker"_kw, "capacity"_kw},
      {"worker-unhealthy"_kw, "worker-loss"_kw},
      {"worker-disappeared"_kw, "worker-loss"_kw},
      {"worker-failed"_kw, "worker-loss"_kw},
      {"replacement-deployment"_kw, "deployment"_kw},
      {"deploy"_kw, "deployment"_kw},
      {"upstream-unavailable"_kw, "transport"_kw},
      {"provider-transport-failure"_kw, "transport"_kw},
      {"connection-failed"_kw, "transport"_kw},
      {"provider-start-failed"_kw, "transport"_kw},
      {"transport-failure"_kw, "transport"_kw},
      {"provider-runtime-failure"_kw, "transport"_kw},
      {"capacity", Value()},
      {"other/capacity"_kw, Value()},
      {"unknown"_kw, Value()},
      {Value(), Value()},
  };
  for (const auto& [reason, folded] : cases) EXPECT_EQ(normalize_fallback_reason(reason), folded) << to_edn(reason);
}

TEST(AsrLifecycle, RecoveryProvider) {
  // The expectations for recovery_provider hold only while the custom provider is disabled.
  // Enabling it stops this test from compiling, a signal that the two lines below need new values.
  static_assert(!kCustomProviderEnabled);
  EXPECT_EQ(recovery_provider(Value()), "soniox"_kw);
  EXPECT_EQ(recovery_provider("worker-failed"_kw), "soniox"_kw);
  // recovery_provider_for takes the switch as an argument, so both settings can be tested in one
  // build. With it on, no reason at all or a lost worker leads to :custom.
  EXPECT_EQ(recovery_provider_for(Value(), true), "custom"_kw);
  EXPECT_EQ(recovery_provider_for("worker-failed"_kw, true), "custom"_kw);
  // A performance problem goes to :soniox even when the custom provider is enabled, so the reason
  // can overrule the switch.
  EXPECT_EQ(recovery_provider_for("slow-finalization"_kw, true), "soniox"_kw);
  EXPECT_EQ(recovery_provider_for("slow-finalization"_kw, false), "soniox"_kw);
}

TEST(AsrLifecycle, ConnectionFailures) {
  // The results carry these fixed messages; the text of the incoming error is used for matching
  // and doesn't reach the result.
  const Value backend = Value::map({{"kind"_kw, "backend"_kw}, {"message"_kw, kBackendConnectionMessage}});
  const Value speech = Value::map({{"kind"_kw, "speech"_kw}, {"message"_kw, kSpeechConnectionMessage}});
  // Three rules apply in order: an explicit kind, then the message, then the code.
  // :asr-stream-closed alone means backend, but with "No active ASR stream" beside it the result
  // is speech. A kind is found at the top level or under :details. When :code is nil, :error-key
  // is used instead. Known messages also match inside longer text, as in the row ending in (503).
  // An error that fits no rule gives nil, as do an empty map and nil.
  const std::vector<std::pair<Value, Value>> cases = {
      // The message rule comes before the code rule.
      {Value::map({{"code"_kw, "asr-stream-closed"_kw}, {"message"_kw, "No active ASR stream"}}), speech},
      {Value::map({{"code"_kw, "asr-stream-closed"_kw}}), backend},
      {Value::map({{"error-key"_kw, "websocket-connect-failed"_kw}}), backend},
      {Value::map({{"code"_kw, "asr-stream-send-failed"_kw}}), backend},
      {Value::map({{"code"_kw, "asr-stream-connection-failed"_kw}}), backend},
      {Value::map({{"code"_kw, "upstream-unavailable"_kw}}), speech},
      {Value::map({{"code"_kw, Value()}, {"error-key"_kw, "upstream-unavailable"_kw}}), speech},
      {Value::map({{"message"_kw, "x: Failed to connect to the ASR provider (503)"}}), speech},
      {Value::map({{"message"_kw, "Custom ASR provider is not ready"}}), speech},
      {Value::map({{"message"_kw, kSpeechConnectionMessage}}), speech},
      {Value::map({{"message"_kw, "no active asr stream"}}), Value()},  // case-sensitive
      // A kind wins over code and message; another kind is ignored.
      {Value::map({{"details"_kw, Value::map({{"connection-failure"_kw, "backend"_kw}})},
                   {"code"_kw, "upstream-unavailable"_kw}}),
       backend},
      {Value::map({{"connection-failure"_kw, "speech"_kw}, {"code"_kw, "asr-stream-closed"_kw}}), speech},
      {Value::map({{"connection-failure"_kw, "other"_kw}, {"code"_kw, "asr-stream-closed"_kw}}), backend},
      {Value::map({{"code"_kw, "timeout"_kw}, {"message"_kw, "took too long"}}), Value()},
      {Value::map(), Value()},
      {Value(), Value()},
  };
  for (const auto& [error, failure] : cases) EXPECT_EQ(provider_connection_failure(error), failure) << to_edn(error);
}

TEST(AsrLifecycle, ShutdownResult) {
  // The complete result when nothing was reported. Each key is present even when its value is nil,
  // and an absent report counts as a success with the fence already closed.
  const Value defaults = Value::map({
      {"success"_kw, true},
      {"discard?"_kw, false},
      {"cleanup-started?"_kw, false},
      {"fence-status"_kw, "already-closed"_kw},
      {"provider"_kw, Value()},
      {"provider-generation"_kw, Value()},
      {"stream-id"_kw, Value()},
      {"close-request-id"_kw, Value()},
      {"transport-generation"_kw, Value()},
      {"frontend-fence-status"_kw, Value()},
      {"backend-fence-status"_kw, Value()},
  });
  EXPECT_EQ(atomic_shutdown_result(Value()), defaults);
  EXPECT_EQ(atomic_shutdown_result(Value::map()), defaults);
  // Given values replace the defaults key by key, including an explicit false. Keys without a
  // default, such as :extra, are carried through.
  EXPECT_EQ(atomic_shutdown_result(Value::map({{"success"_kw, false}, {"provider"_kw, "soniox"_kw}, {"extra"_kw, 1}})),
            defaults.assoc("success"_kw, false).assoc("provider"_kw, "soniox"_kw).assoc("extra"_kw, 1));
}

}  // namespace asr_lifecycle_test
}  // namespace zorva::data_structures::asr_lifecycle
