// Runs of the real run controller over the speech stream against the development backend, in
// fake time: a start activates the provider the reply names, a dropped socket is reopened every
// interval until the backend takes a start again, and a refused :custom start falls back to
// :soniox.
#include <chrono>
#include <string>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "core/async_value.h"
#include "core/fn.h"
#include "core/log.h"
#include "speech_test_support.h"

namespace zorva::api::channels::asr_stream::testing {
namespace {

namespace controller = app::audio::asr_lifecycle_controller;

using std::chrono::milliseconds;

// Runs the speech run controller over its real stream adapter against a development backend, with
// time moved only by the loop. script() decides how the backend answers starts, start_asr() begins
// a run from context(), and the tests then compare the controller's snapshot with the sockets and
// texts the backend recorded. A script applies to the starts that come after it, so it is set
// before the start or the drop it is meant for. The controller's state lives outside the fixture,
// which is why it is reset both before and after each test.
class SpeechRunRecoveryTest : public SpeechStreamTest {
 protected:
  void SetUp() override {
    SpeechStreamTest::SetUp();
    controller::detail::reset_for_testing();
    app::state::connection::init(app::state::db::default_conn_config());
    controller::install_stream_run_controller();
    // The stream's operations as the listening start hands them to the controller.
    controller::register_stream_adapter(Value::map(
        {{"connect!"_kw, make_fn("connect!", [](std::span<const Value> args) {
            ConnectOptions o;
            // A call without arguments gives a nil payload, so args[0] is never read from an empty
            // span.
            o.payload = args.empty() ? Value() : args[0];
            return async::future_value(connect_asr_stream(std::move(o)));
          })},
         {"close!"_kw, make_fn("close!", [](std::span<const Value> args) {
            return async::future_value(close_asr_stream(args.empty() ? Value() : args[0]));
          })}}));
    sign_in(user_);
  }
  // Goes in the reverse order of SetUp: the controller lets go of its run before the base fixture
  // takes down its own part.
  void TearDown() override {
    controller::detail::reset_for_testing();
    SpeechStreamTest::TearDown();
  }

  static Value context(const Value& requested) {
    return start_options().payload.assoc("requested-provider"_kw, requested).assoc("listening?"_kw, true);
  }
  // Counts the sockets recorded on the speech path, closed ones included: a drop does not lower
  // the number, so each reopen shows as one more.
  std::size_t sockets() { return backend().streams(devbackend::DevBackend::kAsrStreamPath).size(); }
  // Replaces the whole script, so a refused set given earlier does not carry over. The nil default
  // refuses no provider by name.
  void script(devbackend::SpeechScript::Start start, Value refused = Value()) {
    devbackend::SpeechScript s;
    s.start = start;
    s.start_data = Value::map({{"provider-generation"_kw, 4}});
    s.refused_providers = std::move(refused);
    backend().speech().set_script(s);
  }
};

TEST_F(SpeechRunRecoveryTest, AStartReplyActivatesTheProviderItNames) {
  script(devbackend::SpeechScript::Start::success);
  const Value result = await(controller::start_asr(context("soniox"_kw)));
  EXPECT_EQ(result.get("success"_kw), Value(true)) << edn::print(result);
  const Value s = controller::snapshot();
  EXPECT_EQ(s.get("phase"_kw), "active"_kw);
  EXPECT_EQ(s.get("active-provider"_kw), "soniox"_kw);
  // 4 is the generation script() puts into the start reply's data.
  EXPECT_EQ(s.get("provider-generation"_kw), Value(4));
  EXPECT_TRUE(is_asr_stream_active());
}

TEST_F(SpeechRunRecoveryTest, ADroppedSocketIsReopenedEveryIntervalUntilTheBackendTakesAStart) {
  script(devbackend::SpeechScript::Start::success);
  ASSERT_EQ(await(controller::start_asr(context("soniox"_kw))).get("success"_kw), Value(true));
  // Capturing starts after the first connection is up, so the counted lines belong to the recovery
  // alone.
  log::Capture capture;
  const auto retries = [&] { return capture.lines_starting("[ASR] Retrying speech connection.").size(); };

  // The failing script must be in place before the socket closes, or the first reopen could
  // succeed.
  script(devbackend::SpeechScript::Start::failure);
  speech_socket(0)->close();
  pump_until([&] { return controller::snapshot().get("hosted-reconnecting?"_kw) == Value(true); });
  EXPECT_EQ(controller::snapshot().get("connection-failure"_kw), "backend"_kw);

  // One retry line is logged before the first reopen. With refused = 1 there is one socket at 4999
  // ms; at 5000 ms a second opens, is refused, and the retry count reaches 2.
  for (std::size_t refused = 1; refused <= 2; ++refused) {
    SCOPED_TRACE(refused);
    loop().advance(milliseconds(4999));
    settle();
    EXPECT_EQ(sockets(), refused) << "no reopen before the interval has passed";
    loop().advance(milliseconds(1));
    // The refused start fails the run and the loop begins its next attempt.
    pump_until([&] { return retries() == refused + 1; });
    EXPECT_EQ(sockets(), refused + 1);
    EXPECT_EQ(controller::snapshot().get("hosted-reconnecting?"_kw), Value(true));
  }

  script(devbackend::SpeechScript::Start::success);
  loop().advance(milliseconds(5000));
  pump_until([&] { return !capture.lines_starting("[ASR] Speech connection restored.").empty(); });
  EXPECT_EQ(capture.lines_starting("[ASR] Speech connection restored."),
            std::vector<std::string>({"[ASR] Speech connection restored. {:provider :soniox}"}));
  // The flag is waited for separately from the log line, so the test does not depend on which of
  // the two comes first.
  pump_until([&] { return controller::snapshot().get("hosted-reconnecting?"_kw) == Value(false); });
  const Value s = controller::snapshot();
  EXPECT_TRUE(s.get("connection-failure"_kw).is_nil());
  EXPECT_EQ(s.get("phase"_kw), "active"_kw);
  EXPECT_EQ(s.get("active-provider"_kw), "soniox"_kw);
  // One original socket, two refused reopens and the accepted one make four.
  EXPECT_EQ(sockets(), 4u);
  EXPECT_TRUE(is_asr_stream_active());
}

TEST_F(SpeechRunRecoveryTest, ARefusedCustomStartFallsBackToSoniox) {
  controller::detail::custom_provider_switch() = true;
  script(devbackend::SpeechScript::Start::success, Value::set({"custom"_kw}));
  log::Capture capture;
  const Value result = await(controller::start_asr(context("backend"_kw)));
  EXPECT_EQ(result.get("success"_kw), Value(true)) << edn::print(result);
  EXPECT_EQ(get_in(result, {"provider-selection"_kw, "backend-provider"_kw}), "soniox"_kw);
  EXPECT_EQ(sockets(), 2u);
  // Collects the provider of each start message in socket order and skips other texts, which
  // proves that :custom was really asked before :soniox.
  std::vector<Value> asked;
  for (const auto& socket : backend().streams(devbackend::DevBackend::kAsrStreamPath))
    for (const Value& t : texts_of(*socket))
      if (t.get("intent-key"_kw) == "start-asr-stream"_kw) asked.push_back(t.get("asr-provider"_kw));
  EXPECT_EQ(asked, std::vector<Value>({"custom"_kw, "soniox"_kw}));
  EXPECT_EQ(capture.lines_starting("[asr-fallback]").size(), 1u);
  EXPECT_EQ(controller::snapshot().get("active-provider"_kw), "soniox"_kw);
}

}  // namespace
}  // namespace zorva::api::channels::asr_stream::testing
