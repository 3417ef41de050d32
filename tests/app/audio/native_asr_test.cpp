// The binding (native_api, native_asr): the real speech library opened from the build tree's
// lib/ as the application opens it, and stand-in libraries that script what the library returns
// and count what the binding creates, destroys and releases.
#include "app/audio/native_asr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/api/json.h"
#include "app/audio/native_api.h"
#include "app/audio/native_asr_standin.h"
#include "core/edn.h"
#include "core/error.h"
#include "support/value_printing.h"

namespace zorva::app::audio {
namespace native_asr_test {

using testing::StandIn;

const std::string kSilero = std::string(ZORVA_SHARED_DIR) + "/models/ggml-silero-v6.2.0.bin";

// The message of what `f` throws; "" when it returns.
std::string failure_of(const std::function<void()>& f) {
  // A return and an exception with an empty message look the same here, so expecting "" means "did
  // not throw" only as long as the messages have text.
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

template <class E>
bool throws_kind(const std::function<void()>& f) {
  // Another kind of exception is swallowed and gives false, just as no exception does. Where the
  // wording matters too, the tests pair this with failure_of.
  try {
    f();
  } catch (const E&) {
    return true;
  } catch (...) {
  }
  return false;
}

// 3200 bytes are 1600 samples of 16 bits, which last 100 ms at 16,000 samples a second on one
// channel.
const std::vector<std::uint8_t> kSilence100ms(3200, 0);

// --- The real library --------------------------------------------------------------------------

TEST(NativeBindingRealLibrary, OpensFromTheLibFolderBesideTheExecutable) {
  const std::string path = library_path();
  EXPECT_EQ(path, default_library_path());
  // The ".." stays unresolved in the path, so normalising it would fail this check even though the
  // same file would be opened.
  EXPECT_TRUE(path.ends_with("/bin/../lib/libzorva_native_asr.so")) << path;
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  const NativeApi api = NativeApi::load();
  EXPECT_NE(api.freeString, nullptr);
  EXPECT_NE(api.vadAcceptAudio, nullptr);
}

TEST(NativeBindingRealLibrary, AFileThatCannotBeOpenedFailsWithTheLoadersText) {
  const std::string missing = "/nonexistent/zorva/libzorva_native_asr.so";
  const std::string text = failure_of([&] { NativeApi::load(missing); });
  EXPECT_EQ(text, missing + ": cannot open shared object file: No such file or directory");
  // The loader's text comes through without the "Failed to load the Silero wake VAD." prefix: the
  // library is opened before the model is tried, and that prefix belongs to the model's failure.
  EXPECT_EQ(failure_of([&] { NativeVad::load(kSilero, missing); }), text);
}

TEST(NativeBindingRealLibrary, LoadFailuresCarryTheLibrarysText) {
  const std::string missing = "/nonexistent/zorva/vad model.bin";
  // The first sentence is the binding's and the rest comes from the library. The blank in the file
  // name shows that the path arrives whole.
  EXPECT_EQ(failure_of([&] { NativeVad::load(missing); }),
            "Failed to load the Silero wake VAD. Failed to load the Silero VAD model: " + missing);
  EXPECT_EQ(failure_of([&] { NativeVad::load(""); }),
            "Failed to load the Silero wake VAD. A Silero VAD model path is required.");
  EXPECT_EQ(failure_of([&] { NativeAsr::load(""); }),
            "Failed to load the whisper.cpp runtime. A whisper.cpp model path is required.");
  ::testing::internal::CaptureStderr();  // the library's start-up lines
  const std::string asr = failure_of([&] { NativeAsr::load("/nonexistent/zorva/speech.bin"); });
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(asr, "Failed to load the whisper.cpp runtime. Failed to load the whisper.cpp model.");
}

TEST(NativeBindingRealLibrary, EmptyOrOddAudioIsRefusedAndTheDetectorStaysUsable) {
  NativeVad vad = NativeVad::load(kSilero);
  const std::vector<std::uint8_t> odd(3, 1);
  // The sizes are 0, 1 and 3 bytes: no audio at all, half a sample, and one sample and a half.
  for (const std::span<const std::uint8_t> pcm :
       {std::span<const std::uint8_t>(), std::span<const std::uint8_t>(odd.data(), 1),
        std::span<const std::uint8_t>(odd)}) {
    EXPECT_TRUE(throws_kind<ArgumentError>([&] { vad.acceptAudioEvent(pcm); })) << pcm.size();
    EXPECT_EQ(failure_of([&] { vad.acceptAudio(pcm); }), "Audio must be non-empty PCM16 bytes.") << pcm.size();
  }
  // This is the same detector that has just refused three blocks, so an event here shows that a
  // refusal leaves its handle working.
  const Value event = vad.acceptAudioEvent(kSilence100ms);
  ASSERT_TRUE(event.is_map()) << edn::print(event);
  EXPECT_EQ(event.get(Value("speech-active")), Value(false));
  EXPECT_EQ(event.get(Value("event")), Value("wake-diagnostic"));
}

TEST(NativeBindingRealLibrary, ADisposedDetectorRefusesAudioAndIgnoresResetAndDispose) {
  NativeVad vad = NativeVad::load(kSilero);
  vad.dispose();
  EXPECT_TRUE(vad.is_disposed());
  EXPECT_EQ(failure_of([&] { vad.acceptAudio(kSilence100ms); }), "Silero wake VAD has already been disposed.");
  EXPECT_EQ(failure_of([&] { vad.acceptAudioEvent(kSilence100ms); }), "Silero wake VAD has already been disposed.");
  // Empty audio would be refused on a live detector as well. Getting the disposal message shows
  // that disposal is checked before the audio.
  EXPECT_EQ(failure_of([&] { vad.acceptAudio({}); }), "Silero wake VAD has already been disposed.");
  EXPECT_EQ(failure_of([&] { vad.reset(); }), "");
  EXPECT_EQ(failure_of([&] { vad.dispose(); }), "");
}

// A real recognizer needs a speech model, and none ships on this machine: with
// ZORVA_TEST_WHISPER_MODEL set, the model is staged in a folder of its own, first without the
// Silero model the recognizer loads from beside it, then with it.
TEST(NativeBindingRealLibrary, ARealRecognizerMissingItsDetectorAndOnceDisposed) {
  const char* model = std::getenv("ZORVA_TEST_WHISPER_MODEL");
  // A variable that is set but empty counts as unset.
  if (model == nullptr || *model == '\0') {
    GTEST_SKIP() << "ZORVA_TEST_WHISPER_MODEL names no whisper.cpp speech model; none ships on this machine";
  }
  namespace fs = std::filesystem;
  // The process id keeps test runs that overlap on one machine out of each other's folder.
  const fs::path staging = fs::temp_directory_path() / ("zorva_binding_model_" + std::to_string(::getpid()));
  fs::create_directories(staging);
  const std::string speech = (staging / "speech.bin").string();
  // A relative link target would be resolved from the staging folder, not from the working
  // directory, hence the absolute path.
  fs::create_symlink(fs::absolute(model), speech);
  ::testing::internal::CaptureStderr();  // the library's start-up lines
  const std::string missing = failure_of([&] { NativeAsr::load(speech); });
  // Added only after the first load has failed, so the two loads differ in nothing but this file.
  fs::create_symlink(kSilero, staging / "ggml-silero-v6.2.0.bin");
  // The optional carries the recognizer out of the lambda, while failure_of keeps the reason if
  // there is none.
  std::optional<NativeAsr> loaded;
  const std::string load_failure = failure_of([&] { loaded.emplace(NativeAsr::load(speech)); });
  ::testing::internal::GetCapturedStderr();
  // Removed before the assertions, since a failing ASSERT_TRUE leaves the test at once and would
  // leave the folder behind. The recognizer goes on working below without these files.
  fs::remove_all(staging);
  EXPECT_EQ(missing, "Failed to load the whisper.cpp runtime. Failed to load the packaged Silero VAD model: " +
                         (staging / "ggml-silero-v6.2.0.bin").string());
  // Must stop the test on failure: the empty optional would be dereferenced next.
  ASSERT_TRUE(loaded) << load_failure;

  NativeAsr& asr = *loaded;
  asr.startStream("binding", "");
  EXPECT_EQ(asr.flushEvent(), Value()) << "a flush right after a start has no utterance";
  EXPECT_TRUE(throws_kind<ArgumentError>([&] { asr.acceptAudio(std::vector<std::uint8_t>(3, 0)); }));
  asr.dispose();
  const char* kDisposed = "Native ASR has already been disposed.";
  EXPECT_EQ(failure_of([&] { asr.startStream("binding", "en"); }), kDisposed);
  EXPECT_EQ(failure_of([&] { asr.acceptAudioEvent(kSilence100ms); }), kDisposed);
  EXPECT_EQ(failure_of([&] { asr.flushEvent(); }), kDisposed);
  // Stopping and disposing are clean-up calls and stay silent after disposal, whereas starting,
  // feeding and flushing throw.
  EXPECT_EQ(failure_of([&] { asr.stopStream(); }), "");
  EXPECT_EQ(failure_of([&] { asr.dispose(); }), "");
}

// --- Stand-ins ---------------------------------------------------------------------------------

class NativeBindingStandIn : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone, so wrappers made there have already released their
  // handles and a second destroy from a destructor is counted too.
  void TearDown() override {
    EXPECT_EQ(standin.texts_outstanding(), 0) << "a library text was never released";
    EXPECT_EQ(standin.bad_frees(), 0) << "a library text was released twice, or was not the library's";
    EXPECT_EQ(standin.bad_destroys(), 0) << "a handle was destroyed twice";
  }
  // Built anew for each test, which resets the library's counts before the body runs. lib names
  // the same file, so the wrappers under test and these controls share one loaded library.
  StandIn standin{ZORVA_STANDIN_LIBRARY};
  const std::string lib = ZORVA_STANDIN_LIBRARY;
};

TEST_F(NativeBindingStandIn, ALibraryWithoutTheUnusedStartExportCannotBeBound) {
  // This other file has its own counters, so it needs controls of its own.
  StandIn no_start(ZORVA_STANDIN_LIBRARY_NO_START);
  const std::string text = failure_of([] { NativeApi::load(ZORVA_STANDIN_LIBRARY_NO_START); });
  EXPECT_EQ(text, std::string(ZORVA_STANDIN_LIBRARY_NO_START) + ": undefined symbol: zorva_asr_start_stream");
  // The detector has no use for a stream start and still fails with the same text, because its
  // load binds the full set of exports.
  EXPECT_EQ(failure_of([] { NativeVad::load("ok.bin", ZORVA_STANDIN_LIBRARY_NO_START); }), text);
  // Binding fails before a model is handed over, so there is no handle to clean up.
  EXPECT_EQ(no_start.creates(), 0);
  EXPECT_EQ(failure_of([&] { NativeApi::load(lib); }), "");
}

TEST_F(NativeBindingStandIn, LoadFailuresAndNullHandles) {
  EXPECT_EQ(failure_of([&] { NativeAsr::load("missing.bin", lib); }),
            "Failed to load the whisper.cpp runtime. no such model");
  // A null handle without an error text has its own message; with an error text, as for
  // "missing.bin", that text is appended to the load message.
  EXPECT_EQ(failure_of([&] { NativeAsr::load("null.bin", lib); }), "whisper.cpp returned a null runtime handle.");
  EXPECT_EQ(failure_of([&] { NativeVad::load("missing.bin", lib); }),
            "Failed to load the Silero wake VAD. no such model");
  EXPECT_EQ(failure_of([&] { NativeVad::load("null.bin", lib); }), "Silero VAD returned a null runtime handle.");
  // The counter includes attempts that yield no handle: two recognizers and two detectors. No
  // destroy may follow, as there is nothing to destroy.
  EXPECT_EQ(standin.creates(), 4);
  EXPECT_EQ(standin.destroys(), 0);
}

// One scripted answer and what three calls make of it. Text and error are set independently, so a
// row can have either, both or neither.
struct Scripted {
  const char* what;
  const char* text;   // nullptr: the library returns null
  const char* error;  // nullptr: no error text
  // Expected: an event (EDN-ish check by key) or a failure text.
  const char* audio;  // acceptAudioEvent: "nil", "map", or the failure text
  const char* flush;  // flushEvent
  const char* vad;    // the detector's acceptAudioEvent
};

// Reduces a result to a short label for the table. ParseError is caught ahead of the general
// handler and becomes "json error", so the rows don't depend on the JSON reader's wording.
std::string outcome(const std::function<Value()>& f) {
  try {
    const Value v = f();
    if (v.is_nil()) return "nil";
    if (v.is_map()) return "map";
    return "other";
  } catch (const ParseError&) {
    return "json error";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST_F(NativeBindingStandIn, EventTextsAndErrorTexts) {
  // Empty text is where the wrappers part: the recognizer takes it as "no event" and gives nil,
  // while the detector passes it to the JSON reader, which fails. An array or a number is valid
  // JSON but no event, so it gets a message instead of a parse error. An error text wins even
  // beside a usable "{}".
  const Scripted cases[] = {
      {"object", "{\"type\":\"partial\",\"n\":1}", nullptr, "map", "map", "map"},
      {"empty text", "", nullptr, "nil", "nil", "json error"},
      {"array", "[1,2]", nullptr, "Native ASR returned a non-object event.",
       "Native ASR returned a non-object flush event.", "Silero wake VAD returned a non-object event."},
      {"number", "42", nullptr, "Native ASR returned a non-object event.",
       "Native ASR returned a non-object flush event.", "Silero wake VAD returned a non-object event."},
      {"not JSON", "{\"type\":", nullptr, "json error", "json error", "json error"},
      {"null", nullptr, nullptr, "Native ASR returned a null event.", "Native ASR returned a null flush event.",
       "Silero wake VAD returned a null event."},
      {"error", nullptr, "decoder broke", "Native ASR audio processing failed. decoder broke",
       "Native ASR flush failed. decoder broke", "Silero wake VAD audio processing failed. decoder broke"},
      {"error beside a text", "{}", "decoder broke", "Native ASR audio processing failed. decoder broke",
       "Native ASR flush failed. decoder broke", "Silero wake VAD audio processing failed. decoder broke"},
  };
  // Both wrappers serve all the rows, so a failed call must not spoil the next one.
  NativeAsr asr = NativeAsr::load("ok.bin", lib);
  NativeVad vad = NativeVad::load("ok.bin", lib);
  for (const Scripted& c : cases) {
    standin.script(c.text, c.error, 1);
    EXPECT_EQ(outcome([&] { return asr.acceptAudioEvent(kSilence100ms); }), c.audio) << c.what;
    EXPECT_EQ(outcome([&] { return asr.flushEvent(); }), c.flush) << c.what;
    EXPECT_EQ(outcome([&] { return vad.acceptAudioEvent(kSilence100ms); }), c.vad) << c.what;
    // Checked per row, so that a text left unreleased on an error path is reported with the row
    // that caused it; TearDown sees only the total.
    EXPECT_EQ(standin.texts_outstanding(), 0) << c.what;
  }
  standin.script("{\"type\":\"partial\",\"text\":\"hello\",\"words\":[{\"p\":0.5}]}", nullptr, 1);
  EXPECT_EQ(asr.acceptAudioEvent(kSilence100ms),
            Value::map({{Value("type"), Value("partial")},
                        {Value("text"), Value("hello")},
                        {Value("words"), Value::vector({Value::map({{Value("p"), Value(0.5)}})})}}));
  // Event texts are read up to the JSON reader's limit, and not a byte beyond it.
  std::string longest = "{\"t\":\"" + std::string(zorva::api::json::kMaxBytes - 8, 'a') + "\"}";
  // The opening {"t":" takes 6 bytes and the closing "} takes 2, hence the 8 subtracted above.
  // This makes sure the text sits exactly on the limit.
  ASSERT_EQ(longest.size(), zorva::api::json::kMaxBytes);
  standin.script(longest.c_str(), nullptr, 1);
  EXPECT_EQ(outcome([&] { return asr.acceptAudioEvent(kSilence100ms); }), "map");
  EXPECT_EQ(outcome([&] { return vad.acceptAudioEvent(kSilence100ms); }), "map");
  // A blank after the opening brace is legal JSON, so the text stays valid and only its length,
  // now one byte over, can make the reader refuse it.
  longest.insert(1, " ");
  standin.script(longest.c_str(), nullptr, 1);
  EXPECT_EQ(outcome([&] { return asr.acceptAudioEvent(kSilence100ms); }), "json error");
  EXPECT_EQ(outcome([&] { return vad.acceptAudioEvent(kSilence100ms); }), "json error");

  standin.script("{\"a\":1}", nullptr, 1);
  // The calls without Event in their name return the library's text as it came, unparsed.
  EXPECT_EQ(asr.acceptAudio(kSilence100ms), "{\"a\":1}");
  EXPECT_EQ(vad.acceptAudio(kSilence100ms), "{\"a\":1}");
}

TEST_F(NativeBindingStandIn, StartStatusesAndErrorTexts) {
  NativeAsr asr = NativeAsr::load("ok.bin", lib);
  // Status 0 alone means failure, so 7 passes like 1. An error text decides first: with status 1
  // it still fails the start, and with status 0 it replaces the general "did not start" message.
  struct Case {
    std::int32_t status;
    const char* error;
    const char* expected;
  } cases[] = {
      {1, nullptr, ""},
      {7, nullptr, ""},
      {0, nullptr, "Native ASR stream did not start."},
      {0, "no handle", "Failed to start the native ASR stream. no handle"},
      {1, "odd", "Failed to start the native ASR stream. odd"},
  };
  for (const Case& c : cases) {
    standin.script("{}", c.error, c.status);
    EXPECT_EQ(failure_of([&] { asr.startStream("seg", "en"); }), c.expected) << c.status;
  }
  standin.script("{}", nullptr, 1);
  asr.startStream("table-7", "");
  EXPECT_STREQ(standin.last_prefix(), "table-7");
  EXPECT_STREQ(standin.last_language(), "");
  // Kept apart from the text comparison, because a recorded "" alone need not tell an empty string
  // from a null pointer.
  EXPECT_EQ(standin.language_was_null(), 0) << "an empty language must reach the library as \"\"";
}

TEST_F(NativeBindingStandIn, AudioReachesTheLibraryIntactAndBadAudioNever) {
  NativeAsr asr = NativeAsr::load("ok.bin", lib);
  NativeVad vad = NativeVad::load("ok.bin", lib);
  std::vector<std::uint8_t> pcm(3202);
  // The bytes run 3, 10, 17 and so on, wrapping past 255 (index 36 gives 255, index 37 gives 6).
  // Neighbours differ, so a block that is shifted or cut changes the checksum.
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(i * 7 + 3);
  asr.acceptAudio(pcm);
  EXPECT_EQ(standin.last_byte_count(), 3202);
  EXPECT_EQ(standin.last_checksum(), testing::checksum(pcm.data(), pcm.size()));
  // Starting one sample in gives a span whose address and length both differ from the vector's, so
  // the count must be 3200 and the checksum must start at the third byte.
  vad.acceptAudio(std::span<const std::uint8_t>(pcm).subspan(2));
  EXPECT_EQ(standin.last_byte_count(), 3200);
  EXPECT_EQ(standin.last_checksum(), testing::checksum(pcm.data() + 2, 3200));

  // Taken after the good calls. The eight refused calls below must leave it unchanged, which shows
  // that bad audio is turned away before the library is entered.
  const int calls = standin.library_calls();
  const std::vector<std::uint8_t> odd(5, 1);
  for (const std::span<const std::uint8_t> bad :
       {std::span<const std::uint8_t>(), std::span<const std::uint8_t>(odd)}) {
    EXPECT_TRUE(throws_kind<ArgumentError>([&] { asr.acceptAudio(bad); }));
    EXPECT_TRUE(throws_kind<ArgumentError>([&] { asr.acceptAudioEvent(bad); }));
    EXPECT_TRUE(throws_kind<ArgumentError>([&] { vad.acceptAudio(bad); }));
    EXPECT_EQ(failure_of([&] { vad.acceptAudioEvent(bad); }), "Audio must be non-empty PCM16 bytes.");
  }
  EXPECT_EQ(standin.library_calls(), calls);
}

TEST_F(NativeBindingStandIn, ADisposedRecognizerRefusesWorkAndIsDestroyedOnce) {
  {
    NativeAsr asr = NativeAsr::load("ok.bin", lib);
    // The handle goes over to moved, and asr then reports itself disposed, though nothing has been
    // destroyed yet.
    NativeAsr moved = std::move(asr);
    EXPECT_TRUE(asr.is_disposed());  // NOLINT(bugprone-use-after-move): a moved-from wrapper owns nothing
    moved.dispose();
    // Destruction happens within dispose itself and doesn't wait for the destructor.
    EXPECT_EQ(standin.destroys(), 1);
    // Counted after the dispose, so that even the silent stopStream and second dispose below are
    // shown not to reach the library with a dead handle.
    const int calls = standin.library_calls();
    const char* kDisposed = "Native ASR has already been disposed.";
    EXPECT_EQ(failure_of([&] { moved.startStream("p", "en"); }), kDisposed);
    EXPECT_EQ(failure_of([&] { moved.acceptAudio(kSilence100ms); }), kDisposed);
    EXPECT_EQ(failure_of([&] { moved.acceptAudioEvent(kSilence100ms); }), kDisposed);
    EXPECT_EQ(failure_of([&] { moved.flush(); }), kDisposed);
    EXPECT_EQ(failure_of([&] { moved.flushEvent(); }), kDisposed);
    EXPECT_EQ(failure_of([&] { moved.stopStream(); }), "");
    EXPECT_EQ(failure_of([&] { moved.dispose(); }), "");
    EXPECT_EQ(standin.library_calls(), calls);
  }
  // Both wrappers have now left scope, the moved-from one and the disposed one, and neither
  // destroyed the handle again.
  EXPECT_EQ(standin.destroys(), 1);
  {
    NativeVad vad = NativeVad::load("ok.bin", lib);
    NativeAsr asr = NativeAsr::load("ok.bin", lib);
  }
  // The one from before plus the detector and the recognizer, neither of them disposed by hand.
  EXPECT_EQ(standin.destroys(), 3) << "a wrapper that goes away releases its handle";
}

}  // namespace native_asr_test
}  // namespace zorva::app::audio
