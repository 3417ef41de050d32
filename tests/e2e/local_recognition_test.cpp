// On-device recognition end to end against the development backend, in fake time: signed in, with
// the session stream authenticated, a listening run started for the local provider downloads and
// verifies the model files the backend's storage serves, loads the speech model in a worker and
// registers the ready manager; a recorded sentence fed in 100 ms blocks through the manager comes
// out as live lines of the current session and as transcript frames at the server, and the
// server's session sync for a stored final marks its line with the transcript id.
//
// The backend serves a decode script as the speech model and the run uses the scripted test build
// of the speech library. The expected transcripts are what that library itself answers for the
// same blocks, called directly. With ZORVA_TEST_WHISPER_MODEL set, the same road runs on the real
// library with that model served instead.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/api/auth/session.h"
#include "app/api/channels/asr_stream.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/audio/linux_local_recognizer.h"
#include "app/audio/local_asr_artifact_store_io.h"
#include "app/audio/local_asr_manager.h"
#include "app/audio/local_asr_manager_intake.h"
#include "app/audio/local_asr_manager_internal.h"
#include "app/audio/native_api.h"
#include "app/audio/native_asr.h"
#include "app/audio/native_asr_worker.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries_live_transcripts.h"
#include "app/sync/sync_queue_internal.h"
#include "core/async_value.h"
#include "core/edn.h"
#include "core/fn.h"
#include "native_asr/audio_files.h"
#include "support/value_printing.h"

// After the application headers: Qt defines emit as a macro.
#include <QTemporaryDir>

#include "support/dev_backend_fixture.h"

namespace zorva::app::audio::linux_local_recognizer {
namespace local_recognition_test {

namespace fs = std::filesystem;
namespace controller = asr_lifecycle_controller;
namespace session_sync = zorva::api::channels::session_sync;
namespace asr_stream = zorva::api::channels::asr_stream;
using devbackend::DevBackend;
using std::chrono::milliseconds;

const std::string kJfk = std::string(ZORVA_SHARED_DIR) + "/audio/jfk.wav";
constexpr std::size_t kBlockSamples = 1600;  // 100 ms at 16 kHz

// Decodes by window length: every 1.5 s of an utterance the partial grows by a word or two.
constexpr const char* kScript =
    "0 en 0.01 and:0.92:0:30 so:0.91:30:60\n"
    "1400 en 0.01 and:0.92:0:30 so:0.91:30:60 my:0.9:60:90 fellow:0.9:90:120\n"
    "2900 en 0.01 and:0.92:0:30 so:0.91:30:60 my:0.9:60:90 fellow:0.9:90:120 americans:0.88:120:200\n";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The recording in 100 ms blocks of PCM16 bytes.
std::vector<std::vector<std::uint8_t>> blocks_of_recording() {
  const std::vector<int16_t> audio = zorva_asr_test::read_wav_pcm16(kJfk);
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t at = 0; at < audio.size(); at += kBlockSamples) {
    const std::size_t n = std::min(kBlockSamples, audio.size() - at);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(audio.data() + at);
    out.emplace_back(bytes, bytes + n * 2);
  }
  return out;
}

// A transcript as both sides carry it: its kind, text and segment.
struct Transcript {
  Value event;
  Value text;
  Value segment;
  bool operator==(const Transcript&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Transcript& t) {
  return os << edn::print(t.event) << " " << edn::print(t.segment) << " " << edn::print(t.text);
}

// What the library answers for the blocks when its exports are called directly: the transcripts
// of its events, in order, with the flush's at the end.
std::vector<Transcript> direct_transcripts(const std::string& library, const std::string& model,
                                           const std::string& segment, const std::string& language,
                                           const std::vector<std::vector<std::uint8_t>>& blocks) {
  const NativeApi api = NativeApi::load(library);
  ZorvaAsrRuntime* asr = api.asrCreate(model.c_str(), nullptr);
  EXPECT_NE(asr, nullptr) << "the library did not load " << model;
  std::vector<Transcript> out;
  if (asr == nullptr) return out;
  const auto take = [&](char* text) {
    const Value e = text != nullptr ? decode_event(text, "not an object") : Value();
    api.freeString(text);
    const Value type = e.is_map() ? e.get("event") : Value();
    if (type == Value("transcript-partial") || type == Value("transcript-final"))
      out.push_back({Value::keyword(type.as_string()), e.get("text"), e.get("segment-id")});
  };
  api.asrStartStreamWithLanguage(asr, segment.c_str(), language.c_str(), nullptr);
  for (const auto& b : blocks) take(api.asrAcceptAudio(asr, b.data(), static_cast<std::int32_t>(b.size()), nullptr));
  take(api.asrFlush(asr, nullptr));
  api.asrStopStream(asr);
  api.asrDestroy(asr);
  return out;
}

class LocalRecognitionTest : public zorva::testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    ASSERT_TRUE(support_.isValid());
    support_scope_ = std::make_unique<SlotScope<local_asr::SupportDirectory>>(
        local_asr::support_directory_slot(), [dir = support_.path().toStdString()] { return dir; });
    session_sync::reset_for_testing();
    app::sync::reconcile::reset_for_testing();
    state::connection::init(state::db::default_conn_config());
    state::queries::publish_live_user_transcripts(Value());
    reset_for_testing();
    controller::detail::reset_for_testing();
    controller::install_session_sync_observer();
  }
  void TearDown() override {
    reset_for_testing();
    controller::detail::reset_for_testing();
    // The worker's thread ends by itself after the release and posts nothing: look every 10 ms.
    const auto ended = [] { return NativeAsrWorker::running_threads() == 0; };
    for (int i = 0; i < 2000 && !ended(); ++i) loop().pump_until(ended, milliseconds(10));
    EXPECT_TRUE(ended());
    session_sync::disconnect_session_stream();
    session_sync::reset_for_testing();
    app::sync::reconcile::reset_for_testing();
    state::queries::publish_live_user_transcripts(Value());
    support_scope_.reset();
    DevBackendTest::TearDown();
  }

