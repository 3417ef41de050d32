// The provider order under either switch setting, the fallback vocabulary, and the reset barrier.
#include <string>
#include <vector>

#include "asr_lifecycle_controller_fixture.h"
#include "core/async_value.h"
#include "core/log.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace {

using testing::ControllerTest;
using testing::error;

// Sets the custom provider switch for one scope.
class CustomProvider {
 public:
  explicit CustomProvider(bool on) : previous_(detail::custom_provider_switch()) {
    detail::custom_provider_switch() = on;
  }
  ~CustomProvider() { detail::custom_provider_switch() = previous_; }

 private:
  bool previous_;
};

TEST_F(ControllerTest, TheProviderOrderFollowsTheSwitch) {
  struct Case {
    bool custom;
    Value order;
    Value after_local;
    Value after_custom;
    Value recovery_for_transport;
  };
  const std::vector<Case> cases = {
      {false, Value::vector({"local"_kw, "soniox"_kw}), "soniox"_kw, Value(), "soniox"_kw},
      {true, Value::vector({"local"_kw, "custom"_kw, "soniox"_kw}), "custom"_kw, "soniox"_kw,
       "custom"_kw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.custom ? "custom on" : "custom off");
    CustomProvider scoped(c.custom);
    EXPECT_EQ(provider_order(), c.order);
    EXPECT_EQ(next_provider("local"_kw), c.after_local);
    EXPECT_EQ(next_provider("custom"_kw), c.after_custom);
    EXPECT_TRUE(next_provider("soniox"_kw).is_nil());
    EXPECT_TRUE(next_provider(Value()).is_nil());
    EXPECT_EQ(recovery_provider("transport"_kw), c.recovery_for_transport);
    EXPECT_EQ(recovery_provider("performance-reset"_kw), "soniox"_kw);
  }
  EXPECT_EQ(provider_order(), Value::vector({"local"_kw, "soniox"_kw})) << "the switch is back to its setting";
}

TEST_F(ControllerTest, FallbackDetailsAndMessages) {
  const Value diagnostics = Value::map({{"trigger"_kw, "stall"_kw}});
  struct Case {
    const char* name;
    Value options;
    Value reason;
    Value details;
    Value message;
  };
  const std::vector<Case> cases = {
      {"a closed stream",
       Value::map({{"error"_kw, error("asr-stream-closed", "ASR stream closed unexpectedly.")},
                   {"reason"_kw, "provider-runtime-failure"_kw}}),
       "provider-runtime-failure"_kw,
       Value::map({{"code"_kw, "asr-stream-closed"_kw}, {"message"_kw, "ASR stream closed unexpectedly."}}),
       "asr-stream-closed: ASR stream closed unexpectedly."},
      {"a bare reason", "performance-latency"_kw, "performance-latency"_kw, Value(), Value()},
      {"an error as text", Value::map({{"error"_kw, "Worker gone."}}), "provider-runtime-failure"_kw,
       Value::map({{"message"_kw, "Worker gone."}}), "Worker gone."},
      {"a namespaced code alone", Value::map({{"error"_kw, Value::map({{"code"_kw, "asr/stalled"_kw}})}}),
       "provider-runtime-failure"_kw, Value::map({{"code"_kw, "asr/stalled"_kw}}), "stalled"},
      {"a trigger and a text reason",
       Value::map({{"reason"_kw, "slow"}, {"diagnostics"_kw, diagnostics}}), "provider-runtime-failure"_kw,
       Value::map({{"trigger"_kw, "stall"_kw}}), Value()},
      {"a number as error", Value::map({{"error"_kw, 7}}), "provider-runtime-failure"_kw,
       Value::map({{"message"_kw, "7"}}), "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fallback_reason_keyword(c.options), c.reason);
    EXPECT_EQ(fallback_log_details(c.options), c.details);
    EXPECT_EQ(fallback_message(c.options), c.message);
  }
}

TEST_F(ControllerTest, TheFallbackLineAndTheRememberedReason) {
  log::Capture capture;
  log_asr_fallback("local"_kw, "performance-latency"_kw, Value());
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{"[asr-fallback] {:from :local, :to :soniox, :reason :performance-latency, :details nil}"});

  EXPECT_EQ(remember_fallback_reason("provider-runtime-failure"_kw).get("asr-fallback-reason"_kw), "transport"_kw);
  remember_fallback_reason("capacity"_kw);
  EXPECT_EQ(runtime().get("asr-fallback-reason"_kw), "capacity"_kw);
  // An unknown reason overwrites the remembered one.
  remember_fallback_reason("performance-latency"_kw);
  EXPECT_TRUE(runtime().get("asr-fallback-reason"_kw).is_nil());
}

TEST_F(ControllerTest, TheResetBarrierIsSharedAndReleasedByItsOwnerOnly) {
  const Value first = claim_provider_reset();
  ASSERT_TRUE(detail::is_true(first.get("owner?"_kw)));
  const Value second = claim_provider_reset();
  EXPECT_FALSE(detail::is_true(second.get("owner?"_kw)));
  EXPECT_TRUE(second.get("future"_kw).identical(first.get("future"_kw)));
  // The clean-up barrier is a different one.
  EXPECT_TRUE(detail::is_true(claim_cleanup_barrier().get("owner?"_kw)));

  call_fn(first.get("completer"_kw), {"done"_kw});
  call_fn(first.get("completer"_kw), {"again"_kw});
  EXPECT_EQ(async::as_future(second.get("future"_kw))->get(), "done"_kw);

  clear_provider_reset("someone-else"_kw);
  EXPECT_TRUE(runtime().get("provider-reset-barrier"_kw).identical(first.get("future"_kw)));
  EXPECT_TRUE(clear_provider_reset(first.get("future"_kw)).is_nil());
  EXPECT_TRUE(runtime().get("provider-reset-barrier"_kw).is_nil());
  EXPECT_TRUE(detail::is_true(claim_provider_reset().get("owner?"_kw)));
}

}  // namespace
}  // namespace zorva::app::audio::asr_lifecycle_controller
