// The wake-up detector runtime end to end: the voice-activity model served by the development
// backend, prepared under a temporary support folder, loaded in a real worker, and a recording
// fed through the detector in 128 ms frames beside the same model called directly.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdint>
#include <string>
#include <vector>

#include "app/api/auth/session.h"
#include "app/audio/local_asr_artifact_store_io.h"
#include "app/audio/native_asr.h"
#include "app/audio/native_asr_worker.h"
#include "app/audio/wake_up_vad.h"
#include "app/audio/wake_up_vad_runtime.h"
#include "core/fn.h"
#include "native_asr/audio_files.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::app::audio::wake_up_vad_runtime {
namespace wake_vad_real_model_test {

const std::string kJfk = std::string(ZORVA_SHARED_DIR) + "/audio/jfk.wav";
constexpr std::size_t kFrameSamples = 2048;  // 128 ms at 16 kHz

class WakeVadRealModelTest : public testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    ASSERT_TRUE(support_.isValid());
    support_scope_ = std::make_unique<SlotScope<local_asr::SupportDirectory>>(
        local_asr::support_directory_slot(), [dir = support_.path().toStdString()] { return dir; });
  }
  void TearDown() override {
    await(stop());
    // The worker's thread ends by itself after the release and posts nothing: look every 10 ms.
    const auto ended = [] { return NativeAsrWorker::running_threads() == 0; };
    for (int i = 0; i < 2000 && !ended(); ++i) loop().pump_until(ended, std::chrono::milliseconds(10));
    EXPECT_TRUE(ended());
    support_scope_.reset();
    DevBackendTest::TearDown();
  }

  QTemporaryDir support_;
  std::unique_ptr<SlotScope<local_asr::SupportDirectory>> support_scope_;
};

TEST_F(WakeVadRealModelTest, SpeechAfterSilenceGivesAHintAtEachOnsetWithThePreRollBeforeIt) {
  sign_in(user_);
  std::vector<Value> events;
  const Value on_event = make_fn("on-event", [&](std::span<const Value> a) {
    events.push_back(a[0]);
    return Value();
  });
  ASSERT_EQ(await(initialize(on_event)), Value::map({{"success"_kw, true}, {"phase"_kw, "active"_kw}}));
  const Value vad = wake_vad();
  ASSERT_FALSE(vad.is_nil());
  const std::string vad_object = backend().storage().request_path(backend().storage().manifest_fields().vadArtifact);
  ASSERT_EQ(backend().requests_to(vad_object).size(), 1u);
  EXPECT_EQ(backend().requests_to(vad_object)[0].header("authorization"),
            "Bearer " + std::string(api::auth::session::id_token().as_string()));

  const std::vector<int16_t> audio =
      zorva_asr_test::padded_with_silence(zorva_asr_test::read_wav_pcm16(kJfk), 2 * 16000);
  ASSERT_GT(audio.size(), 8u * 16000);
  // The model itself, called directly on the loop, frame by frame beside the detector.
  const std::string model = backend().storage().object(backend().storage().manifest_fields().vadArtifact)->file;
  NativeVad direct = NativeVad::load(model);

  std::vector<Value> frames;
  std::vector<std::int64_t> expected_hints;  // sequences
  bool was_active = false;
  for (std::size_t at = 0; at + kFrameSamples <= audio.size(); at += kFrameSamples) {
    const std::span<const std::uint8_t> pcm(reinterpret_cast<const std::uint8_t*>(audio.data() + at),
                                            kFrameSamples * 2);
    const Value frame = Value::map({{"duration-ms"_kw, 128}, {"audio-bytes"_kw, Value::bytes(pcm)}});
    const Value verdict = direct.acceptAudioEvent(pcm);
    const bool active = verdict.get(Value("speech-active")) == Value(true);
    const bool started = verdict.get(Value("speech-started")) == Value(true);
    if (active && (started || !was_active)) expected_hints.push_back(static_cast<std::int64_t>(frames.size()));
    was_active = active;
    const Value answer = await(wake_up_vad::submit_audio(vad, frame));
    ASSERT_EQ(answer.get("success"_kw), Value(true)) << edn::print(answer);
    frames.push_back(frame.assoc("sequence"_kw, static_cast<std::int64_t>(frames.size())));
  }
  ASSERT_FALSE(expected_hints.empty());
  // The onset comes after the two seconds of silence.
  EXPECT_GE(expected_hints[0], 2 * 16000 / static_cast<std::int64_t>(kFrameSamples));

  std::vector<Value> hints;
  for (const Value& e : events)
    if (e.get("event-type"_kw) == "wake-hint"_kw) hints.push_back(e);
  ASSERT_EQ(hints.size(), expected_hints.size());
  for (std::size_t i = 0; i < hints.size(); ++i) {
    const std::int64_t onset = expected_hints[i];
    const Value& hint = hints[i];
    EXPECT_EQ(hint.get("audio-sequence"_kw), Value(onset));
    EXPECT_EQ(hint.get("wake-chunk"_kw), frames[static_cast<std::size_t>(onset)]);
    const Value pre_roll = hint.get("pre-roll"_kw);
    EXPECT_LE(hint.get("pre-roll-duration-ms"_kw).as_int(), 500);
    // The frames just before the onset, in order.
    std::int64_t expected = onset - static_cast<std::int64_t>(pre_roll.count());
    for (const Value& f : pre_roll.items()) EXPECT_EQ(f, frames[static_cast<std::size_t>(expected++)]);
  }
  // The first onset follows long silence, so its pre-roll is full: three 128 ms frames.
  EXPECT_EQ(hints[0].get("pre-roll"_kw).count(), 3u);
  EXPECT_EQ(wake_up_vad::snapshot(vad).get("wake-hint-count"_kw), Value(static_cast<std::int64_t>(hints.size())));
}

}  // namespace wake_vad_real_model_test
}  // namespace zorva::app::audio::wake_up_vad_runtime
