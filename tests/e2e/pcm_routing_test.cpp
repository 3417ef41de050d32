// Microphone blocks through a listening run end to end, in fake time: the real wake-up detector
// (the voice-activity model served by the development backend, loaded in its worker) registered
// with the run controller, a recorded sentence with two seconds of silence on each side fed in
// 128 ms blocks through submit_pcm(). A hosted :soniox run over the backend's speech stream holds
// the silence back and sends the speech, announced by a wake hint; a :local run hands every block
// to the scripted test build of the speech library.
//
// What should happen is worked out from the same model called directly on the same blocks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/audio/linux_local_recognizer.h"
#include "app/audio/local_asr_artifact_store_io.h"
#include "app/audio/native_api.h"
#include "app/audio/native_asr.h"
#include "app/audio/native_asr_worker.h"
#include "app/audio/wake_up_vad.h"
#include "app/audio/wake_up_vad_runtime.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "core/async_value.h"
#include "core/edn.h"
#include "core/fn.h"
#include "native_asr/audio_files.h"
#include "support/value_printing.h"

// After the application headers: Qt defines emit as a macro.
#include <QTemporaryDir>

#include "support/dev_backend_fixture.h"
#include "support/speech_stream_adapter.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace pcm_routing_test {

namespace asr_stream = zorva::api::channels::asr_stream;
using devbackend::DevBackend;
using std::chrono::milliseconds;

const std::string kJfk = std::string(ZORVA_SHARED_DIR) + "/audio/jfk.wav";
constexpr std::size_t kBlockSamples = 2048;  // 128 ms, the microphone's fragment

std::vector<Value> recording_blocks() {
  const std::vector<int16_t> audio =
      zorva_asr_test::padded_with_silence(zorva_asr_test::read_wav_pcm16(kJfk), 2 * 16000);
  std::vector<Value> out;
  for (std::size_t at = 0; at + kBlockSamples <= audio.size(); at += kBlockSamples)
    out.push_back(Value::bytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(audio.data() + at), kBlockSamples * 2)));
  return out;
}

// What the detector makes of each block, from the model called directly: whether speech is on
// after it and whether it starts speech (and so carries a hint).
struct Verdict {
  bool active = false;
  bool onset = false;
};

std::vector<Verdict> direct_verdicts(const std::string& model, const std::vector<Value>& blocks) {
  NativeVad direct = NativeVad::load(model);
  std::vector<Verdict> out;
  bool was_active = false;
  for (const Value& b : blocks) {
    const Value v = direct.acceptAudioEvent(b.as_bytes());
    const bool active = v.get(Value("speech-active")) == Value(true);
    const bool started = v.get(Value("speech-started")) == Value(true);
    out.push_back({active, active && (started || !was_active)});
    was_active = active;
  }
  return out;
}

class PcmRoutingTest : public testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    ASSERT_TRUE(support_.isValid());
    support_scope_ = std::make_unique<SlotScope<local_asr::SupportDirectory>>(
        local_asr::support_directory_slot(), [dir = support_.path().toStdString()] { return dir; });
    asr_stream::reset_for_testing();
    linux_local_recognizer::reset_for_testing();
    detail::reset_for_testing();
    state::connection::init(state::db::default_conn_config());
    install_stream_run_controller();
    sign_in(user_);
  }
  void TearDown() override {
    await(wake_up_vad_runtime::stop());
    linux_local_recognizer::reset_for_testing();
    detail::reset_for_testing();
    asr_stream::reset_for_testing();
    // The workers' threads end by themselves after the release: look every 10 ms.
    const auto ended = [] { return NativeAsrWorker::running_threads() == 0; };
    for (int i = 0; i < 2000 && !ended(); ++i) loop().pump_until(ended, milliseconds(10));
    EXPECT_TRUE(ended());
    support_scope_.reset();
    DevBackendTest::TearDown();
  }

  // The detector runtime started and registered, its events reaching the controller, as the
  // listening start wires it.
  void register_detector() {
    const Value on_event = make_fn(
        "on-event", [](std::span<const Value> a) { return handle_wake_event(wake_up_vad_runtime::wake_vad(), a[0]); });
    const Value started = await(wake_up_vad_runtime::initialize(on_event));
    ASSERT_EQ(started.get("success"_kw), Value(true)) << edn::print(started);
    ASSERT_FALSE(wake_up_vad_runtime::wake_vad().is_nil());
    register_wake_vad(wake_up_vad_runtime::wake_vad());
  }
  std::string vad_model() {
    return backend().storage().object(backend().storage().manifest_fields().vadArtifact)->file;
  }

  Value context(const Value& provider) {
    return Value::map({{"requested-provider"_kw, provider},
                       {"session-id"_kw, "8d0c53b4-58cf-4a5e-9d5f-2f1f3a4c1e01"},
                       {"participant-id"_kw, user_.user_id},
                       {"language"_kw, "en"},
                       {"wake-vad-available?"_kw, true},
                       {"listening?"_kw, true}});
  }

  // Each block through the sink, as the microphone hands it, answered before the next.
  std::vector<Value> feed(const std::vector<Value>& blocks, std::size_t from, std::size_t to) {
    std::vector<Value> results;
    for (std::size_t i = from; i < to; ++i) {
      const Value r = await(submit_pcm(Value::map({{"audio-bytes"_kw, blocks[i]}, {"pcm-chunk"_kw, Value()}})));
      results.push_back(r);
    }
    settle();
    return results;
  }

  QTemporaryDir support_;
  std::unique_ptr<SlotScope<local_asr::SupportDirectory>> support_scope_;
};

