// Spans asr_stream.cpp and app/audio/asr_lifecycle_controller.cpp.
// The speech stream with the real run controller installed, against the development backend: the
// run snapshot follows the stream's transport generations, the stops of a run close the stream
// once, and whole runs start, recover and fall back over it.
#include <chrono>
#include <string>
#include <vector>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "asr_stream_test_support.h"
#include "core/async_value.h"
#include "core/fn.h"
#include "core/log.h"

namespace zorva::api::channels::asr_stream::testing {
namespace asr_stream_run_controller_test {

namespace controller = app::audio::asr_lifecycle_controller;

using std::chrono::milliseconds;

// Puts the real run controller behind the stream fixture, so events the stream reports land in a
// snapshot the tests can read. Some tests plant a run with run_in and connect the stream directly,
// while those on the derived fixture register connect and close operations and drive whole runs
// through start_asr and stop_asr. What went over the wire is read from the backend's sockets. The
// controller's state lives outside the fixture, so it is reset both before and after a test.
class SpeechRunControllerTest : public SpeechStreamTest {
 protected:
  // Installing the controller comes last, after the base set-up and the reset, so that neither can
  // undo it.
  void SetUp() override {
    SpeechStreamTest::SetUp();
    controller::detail::reset_for_testing();
    app::state::connection::init(app::state::db::default_conn_config());
    controller::install_stream_run_controller();
  }
  // Runs in the reverse order of SetUp: the controller is reset while the base fixture is still
  // standing.
  void TearDown() override {
    controller::detail::reset_for_testing();
    SpeechStreamTest::TearDown();
  }

  // Run 1 in the phase, as the controller would have dispatched it.
  static void run_in(const char* phase) {
    const Value s = controller::derive_snapshot(controller::initial_snapshot()
                                                    .assoc("phase"_kw, Value::keyword(phase))
                                                    .assoc("run-id"_kw, "asr-run-1-100")
                                                    .assoc("generation"_kw, 1));
    // The snapshot is held twice, in the controller and in the app state, and both get the same
    // derived value. Writing one alone would let the two disagree about the run.
    controller::detail::authoritative_snapshot() = s;
    app::state::connection::app_transact(controller::snapshot_tx(s));
  }