  devbackend::StorageServer& storage() { return backend().storage(); }
  std::string object_path(const std::string& object) { return storage().request_path(object); }
  fs::path installed(const std::string& object) {
    const auto& f = storage().manifest_fields();
    return fs::path(support_.path().toStdString()) / "local_asr" / f.whisperModelId / f.manifestVersion / "active" /
           fs::path(object).filename();
  }
  static Value ui(const char* attr) {
    const Value a = Value::keyword(attr);
    return state::db_api::pull(state::connection::db(), Value::vector({a}), state::db::ui_ref()).get(a);
  }

  // Signed in, placed in a hosted session, with the session stream authenticated.
  void join_session() {
    sign_in(user_);
    session_ = backend().sessions().host_session(user_, "Den");
    ASSERT_EQ(await<Value>(session_sync::connect_session_stream()), Value::map({{"success"_kw, true}}));
    pump_until([] { return session_sync::is_session_stream_authenticated(); });
    pump_until([&] { return ui("ui/current-session-id") == Value(session_); });
  }

  // The listening layer's share: the speech stream's transcript submission and close as the
  // controller's stream adapter, and a run context that brings this recognizer up.
  Value start_local_run() {
    controller::register_stream_adapter(Value::map(
        {{"send-local-event!"_kw, make_fn("send-local-event!",
                                          [this](std::span<const Value> args) {
                                            ++submitted_;
                                            return async::future_value(asr_stream::submit_transcript_candidate(
                                                args.empty() ? Value() : args[0]));
                                          })},
         {"close!"_kw, make_fn("close!", [](std::span<const Value> args) {
            return async::future_value(asr_stream::close_asr_stream(args.empty() ? Value() : args[0]));
          })}}));
    const Value context = Value::map(
        {{"requested-provider"_kw, "local"_kw},
         {"session-id"_kw, session_},
         {"participant-id"_kw, user_.user_id},
         {"language"_kw, "en"},
         {"listening?"_kw, true},
         {"initialize-local!"_kw,
          make_fn("initialize-local!", [](std::span<const Value>) { return async::future_value(initialize()); })},
         {"on-error!"_kw, make_fn("on-error!", [this](std::span<const Value> a) {
            errors_.push_back(a.empty() ? Value() : a[0]);
            return Value();
          })}});
    return await(controller::start_asr(context));
  }

