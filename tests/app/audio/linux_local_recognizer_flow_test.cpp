// The Linux recognizer end to end on the loop: its initialize() loads the scripted test build of
// the speech library in a real worker, a run's stream is started through the manager, a recorded
// sentence goes in 100 ms blocks through the manager's intake, and the library's partials and
// finals come out as live lines and as submissions to the backend. With ZORVA_TEST_WHISPER_MODEL
// set, the same road runs on the real library with that model.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/audio/linux_local_recognizer.h"
#include "app/audio/local_asr_manager.h"
#include "app/audio/local_asr_manager_intake.h"
#include "app/audio/local_asr_manager_internal.h"
#include "app/audio/local_asr_manager_stop.h"
#include "app/audio/local_asr_manager_stream.h"
#include "app/audio/native_api.h"
#include "app/audio/native_asr_worker.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries_live_transcripts.h"
#include "core/async_value.h"
#include "core/fn.h"
#include "core/qtloop/qt_loop.h"
#include "native_asr/audio_files.h"
#include "support/run_posted.h"
#include "support/value_printing.h"

// After the application headers: Qt defines emit as a macro.
#include <QCoreApplication>

namespace zorva::app::audio::linux_local_recognizer {
namespace linux_local_recognizer_flow_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace controller = asr_lifecycle_controller;

const std::string kShared = ZORVA_SHARED_DIR;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "linux_local_recognizer_flow_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

// Partial windows grow every 1.5 s; the decode over a window answers the last line it reaches.
constexpr const char* kScript =
    "# scripted decodes by window length\n"
    "0 en 0.01 and:0.92:0:30 so:0.91:30:60\n"
    "1400 en 0.01 and:0.92:0:30 so:0.91:30:60 my:0.9:60:90 fellow:0.9:90:120\n"
    "2900 en 0.01 and:0.92:0:30 so:0.91:30:60 my:0.9:60:90 fellow:0.9:90:120 americans:0.88:120:200\n";

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_for_testing();
    controller::detail::reset_for_testing();
    state::connection::init(state::db::default_conn_config());
    state::queries::publish_live_user_transcripts(Value());
    folder = fs::temp_directory_path() / ("zorva-flow-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::copy_file(kShared + "/models/ggml-silero-v6.2.0.bin", folder / "ggml-silero-v6.2.0.bin",
                  fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    reset_for_testing();
    controller::detail::reset_for_testing();
    state::queries::publish_live_user_transcripts(Value());
    EXPECT_TRUE(wait_for([] { return NativeAsrWorker::running_threads() == 0; }));
    fs::remove_all(folder);
  }

  bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) loop.pump_until(done, 10ms);
    return done();
  }
  Value await(const async::Future<Value>& f) {
    EXPECT_TRUE(wait_for([&] { return f.is_ready(); })) << "no answer";
    return f.is_ready() ? f.get() : Value("pending");
  }

  // Runs the whole road with the speech model at `model_path` and the library at `library`.
  void run_road(const std::string& library, const std::string& model_path) {
    SlotScope<std::string> lib(library_path_slot(), library);
    SlotScope<PrepareArtifacts> prepared(prepare_artifacts_slot(), [&] {
      return async::Future<Value>::ready(Value::map({{"whisper-path", model_path}}));
    });
    const Value init = await(initialize());
    ASSERT_EQ(init.get("success"_kw), Value(true)) << edn::print(init);
    const Value manager = controller::local_manager();
    ASSERT_FALSE(manager.is_nil());
    EXPECT_EQ(await(initialize()), Value::map({{"success"_kw, true}, {"already-ready?"_kw, true}}));

    controller::register_stream_adapter(
        Value::map({{"send-local-event!"_kw, make_fn("send-local-event!", [this](std::span<const Value> args) {
                       sent.push_back(args[0]);
                       return Value::map({{"success"_kw, true}});
                     })}}));
    auto* m = manager.object_if<local_asr_manager::Manager>();
    local_asr_manager::ManagerRef ref = local_asr_manager::detail::ref_of(*m);
    const Value started = await(local_asr_manager::start_session(ref, Value::map({{"session-id"_kw, "s1"}})));
    ASSERT_EQ(started.get("success"_kw), Value(true)) << edn::print(started);

    const std::vector<int16_t> audio = zorva_asr_test::read_wav_pcm16(kShared + "/audio/jfk.wav");
    ASSERT_FALSE(audio.empty());
    constexpr std::size_t kBlock = 1600;
    for (std::size_t at = 0; at < audio.size(); at += kBlock) {
      const std::size_t n = std::min(kBlock, audio.size() - at);
      const std::span<const std::uint8_t> pcm(reinterpret_cast<const std::uint8_t*>(audio.data() + at), n * 2);
      const Value chunk = Value::map({{"audio-bytes"_kw, Value::bytes(pcm)}, {"duration-ms"_kw, 100}});
      const Value r = await(local_asr_manager::submit_audio(ref, chunk));
      ASSERT_EQ(r.get("success"_kw), Value(true)) << edn::print(r);
    }
    await(local_asr_manager::flush(ref, Value::map()));
    // Lets the unawaited sink calls finish.
    EXPECT_TRUE(zorva::testing::run_posted(loop, std::chrono::seconds(30)));
  }

  QCoreApplication& app_ = app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  fs::path folder;
  std::vector<Value> sent;
};