  // Filters the messages the backend received, so a request that was sent twice is counted twice.
  static std::vector<Value> close_requests(const devbackend::StreamConnection& s) {
    std::vector<Value> out;
    for (const Value& t : texts_of(s))
      if (t.get("intent-key"_kw) == "close-asr-stream"_kw) out.push_back(t);
    return out;
  }
};

TEST_F(SpeechRunControllerTest, ConnectingDuringARunRecordsTheTransportGeneration) {
  // The run has to exist before the connect, since the test is about a transport that arrives
  // while a run is under way. The run's own generation is also 1, but it is a separate counter
  // from the transport's.
  run_in("preparing");
  connect_active();
  const Value transport = controller::snapshot().get("transport"_kw);
  EXPECT_EQ(transport.get("generation"_kw), Value(1)) << to_edn(transport);
  // The stream's own reports carried the transport on to ready.
  EXPECT_EQ(transport.get("phase"_kw), "ready"_kw);
  EXPECT_TRUE(controller::is_current_transport_generation(1));
  // An older number must be refused, otherwise the check above would also pass for a function that
  // accepts anything.
  EXPECT_FALSE(controller::is_current_transport_generation(0));
  // The stream reads the same snapshot the controller keeps.
  EXPECT_EQ(run_controller_slot().get()->snapshot(), controller::snapshot());
}

TEST_F(SpeechRunControllerTest, OverlappingStopsSendOneCloseRequest) {
  connect_active();
  auto socket = speech_socket();
  // This adapter is how stop_asr reaches the stream. The close future is wrapped in a Value so the
  // controller can wait for it, and a call without arguments passes nil on.
  controller::register_stream_adapter(Value::map({{"close!"_kw, make_fn("close!", [](std::span<const Value> args) {
                                                     return async::future_value(
                                                         close_asr_stream(args.empty() ? Value() : args[0]));
                                                   })}}));
  // run_in builds on the initial snapshot and so overwrites whatever the connect recorded. Planted
  // after the connect, it gives an active run over a live stream.
  run_in("active");
  std::vector<async::Future<Value>> stops;
  // All three stops are issued before the first await, so the later two arrive while the first is
  // still unfinished.
  for (int i = 0; i < 3; ++i) stops.push_back(controller::stop_asr());
  const Value result = await<Value>(stops[0]);
  // The later stops share the first one's outcome. A close of their own would find no stream and
  // report a different result.
  EXPECT_EQ(await<Value>(stops[1]), result);
  EXPECT_EQ(await<Value>(stops[2]), result);
  EXPECT_EQ(result.get("success"_kw), Value(true)) << to_edn(result);
  EXPECT_EQ(result.get("stream-id"_kw), Value("dev-asr-stream-1"));
  EXPECT_EQ(result.get("backend-fence-status"_kw), "fenced"_kw);
  EXPECT_EQ(close_requests(*socket).size(), 1u);
  EXPECT_EQ(controller::snapshot().get("phase"_kw), "idle"_kw);
  EXPECT_FALSE(is_asr_stream_active());
}

// Whole runs in fake time: a start activates the provider the reply names, a dropped socket is
// reopened every interval until the backend takes a start again, and a refused :custom start
// falls back to :soniox.
class SpeechRunRecoveryTest : public SpeechRunControllerTest {
 protected:
  // Extends the base set-up with both stream operations and a signed-in user, so a test can call
  // start_asr straight away.
  void SetUp() override {
    SpeechRunControllerTest::SetUp();
    // The stream's operations as the listening start hands them to the controller.
    controller::register_stream_adapter(
        Value::map({{"connect!"_kw, make_fn("connect!",
                                            [](std::span<const Value> args) {
                                              // Just the payload is handed on and the handlers
                                              // stay unset, so these tests learn about a lost
                                              // socket from the snapshot and the log.
                                              ConnectOptions o;
                                              o.payload = args.empty() ? Value() : args[0];
                                              return async::future_value(connect_asr_stream(std::move(o)));
                                            })},
                    {"close!"_kw, make_fn("close!", [](std::span<const Value> args) {
                       return async::future_value(close_asr_stream(args.empty() ? Value() : args[0]));
                     })}}));
    sign_in(user_);
  }
  static Value context(const Value& requested) {
    return start_options().payload.assoc("requested-provider"_kw, requested).assoc("listening?"_kw, true);
  }
  // Counts sockets opened since the test began, closed ones included, so the number grows by one
  // with every reopen.
  std::size_t sockets() { return backend().streams(devbackend::DevBackend::kAsrStreamPath).size(); }
  // Builds a new script on every call, so a later call without refused providers also lifts an
  // earlier refusal.
  void script(devbackend::SpeechScript::Start start, Value refused = Value()) {
    devbackend::SpeechScript s;
    s.start = start;
    // The backend's usual start reply carries generation 1, so a 4 in the snapshot can only have
    // come from this reply.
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
  EXPECT_EQ(s.get("provider-generation"_kw), Value(4));
  EXPECT_TRUE(is_asr_stream_active());
}

TEST_F(SpeechRunRecoveryTest, ADroppedSocketIsReopenedEveryIntervalUntilTheBackendTakesAStart) {
  script(devbackend::SpeechScript::Start::success);
  ASSERT_EQ(await(controller::start_asr(context("soniox"_kw))).get("success"_kw), Value(true));
  // Capturing starts after the first successful start, so the lines belong to the recovery alone.
  log::Capture capture;
  const auto retries = [&] { return capture.lines_starting("[ASR] Retrying speech connection.").size(); };

  // The failing script is in place before the socket drops, so the first reopened socket already
  // meets a refusal.
  script(devbackend::SpeechScript::Start::failure);
  speech_socket(0)->close();
  pump_until([&] { return controller::snapshot().get("hosted-reconnecting?"_kw) == Value(true); });
  EXPECT_EQ(controller::snapshot().get("connection-failure"_kw), "backend"_kw);

  for (std::size_t refused = 1; refused <= 2; ++refused) {
    SCOPED_TRACE(refused);
    // Stopping at 4999 ms and then adding 1 ms pins the interval to exactly 5000 ms. The settle
    // gives a premature reopen the chance to show itself.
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
  // The flag is waited for separately, because the log line does not promise that the snapshot has
  // been updated yet.
  pump_until([&] { return controller::snapshot().get("hosted-reconnecting?"_kw) == Value(false); });
  const Value s = controller::snapshot();
  EXPECT_TRUE(s.get("connection-failure"_kw).is_nil());
  EXPECT_EQ(s.get("phase"_kw), "active"_kw);
  EXPECT_EQ(s.get("active-provider"_kw), "soniox"_kw);
  // One socket from the first start, two refused ones and the one that succeeded.
  EXPECT_EQ(sockets(), 4u);
  EXPECT_TRUE(is_asr_stream_active());
}

TEST_F(SpeechRunRecoveryTest, ARefusedCustomStartFallsBackToSoniox) {
  // With this switch on, a :backend request asks for :custom first, which the list of asked
  // providers below confirms.
  controller::detail::custom_provider_switch() = true;
  // Starts succeed in general and :custom alone is refused, so the second attempt can go through.
  script(devbackend::SpeechScript::Start::success, Value::set({"custom"_kw}));
  log::Capture capture;
  const Value result = await(controller::start_asr(context("backend"_kw)));
  EXPECT_EQ(result.get("success"_kw), Value(true)) << edn::print(result);
  EXPECT_EQ(get_in(result, {"provider-selection"_kw, "backend-provider"_kw}), "soniox"_kw);
  // The fallback opens a new socket instead of sending a second start over the refused one.
  EXPECT_EQ(sockets(), 2u);
  // Collected across the sockets in the order they were opened, which gives the order in which the
  // providers were asked.
  std::vector<Value> asked;
  for (const auto& socket : backend().streams(devbackend::DevBackend::kAsrStreamPath))
    for (const Value& t : texts_of(*socket))
      if (t.get("intent-key"_kw) == "start-asr-stream"_kw) asked.push_back(t.get("asr-provider"_kw));
  EXPECT_EQ(asked, std::vector<Value>({"custom"_kw, "soniox"_kw}));
  EXPECT_EQ(capture.lines_starting("[asr-fallback]").size(), 1u);
  EXPECT_EQ(controller::snapshot().get("active-provider"_kw), "soniox"_kw);
}

}  // namespace asr_stream_run_controller_test
}  // namespace zorva::api::channels::asr_stream::testing