  // Feeds the blocks through the manager's intake as a microphone would: each accepted before the
  // next, the clock moving by the block's length.
  void feed(const std::vector<std::vector<std::uint8_t>>& blocks) {
    auto* m = controller::local_manager().object_if<local_asr_manager::Manager>();
    ASSERT_NE(m, nullptr);
    const local_asr_manager::ManagerRef ref = local_asr_manager::detail::ref_of(*m);
    for (const auto& b : blocks) {
      const Value chunk = Value::map({{"audio-bytes"_kw, Value::bytes(b)}, {"duration-ms"_kw, 100}});
      const Value r = await(local_asr_manager::submit_audio(ref, chunk));
      ASSERT_EQ(r.get("success"_kw), Value(true)) << edn::print(r);
      ASSERT_FALSE(r.get("dropped?"_kw).truthy()) << edn::print(r);
      loop().advance(milliseconds(100));
    }
  }

  // Stops the run, flushing the open utterance; the stop's idle checks run every 10 ms.
  Value stop_run() {
    const async::Future<Value> stopped = controller::stop_asr();
    for (int i = 0; i < 1000 && !stopped.is_ready(); ++i) {
      settle();
      if (!stopped.is_ready()) loop().advance(milliseconds(10));
    }
    pump_until([&] { return stopped.is_ready(); });
    return stopped.get();
  }

  // The transcript frames the server received on the session stream, in order.
  std::vector<Value> transcript_frames() {
    std::vector<Value> out;
    for (const auto& s : backend().streams(DevBackend::kSessionStreamPath))
      for (const std::string& t : s->texts()) {
        const Value frame = edn::read(t);
        if (frame.get("intent-key"_kw) == "submit-transcript-event"_kw) out.push_back(frame);
      }
    return out;
  }
  static std::vector<Transcript> transcripts_of(const std::vector<Value>& frames) {
    std::vector<Transcript> out;
    for (const Value& f : frames) {
      const Value p = f.get("payload"_kw);
      out.push_back({p.get("event"_kw), p.get("text"_kw), p.get("segment-id"_kw)});
    }
    return out;
  }
  static Value lines() { return state::queries::live_user_transcripts().get("lines"_kw); }

