// Spans whisper_engine.cpp.
// What a process keeps resident between decodes, on the narrow random-weight
// speech model (written at build time by scripts/whisper-test-model) with the real decoder. Not
// built with a sanitizer: its allocator would hide the one whose behaviour this is about.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "native_asr/engine.h"
#include "native_asr/whisper_engine.h"
#include "support/one_decode_thread.h"
#include "support/resident_memory.h"

namespace memory_test {

using zorva::testing::resident_mib;

// Three seconds of a tone: enough for the decoder to run its whole path, encoder and decoder.
std::vector<float> tone() {
  std::vector<float> samples(3 * 16000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
  return samples;
}

TEST(DecodeMemory, DecodesLeaveNoGrowingResidueBehind) {
  // Regression: each decode's freed state stayed in the decoding thread's malloc arena, and the
  // resident set grew by ~30 MB over a few decodes of the narrow model before it levelled off.
  std::unique_ptr<zorva_asr::SpeechModel> model =
      zorva_asr::whisper_engine().load_speech_model(ZORVA_NARROW_WHISPER_MODEL);
  ASSERT_NE(model, nullptr);
  const std::vector<float> samples = tone();
  zorva_asr::DecodeRequest greedy;
  greedy.language = "en";
  greedy.greedy = true;
  zorva_asr::DecodeRequest beam = greedy;
  beam.greedy = false;
  model->decode(samples, greedy);
  const double first = resident_mib();
  double most = first;
  for (int i = 0; i < 6; ++i) {
    model->decode(samples, i % 2 == 0 ? beam : greedy);
    most = std::max(most, resident_mib());
  }
  EXPECT_LT(most - first, 6.0) << "resident after the first decode " << first << " MiB, at most " << most
                               << " MiB after later ones";
}

}  // namespace memory_test
