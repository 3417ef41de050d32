// Spans asr_stream.cpp and app/audio/asr_lifecycle_controller.cpp.
// The speech stream with the real run controller installed, against the development backend: the
// run snapshot follows the stream's transport generations, and the stops of a run close the
// stream once.
#include <vector>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "core/async_value.h"
#include "core/fn.h"
#include "asr_stream_test_support.h"

namespace zorva::api::channels::asr_stream::testing {
namespace {

namespace controller = app::audio::asr_lifecycle_controller;

class SpeechRunControllerTest : public SpeechStreamTest {
 protected:
  void SetUp() override {
    SpeechStreamTest::SetUp();
    controller::detail::reset_for_testing();
    app::state::connection::init(app::state::db::default_conn_config());
    controller::install_stream_run_controller();
  }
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
    controller::detail::authoritative_snapshot() = s;
    app::state::connection::app_transact(controller::snapshot_tx(s));
  }

  static std::vector<Value> close_requests(const devbackend::StreamConnection& s) {
    std::vector<Value> out;
    for (const Value& t : texts_of(s))
      if (t.get("intent-key"_kw) == "close-asr-stream"_kw) out.push_back(t);
    return out;
  }
};

TEST_F(SpeechRunControllerTest, ConnectingDuringARunRecordsTheTransportGeneration) {
  run_in("preparing");
  connect_active();
  const Value transport = controller::snapshot().get("transport"_kw);
  EXPECT_EQ(transport.get("generation"_kw), Value(1)) << to_edn(transport);
  // The stream's own reports carried the transport on to ready.
  EXPECT_EQ(transport.get("phase"_kw), "ready"_kw);
  EXPECT_TRUE(controller::is_current_transport_generation(1));
  EXPECT_FALSE(controller::is_current_transport_generation(0));
  // The stream reads the same snapshot the controller keeps.
  EXPECT_EQ(run_controller_slot().get()->snapshot(), controller::snapshot());
}

TEST_F(SpeechRunControllerTest, OverlappingStopsSendOneCloseRequest) {
  connect_active();
  auto socket = speech_socket();
  controller::register_stream_adapter(Value::map(
      {{"close!"_kw, make_fn("close!", [](std::span<const Value> args) {
          return async::future_value(close_asr_stream(args.empty() ? Value() : args[0]));
        })}}));
  run_in("active");
  std::vector<async::Future<Value>> stops;
  for (int i = 0; i < 3; ++i) stops.push_back(controller::stop_asr());
  const Value result = await<Value>(stops[0]);
  EXPECT_EQ(await<Value>(stops[1]), result);
  EXPECT_EQ(await<Value>(stops[2]), result);
  EXPECT_EQ(result.get("success"_kw), Value(true)) << to_edn(result);
  EXPECT_EQ(result.get("stream-id"_kw), Value("dev-asr-stream-1"));
  EXPECT_EQ(result.get("backend-fence-status"_kw), "fenced"_kw);
  EXPECT_EQ(close_requests(*socket).size(), 1u);
  EXPECT_EQ(controller::snapshot().get("phase"_kw), "idle"_kw);
  EXPECT_FALSE(is_asr_stream_active());
}

}  // namespace
}  // namespace zorva::api::channels::asr_stream::testing