std::vector<Value> of_type(const std::vector<Value>& events, const char* type) {
  std::vector<Value> out;
  for (const Value& e : events)
    if (e.get("event-type"_kw) == Value::keyword(type)) out.push_back(e);
  return out;
}

TEST_F(FlowTest, ScriptedLibraryTranscriptsBecomeLiveLinesAndSubmissions) {
  const fs::path script = folder / "ggml-scripted.bin";
  std::ofstream(script) << kScript;
  run_road(ZORVA_SCRIPTED_LIBRARY, script.string());

  const std::vector<Value> partials = of_type(sent, "transcript-partial");
  const std::vector<Value> finals = of_type(sent, "transcript-final");
  ASSERT_FALSE(partials.empty());
  ASSERT_FALSE(finals.empty());
  for (const Value& e : sent) {
    EXPECT_EQ(e.get("provider"_kw), "local"_kw);
    EXPECT_FALSE(e.get("segment-id"_kw).is_nil()) << edn::print(e);
  }
  // Every final names a live line of its segment, marked final, with the scripted words.
  const Value lines = state::queries::live_user_transcripts().get("lines"_kw);
  for (const Value& f : finals) {
    const Value line = controller::live_line(lines, f.get("segment-id"_kw));
    ASSERT_TRUE(line.is_map()) << edn::print(f);
    EXPECT_EQ(line.get("local-final?"_kw), Value(true));
    EXPECT_EQ(line.get("text"_kw), f.get("text"_kw));
    const std::string text(f.get("text"_kw).as_string());
    EXPECT_EQ(text.rfind("and so", 0), 0u) << text;
  }

  // Loading the model again replaces the worker: one stays alive.
  SlotScope<std::string> lib(library_path_slot(), ZORVA_SCRIPTED_LIBRARY);
  const Value load = local_asr_manager::detail::call1(operations().get("load-model!"_kw),
                                                      Value::map({{"model-path"_kw, script.string()}}));
  const async::Future<Value>* loading = async::as_future(load);
  ASSERT_NE(loading, nullptr);
  const Value loaded = await(*loading);
  EXPECT_EQ(loaded, Value::map({{"success"_kw, true}})) << edn::print(loaded);
  EXPECT_TRUE(wait_for([] { return NativeAsrWorker::running_threads() == 1; }))
      << NativeAsrWorker::running_threads() << " workers";
}

TEST_F(FlowTest, RealLibraryWithAGivenModel) {
  const char* model = std::getenv("ZORVA_TEST_WHISPER_MODEL");
  if (model == nullptr || *model == '\0') GTEST_SKIP() << "ZORVA_TEST_WHISPER_MODEL is not set: no real speech model";
  const fs::path copy = folder / fs::path(model).filename();
  fs::copy_file(model, copy, fs::copy_options::overwrite_existing);
  run_road(ZORVA_REAL_LIBRARY, copy.string());
  EXPECT_FALSE(of_type(sent, "transcript-final").empty());
}

}  // namespace linux_local_recognizer_flow_test
}  // namespace zorva::app::audio::linux_local_recognizer