std::vector<std::uint8_t> bytes_of(const Value& v) {
  std::vector<std::uint8_t> out;
  if (v.is_bytes()) {
    const auto b = v.as_bytes();
    out.assign(b.begin(), b.end());
  } else {
    for (const Value& x : v.items()) out.push_back(static_cast<std::uint8_t>(x.as_int()));
  }
  return out;
}

TEST_F(PcmRoutingTest, AHostedRunSendsOnlySpeechAnnouncedByAWakeHint) {
  register_detector();
  register_stream_adapter(testing::speech_stream_adapter());
  const Value started = await(start_asr(context("soniox"_kw)));
  ASSERT_EQ(started.get("success"_kw), Value(true)) << edn::print(started);
  ASSERT_EQ(snapshot().get("active-provider"_kw), "soniox"_kw);
  ASSERT_TRUE(is_soniox_vad_gated());

  const std::vector<Value> blocks = recording_blocks();
  const std::vector<Verdict> verdicts = direct_verdicts(vad_model(), blocks);
  std::size_t first_onset = 0;
  while (first_onset < verdicts.size() && !verdicts[first_onset].onset) ++first_onset;
  ASSERT_GE(first_onset, 2u * 16000 / kBlockSamples) << "speech begins after the leading silence";
  ASSERT_LT(first_onset, verdicts.size());

  const auto socket = backend().streams(DevBackend::kAsrStreamPath).at(0);
  feed(blocks, 0, first_onset);
  EXPECT_TRUE(socket->binaries().empty()) << "no audio during the leading silence";
  const std::vector<Value> results = feed(blocks, first_onset, blocks.size());
  pump_until([&] { return !socket->texts().empty(); });
  settle();

  // Expected at the server: the speech blocks that carry no hint, in order; a hint at every onset;
  // an activity-only hint where speech ends.
  std::vector<std::string> expected_audio;
  std::vector<std::size_t> onsets;
  std::vector<std::size_t> ends;
  bool was_active = false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (verdicts[i].onset) {
      onsets.push_back(i);
    } else if (verdicts[i].active) {
      const auto b = blocks[i].as_bytes();
      expected_audio.emplace_back(b.begin(), b.end());
    } else if (was_active) {
      ends.push_back(i);
    }
    was_active = verdicts[i].active;
  }
  ASSERT_FALSE(ends.empty()) << "speech ends before the trailing silence is over";
  EXPECT_EQ(socket->binaries(), expected_audio) << "speech frames reach the server byte for byte";

  std::vector<Value> hints;
  for (const std::string& t : socket->texts()) {
    const Value m = edn::read(t);
    if (m.get("intent-key"_kw) == "wake-asr-stream"_kw) hints.push_back(m.get("payload"_kw));
  }
  ASSERT_EQ(hints.size(), onsets.size() + ends.size());
  std::size_t next_onset = 0;
  std::size_t next_end = 0;
  for (const Value& h : hints) {
    if (h.get("activity-only?"_kw) == Value(true)) {
      EXPECT_EQ(h.get("speech-active?"_kw), Value(false));
      EXPECT_FALSE(h.contains("wake-chunk"_kw));
      EXPECT_LT(next_end, ends.size());
      EXPECT_LT(onsets.at(next_end), ends.at(next_end)) << "an end follows its onset";
      EXPECT_EQ(h.get("wake-hint-id"_kw), Value("wake-" + std::to_string(ends.at(next_end))))
          << "named after the block on which speech ended";
      ++next_end;
      continue;
    }
    ASSERT_LT(next_onset, onsets.size());
    const std::size_t onset = onsets[next_onset++];
    EXPECT_EQ(h.get("wake-hint-id"_kw), Value("wake-" + std::to_string(onset)));
    EXPECT_EQ(h.get("speech-active?"_kw), Value(true));
    EXPECT_EQ(bytes_of(h.get("wake-chunk"_kw).get("audio-bytes"_kw)), bytes_of(blocks[onset]));
    // The pre-roll is the silence just before the onset, in order.
    const Value pre_roll = h.get("pre-roll"_kw);
    if (onset == first_onset) {
      EXPECT_EQ(pre_roll.count(), 3u) << "a full half second before the first onset";
    }
    std::size_t at = onset - pre_roll.count();
    for (const Value& f : pre_roll.items()) EXPECT_EQ(bytes_of(f.get("audio-bytes"_kw)), bytes_of(blocks[at++]));
  }
  EXPECT_EQ(next_end, ends.size());
  // The first hint answered its block as buffering.
  EXPECT_EQ(results.at(0).get("buffering?"_kw), Value(true)) << edn::print(results.at(0));
}