  // The whole road with `model` served as the speech model and `library` loaded; checks what the
  // road must give whatever the model, and returns the transcripts the server received.
  std::vector<Transcript> run_road(const std::string& library, const std::string& model) {
    const std::string whisper_object = storage().manifest_fields().whisperArtifact;
    const std::string vad_object = storage().manifest_fields().vadArtifact;
    storage().put_file(whisper_object, model);
    join_session();
    SlotScope<std::string> lib(library_path_slot(), library);

    const Value started = start_local_run();
    EXPECT_EQ(started.get("success"_kw), Value(true)) << edn::print(started);
    EXPECT_EQ(controller::snapshot().get("phase"_kw), "active"_kw);
    EXPECT_EQ(controller::snapshot().get("active-provider"_kw), "local"_kw);

    // Both files downloaded once with the user's token, verified and installed side by side.
    const std::string bearer = "Bearer " + std::string(api::auth::session::id_token().as_string());
    for (const std::string& object : {whisper_object, vad_object}) {
      const auto requests = backend().requests_to(object_path(object));
      EXPECT_EQ(requests.size(), 1u) << object;
      if (!requests.empty()) {
        EXPECT_EQ(requests[0].header("authorization"), bearer) << object;
      }
      const devbackend::StorageServer::Object* served = storage().object(object);
      EXPECT_EQ(read_file(installed(object)), served->file.empty() ? served->bytes : read_file(served->file)) << object;
    }
    // The model loaded in one worker, and the manager registered.
    const Value manager = controller::local_manager();
    EXPECT_FALSE(manager.is_nil());
    EXPECT_TRUE(current_manager().identical(manager));
    EXPECT_EQ(NativeAsrWorker::running_threads(), 1);

    const auto blocks = blocks_of_recording();
    EXPECT_GT(blocks.size(), 100u);
    feed(blocks);
    const Value stopped = stop_run();
    EXPECT_EQ(stopped.get("success"_kw), Value(true)) << edn::print(stopped);

    // With the run stopped the manager is ready again: a second initialize only registers it again.
    backend().clear_requests();
    controller::unregister_local_manager();
    EXPECT_EQ(await(initialize()), Value::map({{"success"_kw, true}, {"already-ready?"_kw, true}}));
    EXPECT_TRUE(controller::local_manager().identical(manager));
    EXPECT_TRUE(backend().requests().empty());
    EXPECT_EQ(NativeAsrWorker::running_threads(), 1);

    pump_until([&] { return transcript_frames().size() >= submitted_; });
    const std::vector<Value> frames = transcript_frames();
    EXPECT_EQ(frames.size(), submitted_);
    for (const Value& f : frames) {
      const Value p = f.get("payload"_kw);
      EXPECT_EQ(p.get("provider"_kw), "local"_kw);
      EXPECT_EQ(p.get("contract-version"_kw), Value(1));
      EXPECT_EQ(f.get("request-id"_kw), p.get("event-id"_kw));
    }
    const std::vector<Transcript> sent = transcripts_of(frames);
    std::vector<Transcript> finals;
    for (const Transcript& t : sent)
      if (t.event == "transcript-final"_kw) finals.push_back(t);
    EXPECT_FALSE(finals.empty());

    // Every final stored by the server comes back in its session sync, which marks the segment's
    // live line final with the stored transcript's id.
    const Value stored = backend().sessions().snapshot(session_).get("session/transcripts"_kw);
    std::vector<Value> stored_texts;
    for (const Value& t : stored.items()) stored_texts.push_back(t.get("session-transcript/text"_kw));
    std::vector<Value> final_texts;
    for (const Transcript& t : finals) final_texts.push_back(t.text);
    EXPECT_EQ(stored_texts, final_texts);
    pump_until([&] {
      for (const Transcript& t : finals)
        if (controller::live_line(lines(), t.segment).get("server-final?"_kw) != Value(true)) return false;
      return true;
    });
    EXPECT_EQ(state::queries::live_user_transcripts().get("session-id"_kw), Value(session_));
    for (std::size_t i = 0; i < finals.size(); ++i) {
      const Value line = controller::live_line(lines(), finals[i].segment);
      EXPECT_EQ(line.get("text"_kw), finals[i].text);
      EXPECT_EQ(line.get("local-final?"_kw), Value(true));
      EXPECT_EQ(line.get("server-transcript-id"_kw), stored.nth(i).get("session-transcript/id"_kw));
    }
    EXPECT_TRUE(errors_.empty()) << edn::print(errors_.empty() ? Value() : errors_[0]);
    return sent;
  }

  QTemporaryDir support_;
  std::unique_ptr<SlotScope<local_asr::SupportDirectory>> support_scope_;
  std::string session_;
  std::vector<Value> errors_;
  std::size_t submitted_ = 0;  // calls of the run's :send-local-event!
};

TEST_F(LocalRecognitionTest, TheScriptedLibrarysTranscriptsReachTheScreenAndTheServer) {
  QTemporaryDir scripts;
  const fs::path script = fs::path(scripts.path().toStdString()) / "ggml-scripted.bin";
  std::ofstream(script) << kScript;
  const std::vector<Transcript> sent = run_road(ZORVA_SCRIPTED_LIBRARY, script.string());

  // Exactly the library's own partials and finals, in its order. The library reads the detector
  // model beside the speech model: the installed pair.
  const std::string segment = session_ + "-" + user_.user_id;
  const std::vector<Transcript> expected =
      direct_transcripts(ZORVA_SCRIPTED_LIBRARY, installed(storage().manifest_fields().whisperArtifact).string(),
                         segment, "en", blocks_of_recording());
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(sent, expected);
  for (const Transcript& t : expected) EXPECT_EQ(std::string(t.text.as_string()).rfind("and so", 0), 0u) << t;
}

TEST_F(LocalRecognitionTest, TheRealLibraryWithAGivenModel) {
  const char* model = std::getenv("ZORVA_TEST_WHISPER_MODEL");
  if (model == nullptr || *model == '\0') GTEST_SKIP() << "ZORVA_TEST_WHISPER_MODEL is not set: no real speech model";
  run_road(ZORVA_REAL_LIBRARY, model);
}

}  // namespace local_recognition_test
}  // namespace zorva::app::audio::linux_local_recognizer