// The scripted library answers by how much audio a stream holds, so its transcripts show whether
// every block arrived, in order.
std::vector<std::pair<Value, Value>> direct_transcripts(const std::string& library, const std::string& model,
                                                        const std::vector<Value>& blocks) {
  const NativeApi api = NativeApi::load(library);
  ZorvaAsrRuntime* asr = api.asrCreate(model.c_str(), nullptr);
  std::vector<std::pair<Value, Value>> out;
  if (asr == nullptr) return out;
  const auto take = [&](char* text) {
    const Value e = text != nullptr ? decode_event(text, "not an object") : Value();
    api.freeString(text);
    const Value type = e.is_map() ? e.get("event") : Value();
    if (type == Value("transcript-partial") || type == Value("transcript-final"))
      out.emplace_back(Value::keyword(type.as_string()), e.get("text"));
  };
  api.asrStartStreamWithLanguage(asr, "segment", "en", nullptr);
  for (const Value& b : blocks)
    take(api.asrAcceptAudio(asr, b.as_bytes().data(), static_cast<std::int32_t>(b.as_bytes().size()), nullptr));
  take(api.asrFlush(asr, nullptr));
  api.asrStopStream(asr);
  api.asrDestroy(asr);
  return out;
}

constexpr const char* kScript =
    "0 en 0.01 and:0.92:0:30 so:0.91:30:60\n"
    "1400 en 0.01 and:0.92:0:30 so:0.91:30:60 my:0.9:60:90 fellow:0.9:90:120\n"
    "2900 en 0.01 and:0.92:0:30 so:0.91:30:60 my:0.9:60:90 fellow:0.9:90:120 americans:0.88:120:200\n";

TEST_F(PcmRoutingTest, ALocalRunHandsEveryBlockToTheRecognizerInOrder) {
  SlotScope<std::string> lib(library_path_slot(), ZORVA_SCRIPTED_LIBRARY);
  const std::string script = support_.path().toStdString() + "/ggml-scripted.bin";
  std::ofstream(script) << kScript;
  // The recognizer loads the detector model found beside the speech model.
  std::filesystem::copy_file(std::string(ZORVA_SHARED_DIR) + "/models/ggml-silero-v6.2.0.bin",
                             support_.path().toStdString() + "/ggml-silero-v6.2.0.bin");
  SlotScope<linux_local_recognizer::PrepareArtifacts> prepared(linux_local_recognizer::prepare_artifacts_slot(), [&] {
    return async::Future<Value>::ready(Value::map({{"whisper-path", script}}));
  });
  register_detector();
  std::vector<Value> sent;
  register_stream_adapter(
      Value::map({{"send-local-event!"_kw, make_fn("send-local-event!", [&](std::span<const Value> a) {
                     sent.push_back(a[0]);
                     return Value::map({{"success"_kw, true}});
                   })}}));
  const Value ready = await(linux_local_recognizer::initialize());
  ASSERT_EQ(ready.get("success"_kw), Value(true)) << edn::print(ready);
  const Value started = await(start_asr(context("local"_kw)));
  ASSERT_EQ(started.get("success"_kw), Value(true)) << edn::print(started);
  ASSERT_EQ(snapshot().get("active-provider"_kw), "local"_kw);

  const std::vector<Value> blocks = recording_blocks();
  const std::vector<Value> results = feed(blocks, 0, blocks.size());
  for (const Value& r : results) {
    ASSERT_EQ(r.get("success"_kw), Value(true)) << edn::print(r);
  }
  // The detector heard every block too.
  EXPECT_EQ(wake_up_vad::snapshot(wake_up_vad_runtime::wake_vad()).get("next-sequence"_kw),
            Value(static_cast<std::int64_t>(blocks.size())));

  const async::Future<Value> stopped = stop_asr();
  for (int i = 0; i < 1000 && !stopped.is_ready(); ++i) {
    settle();
    if (!stopped.is_ready()) loop().advance(milliseconds(10));
  }
  pump_until([&] { return stopped.is_ready(); });
  settle();

  std::vector<std::pair<Value, Value>> got;
  for (const Value& e : sent) {
    const Value type = e.get("event-type"_kw);
    if (type == "transcript-partial"_kw || type == "transcript-final"_kw) got.emplace_back(type, e.get("text"_kw));
  }
  const auto expected = direct_transcripts(ZORVA_SCRIPTED_LIBRARY, script, blocks);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(got, expected);
}

}  // namespace pcm_routing_test
}  // namespace zorva::app::audio::asr_lifecycle_controller
