// The recognizer worker: the real detector through its worker thread, and stand-in libraries for
// the worker's texts, its load limits on fake time, and the handles it releases.
#include "app/audio/native_asr_worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/native_asr_standin.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/log.h"
#include "core/qtloop/qt_loop.h"
#include "native_asr/audio_files.h"
#include "support/run_posted.h"
#include "support/value_printing.h"

namespace zorva::app::audio {
namespace native_asr_worker_test {

using namespace std::chrono_literals;
using async::Future;
using testing::StandIn;

// The real-library tests depend on these shared files: a Silero model and a speech recording.
const std::string kSilero = std::string(ZORVA_SHARED_DIR) + "/models/ggml-silero-v6.2.0.bin";
const std::string kJfk = std::string(ZORVA_SHARED_DIR) + "/audio/jfk.wav";
// 3200 zero bytes are 1600 PCM16 samples, which is 100 ms at 16 kHz. The size has to stay even and
// non-zero, or the detector refuses the audio.
const std::vector<std::uint8_t> kSilence100ms(3200, 0);

// Qt keeps a reference to argc and uses argv for the application's whole life, so both are static.
// The instance is created on the first call, shared by every test and deliberately left undeleted.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "native_asr_worker_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

// The loop runs on fake time while the worker threads run in real time. A load limit therefore
// passes when a test calls loop.advance(), however slow the machine is, and waits for a worker are
// bounded in real time instead.
class WorkerTest : public ::testing::Test {
 public:
  // Every worker of a test is disposed by its end (dropping the owner disposes), and its thread
  // then ends by itself.
  void TearDown() override {
    // The test body's locals are gone by now, so owners held there have been dropped. The threads
    // wind down on their own, hence a wait and not a single check.
    EXPECT_TRUE(wait_for([] { return NativeAsrWorker::running_threads() == 0; }))
        << NativeAsrWorker::running_threads() << " worker threads outlived their owners";
  }

  // Waits (real time, for the worker thread) until `f` is complete, and returns its result.
  template <class T>
  T await(const Future<T>& f) {
    // Replies are delivered through the loop, so it has to be pumped here; blocking on the future
    // would keep the reply from arriving. EXPECT is used because gtest's ASSERT macros need a
    // function returning void.
    EXPECT_TRUE(loop.pump_until([&] { return f.is_ready(); }, 20s)) << "no reply from the worker";
    return f.get();
  }
  // The failure text of `f`, "" when it succeeds.
  template <class T>
  std::string failure(const Future<T>& f) {
    // get() rethrows the stored failure, which makes this work for any result type. Exceptions not
    // derived from std::exception pass through and fail the test.
    try {
      await(f);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // For a state of the stand-in that no reply announces (a create entered): the pump wakes every
  // 10 ms to look again.
  bool wait_for(const std::function<bool()>& done) {
    // 2000 rounds of 10 ms give a cap of about 20 s. The last call to done() counts a condition
    // that came true during the final round.
    for (int i = 0; i < 2000 && !done(); ++i) loop.pump_until(done, 10ms);
    return done();
  }
  // Processes every reply posted so far.
  void settle() { ASSERT_TRUE(zorva::testing::run_posted(loop, 20s)); }

  QCoreApplication& app_ = app();  // before the loop, which needs it
  async::QtLoop loop{async::QtLoop::Time::fake};
};

// --- The real library --------------------------------------------------------------------------

std::vector<Value> feed(WorkerTest& t, NativeAsrWorker& worker, const std::vector<int16_t>& audio,
                        const std::function<Value(std::span<const std::uint8_t>)>& direct) {
  // Sends one block at a time and waits for its reply before the next, so events[i] belongs to
  // block i and the detector sees the audio in order. An empty `direct` skips the side-by-side
  // comparison.
  std::vector<Value> events;
  constexpr std::size_t kBlock = 1600;  // 100 ms
  for (std::size_t at = 0; at < audio.size(); at += kBlock) {
    // The last block may be short: 4000 samples are sent as 1600, 1600 and 800. The span counts
    // bytes, hence n * 2.
    const std::size_t n = std::min(kBlock, audio.size() - at);
    const std::span<const std::uint8_t> pcm(reinterpret_cast<const std::uint8_t*>(audio.data() + at), n * 2);
    Future<Value> event = worker.acceptVadEvent(pcm);
    // A timeout stores a nil event, so the list keeps one entry per block and the caller's checks
    // on the events report the gap.
    events.push_back(t.loop.pump_until([&] { return event.is_ready(); }, 20s) ? event.get() : Value());
    if (direct) {
      EXPECT_EQ(events.back(), direct(pcm)) << "block at " << at;
    }
  }
  return events;
}

// Counts entries that are exactly true; a missing key or false adds nothing. The keys are strings,
// as decoded from JSON, not keywords.
int count_true(const std::vector<Value>& events, const char* key) {
  int n = 0;
  for (const Value& e : events) n += e.get(Value(key)) == Value(true) ? 1 : 0;
  return n;
}

TEST_F(WorkerTest, DetectorFindsOneUtteranceThroughTheWorkerAndRepeatsAfterReset) {
  // The padding is 2 * 16000 = 32000 samples, or two seconds at 16 kHz, giving the detector
  // silence as well as speech.
  const std::vector<int16_t> audio =
      zorva_asr_test::padded_with_silence(zorva_asr_test::read_wav_pcm16(kJfk), 2 * 16000);
  ASSERT_GT(audio.size(), 4u * 16000);
  const std::shared_ptr<NativeAsrWorker> worker = await(NativeAsrWorker::startVad(kSilero).future());
  // The same detector called directly on the loop thread, block by block beside the worker.
  NativeVad direct = NativeVad::load(kSilero);
  const auto direct_event = [&](std::span<const std::uint8_t> pcm) { return direct.acceptAudioEvent(pcm); };

  const std::vector<Value> first = feed(*this, *worker, audio, direct_event);
  // Division rounded up: 4000 samples give (4000 + 1599) / 1600 = 3 blocks.
  ASSERT_EQ(first.size(), (audio.size() + 1599) / 1600);
  EXPECT_EQ(count_true(first, "speech-started"), 1);
  EXPECT_EQ(count_true(first, "speech-ended"), 1);
  for (const Value& e : first) ASSERT_EQ(e.get(Value("event")), Value("wake-diagnostic")) << edn::print(e);

  // The reset must be complete before the audio is fed again, since equality with the first run
  // shows that no detector state was carried over. `direct` is left out of the second run because
  // it has not been reset and still holds the state of the first.
  await(worker->resetVad());
  const std::vector<Value> second = feed(*this, *worker, audio, {});
  EXPECT_EQ(second, first);
  worker->dispose();
}

TEST_F(WorkerTest, LoadFailuresComeBackAsTheirTextAndLeaveNoWorker) {
  const std::string missing = "/nonexistent/zorva/ggml-silero.bin";
  EXPECT_EQ(failure(NativeAsrWorker::startVad(missing).future()),
            "Failed to load the Silero wake VAD. Failed to load the Silero VAD model: " + missing);
  // Replaces the library path until the end of the test. The model is one that loads in other
  // tests, so the path alone causes this failure, and the expected text is the Linux dynamic
  // loader's own.
  SlotScope<std::string> nowhere(library_path_slot(), "/nonexistent/zorva/libzorva_native_asr.so");
  EXPECT_EQ(failure(NativeAsrWorker::startVad(kSilero).future()),
            "/nonexistent/zorva/libzorva_native_asr.so: cannot open shared object file: No such file or directory");
}

TEST_F(WorkerTest, RefusedAudioIsTheBindingsTextWithoutPrefix) {
  const std::shared_ptr<NativeAsrWorker> worker = await(NativeAsrWorker::startVad(kSilero).future());
  // Three bytes cannot be whole 16-bit samples. The valid block at the end shows that a refusal
  // leaves the worker usable.
  const std::vector<std::uint8_t> odd(3, 0);
  EXPECT_EQ(failure(worker->acceptVadEvent(odd)), "Audio must be non-empty PCM16 bytes.");
  EXPECT_EQ(failure(worker->acceptVadEvent({})), "Audio must be non-empty PCM16 bytes.");
  EXPECT_TRUE(await(worker->acceptVadEvent(kSilence100ms)).is_map());
}

// --- Stand-ins ---------------------------------------------------------------------------------

class StandInWorkerTest : public WorkerTest {
 protected:
  void TearDown() override {
    // A thread still held inside a create could not end, and the base class's wait would time out.
    // The counters are read after that wait so that they include what the threads released while
    // ending.
    standin.release_creates();
    WorkerTest::TearDown();
    EXPECT_EQ(standin.texts_outstanding(), 0) << "a library text was never released";
    EXPECT_EQ(standin.bad_frees(), 0) << "a library text was released twice, or was not the library's";
    EXPECT_EQ(standin.bad_destroys(), 0) << "a handle was destroyed twice";
  }
  std::shared_ptr<NativeAsrWorker> recognizer() { return await(NativeAsrWorker::start("ok.bin").future()); }
  std::shared_ptr<NativeAsrWorker> detector() { return await(NativeAsrWorker::startVad("ok.bin").future()); }

  // The controller and the workers use the same library path, so scripts, holds and counters set
  // up here apply to the calls made on the worker threads.
  StandIn standin{ZORVA_STANDIN_LIBRARY};
  SlotScope<std::string> path{library_path_slot(), ZORVA_STANDIN_LIBRARY};
};

TEST_F(StandInWorkerTest, LoadsRunOutOfTimeOnTheKitClockAndTheLateHandleIsReleasedOnce) {
  struct Case {
    const char* what;
    std::function<async::Task<std::shared_ptr<NativeAsrWorker>>()> start;
    async::Duration limit;
    const char* text;
  } cases[] = {
      {"model", [] { return NativeAsrWorker::start("ok.bin"); }, 60s,
       "Native ASR model loading exceeded the 60 second timeout."},
      {"detector", [] { return NativeAsrWorker::startVad("ok.bin"); }, 30s,
       "Silero wake VAD loading exceeded the 30 second timeout."},
  };
  for (const Case& c : cases) {
    // Each case counts creates and destroys from zero.
    standin.reset();
    standin.hold_creates();
    log::Capture capture;
    const auto started = c.start();
    // The load has to be inside the library before time moves, otherwise the late handle this test
    // is about might not exist.
    ASSERT_TRUE(wait_for([&] { return standin.waiting_creates() == 1; })) << c.what;
    // Checks both sides of the limit: for the model, the load is still pending at 59,999 ms and
    // fails at 60,000 ms. Settling in between ensures that a reply already posted would have been
    // noticed.
    loop.advance(c.limit - 1ms);
    settle();
    EXPECT_FALSE(started.is_ready()) << c.what;
    loop.advance(1ms);
    EXPECT_EQ(failure(started.future()), c.text) << c.what;

    // The create now succeeds for a load that has already failed, so no owner will receive its
    // handle and the worker has to destroy it.
    standin.release_creates();
    ASSERT_TRUE(wait_for([&] { return standin.destroys() == 1; })) << c.what;
    settle();
    EXPECT_EQ(standin.creates(), 1) << c.what;
    // Checked again after settling, because the wait above would also be satisfied just before a
    // second destroy.
    EXPECT_EQ(standin.destroys(), 1) << c.what;
    // The late reply must be dropped without a log line. front() is evaluated only on failure,
    // since gtest puts the streamed message in the failing branch.
    EXPECT_TRUE(capture.lines().empty()) << c.what << ": " << capture.lines().front();
  }
}

TEST_F(StandInWorkerTest, LoadFailuresPassThroughAndDisposeTheWorker) {
  EXPECT_EQ(failure(NativeAsrWorker::start("missing.bin").future()),
            "Failed to load the whisper.cpp runtime. no such model");
  EXPECT_EQ(failure(NativeAsrWorker::start("null.bin").future()), "whisper.cpp returned a null runtime handle.");
  EXPECT_EQ(failure(NativeAsrWorker::startVad("missing.bin").future()),
            "Failed to load the Silero wake VAD. no such model");
  // None of these loads produced a handle, so there is nothing to destroy.
  EXPECT_EQ(standin.destroys(), 0);
}

TEST_F(StandInWorkerTest, RequestIdsStartAtZeroAndRepliesToNoPendingIdAreDropped) {
  log::Capture capture;
  // spawn() gives a worker with nothing loaded, so the vad-load below is its first request and
  // gets id 0.
  const std::shared_ptr<NativeAsrWorker> worker = NativeAsrWorker::spawn();
  const Future<std::optional<std::string>> load = worker->request_("vad-load", std::string("ok.bin"));
  // Answers id 0 by hand before the loop is pumped, so the worker's real reply cannot get in
  // first.
  worker->handleMessage_({0, false, "settled before the worker answered"});
  EXPECT_EQ(failure(load), "settled before the worker answered");
  const Future<std::optional<std::string>> reset = worker->request_("vad-reset");
  // Ids -1 and 7 match no pending request and must leave id 1 pending. The failure for id 1
  // carries no text, which selects the default message.
  worker->handleMessage_({-1, true, std::nullopt});
  worker->handleMessage_({7, true, std::string("never issued")});
  worker->handleMessage_({1, false, std::nullopt});
  EXPECT_EQ(failure(reset), "Native ASR worker request failed.");
  // The worker's own replies to ids 0 and 1 arrive afterwards and are dropped; id 2 is served.
  const Future<std::optional<std::string>> audio = worker->request_("vad-audio", kSilence100ms);
  // request_ yields the library's text undecoded. An answer here also shows that the vad-load
  // really ran, although its future had been failed by hand.
  EXPECT_EQ(await(audio), std::optional<std::string>("{\"type\":\"standin\"}"));
  settle();
  EXPECT_TRUE(capture.lines().empty()) << capture.lines().front();
}

TEST_F(StandInWorkerTest, DisposeFailsPendingRequestsAndLaterOnesAtOnce) {
  const std::shared_ptr<NativeAsrWorker> worker = recognizer();
  const Future<Value> audio = worker->acceptAudioEvent(kSilence100ms);
  const Future<Value> flushed = worker->flushEvent();
  const Future<std::optional<std::string>> raw = worker->request_("stop");
  // The loop has not been pumped since the requests were made, so none of them can have been
  // answered yet.
  worker->dispose();
  EXPECT_TRUE(worker->is_stopped());
  // The raw future must be settled by dispose() itself, without pumping; the decoded ones are
  // awaited below.
  ASSERT_TRUE(raw.is_ready()) << "a pending request outlived dispose";
  EXPECT_EQ(failure(raw), "Native ASR worker stopped.");
  EXPECT_EQ(failure(audio), "Native ASR worker stopped.");
  EXPECT_EQ(failure(flushed), "Native ASR worker stopped.");

  ASSERT_TRUE(wait_for([&] { return standin.destroys() == 1; }));
  // Taken once the handle is destroyed, so the count is final. The same number at the end shows
  // that later requests did not reach the library.
  const int calls = standin.library_calls();
  const Future<std::optional<std::string>> late = worker->request_("audio", kSilence100ms);
  ASSERT_TRUE(late.is_ready()) << "a request after dispose must fail at once";
  EXPECT_EQ(failure(late), "Native ASR worker stopped.");
  EXPECT_EQ(failure(worker->acceptVadEvent(kSilence100ms)), "Native ASR worker stopped.");
  EXPECT_EQ(failure(worker->startStream("p", "en")), "Native ASR worker stopped.");
  // A second dispose succeeds and, by the final count, destroys nothing more.
  EXPECT_EQ(failure(worker->dispose()), "");
  settle();
  EXPECT_EQ(standin.library_calls(), calls);
  EXPECT_EQ(standin.destroys(), 1);
}

TEST_F(StandInWorkerTest, StartPayloadsSplitAtTabs) {
  const std::shared_ptr<NativeAsrWorker> worker = recognizer();
  struct Case {
    std::string payload;
    const char* prefix;
    const char* language;
  } cases[] = {
      {"table-1", "table-1", ""},
      {"table-1\ten", "table-1", "en"},
      {"table-1\tde\tignored\tpieces", "table-1", "de"},
      {"\t", "", ""},
      {"", "", ""},
  };
  // The first piece is the prefix and the second the language; further pieces are ignored, so
  // "table-1\tde\tignored\tpieces" gives "table-1" and "de". A missing piece reaches the library
  // as an empty string, not as a null pointer.
  for (const Case& c : cases) {
    await(worker->request_("start", c.payload));
    EXPECT_STREQ(standin.last_prefix(), c.prefix) << c.payload;
    EXPECT_STREQ(standin.last_language(), c.language) << c.payload;
    EXPECT_EQ(standin.language_was_null(), 0) << c.payload;
  }
  await(worker->startStream("seg", "fr"));
  EXPECT_STREQ(standin.last_prefix(), "seg");
  EXPECT_STREQ(standin.last_language(), "fr");
}

TEST_F(StandInWorkerTest, CommandsWithoutTheirHandleOrNameFailAndTheWorkerKeepsServing) {
  // This worker holds a detector and no recognizer; `asr` below is the reverse. Each failure
  // belongs to its own request, which the successful calls on the same workers confirm.
  const std::shared_ptr<NativeAsrWorker> worker = detector();
  EXPECT_EQ(failure(worker->acceptAudioEvent(kSilence100ms)), "Native ASR model is not loaded.");
  EXPECT_EQ(failure(worker->flushEvent()), "Native ASR model is not loaded.");
  EXPECT_EQ(failure(worker->startStream("p", "")), "Native ASR model is not loaded.");
  EXPECT_EQ(failure(worker->stopStream()), "Native ASR model is not loaded.");
  EXPECT_EQ(failure(worker->request_("transcribe", std::string("x"))), "Unknown native ASR worker command: transcribe");
  EXPECT_EQ(await(worker->acceptVadEvent(kSilence100ms)), Value::map({{Value("type"), Value("standin")}}));
  await(worker->resetVad());

  const std::shared_ptr<NativeAsrWorker> asr = recognizer();
  EXPECT_EQ(failure(asr->acceptVadEvent(kSilence100ms)), "Silero wake VAD is not loaded.");
  EXPECT_EQ(failure(asr->resetVad()), "Silero wake VAD is not loaded.");
  EXPECT_TRUE(await(asr->acceptAudioEvent(kSilence100ms)).is_map());
}

TEST_F(StandInWorkerTest, EventTextsAreDecodedOnTheLoop) {
  const std::shared_ptr<NativeAsrWorker> asr = recognizer();
  const std::shared_ptr<NativeAsrWorker> vad = detector();
  // One script serves both workers, so every call is awaited before the script changes. An empty
  // text means "no event" for the recognizer, on audio and on flush, but is an error for the
  // detector.
  standin.script("", nullptr, 1);
  EXPECT_EQ(await(asr->acceptAudioEvent(kSilence100ms)), Value());
  EXPECT_EQ(await(asr->flushEvent()), Value());
  EXPECT_EQ(failure(vad->acceptVadEvent(kSilence100ms)), "Silero wake VAD returned an empty event.");

  // Valid JSON that is not an object is refused, with a separate text for each kind of call.
  standin.script("[{\"event\":\"final\"}]", nullptr, 1);
  EXPECT_EQ(failure(asr->acceptAudioEvent(kSilence100ms)), "Native ASR returned a non-object event.");
  EXPECT_EQ(failure(asr->flushEvent()), "Native ASR returned a non-object flush event.");
  EXPECT_EQ(failure(vad->acceptVadEvent(kSilence100ms)), "Silero wake VAD returned a non-object event.");

  // Only the start is compared, as the rest is the parser's own wording.
  standin.script("{\"event\":", nullptr, 1);
  EXPECT_TRUE(failure(asr->acceptAudioEvent(kSilence100ms)).starts_with("Invalid JSON event: "));

  standin.script(nullptr, "decoder broke", 0);
  EXPECT_EQ(failure(asr->startStream("p", "en")), "Failed to start the native ASR stream. decoder broke");
  EXPECT_EQ(failure(asr->acceptAudioEvent(kSilence100ms)), "Native ASR audio processing failed. decoder broke");
  EXPECT_EQ(failure(vad->acceptVadEvent(kSilence100ms)), "Silero wake VAD audio processing failed. decoder broke");
  // A zero result without an error text is still a failed start, and it gets its own message.
  standin.script("{}", nullptr, 0);
  EXPECT_EQ(failure(asr->startStream("p", "en")), "Native ASR stream did not start.");

  standin.script("{\"event\":\"partial\",\"text\":\"ok\"}", nullptr, 1);
  EXPECT_EQ(await(asr->flushEvent()), Value::map({{Value("event"), Value("partial")}, {Value("text"), Value("ok")}}));
  await(asr->stopStream());
}

// Regression: worker threads were detached, so a decode in flight when the program closed ran on
// into the teardown and crashed it. stopAll() returns only once every worker thread has ended.
TEST_F(StandInWorkerTest, StopAllDropsWhatIsQueuedAndJoinsEveryThreadEvenInANativeCall) {
  // A worker that is already gone before stopAll() must not disturb it. Its handle is the first of
  // the three creates and destroys counted below.
  std::shared_ptr<NativeAsrWorker> dropped = detector();
  dropped.reset();
  ASSERT_TRUE(wait_for([&] { return standin.destroys() == 1; }));
  const std::shared_ptr<NativeAsrWorker> busy = NativeAsrWorker::spawn();
  // Spawned after `busy`, so stopAll disposes it only once it has abandoned busy's queue.
  const std::shared_ptr<NativeAsrWorker> idle = recognizer();
  // Held only after `idle` has loaded, or that load would block too. The next create, made by
  // `busy`, stays inside the library until released.
  standin.hold_creates();
  const auto load = busy->request_("load", std::string("ok.bin"));
  ASSERT_TRUE(wait_for([&] { return standin.waiting_creates() == 1; }));
  // A backlog of audio behind the call in progress, as a decode slower than speech leaves.
  for (int i = 0; i < 5; ++i) (void)busy->acceptAudioEvent(kSilence100ms);
  const int callsBefore = standin.library_calls();
  // The native call ends on another thread while stopAll waits for it: not before stopAll has
  // abandoned busy's queue (seen as idle's handle released), or the backlog would rightly run.
  std::atomic<bool> stopping_seen{false};
  // stopAll() blocks the test thread, so the release must come from another one. The second
  // destroy is idle's, after the one from `dropped`. If it does not come within 20 s the create is
  // released anyway, so the test fails instead of hanging.
  std::thread releaser([this, &stopping_seen] {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (standin.destroys() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    stopping_seen = standin.destroys() >= 2;
    standin.release_creates();
  });
  NativeAsrWorker::stopAll();
  // These checks are EXPECTs on purpose: an ASSERT would return with `releaser` still joinable,
  // and destroying such a thread terminates the program.
  EXPECT_EQ(NativeAsrWorker::running_threads(), 0);
  // The three handles are those of `dropped`, `idle` and `busy`; the last was created while
  // stopAll() was already waiting.
  EXPECT_EQ(standin.destroys(), standin.creates()) << "every handle is released before stopAll returns";
  EXPECT_EQ(standin.creates(), 3);
  EXPECT_EQ(standin.library_calls(), callsBefore) << "the queued audio was dropped unrun";
  // Joined before stopping_seen is read and before the locals it refers to go away.
  releaser.join();
  EXPECT_TRUE(stopping_seen) << "stopAll waited on the native call before it disposed the other workers";
  EXPECT_TRUE(idle->is_stopped());
  EXPECT_EQ(failure(idle->flushEvent()), "Native ASR worker stopped.");
  settle();
  // A worker spawned afterwards works as before.
  EXPECT_TRUE(await(recognizer()->acceptAudioEvent(kSilence100ms)).is_map());
}

TEST_F(StandInWorkerTest, EveryHandleIsDestroyedOnce) {
  {
    const std::shared_ptr<NativeAsrWorker> worker = NativeAsrWorker::spawn();
    // One worker can hold a recognizer and a detector together. Three creates with one replacement
    // leave two live handles, so dispose() brings the destroys from 1 to 3.
    await(worker->request_("load", std::string("ok.bin")));
    await(worker->request_("vad-load", std::string("ok.bin")));
    await(worker->request_("load", std::string("ok.bin")));  // replaces the first recognizer
    EXPECT_EQ(standin.destroys(), 1);
    worker->dispose();
    ASSERT_TRUE(wait_for([&] { return standin.destroys() == 3; }));
    // The first thread has to be gone, or the count of exactly one running thread in the next
    // block would not hold.
    EXPECT_TRUE(wait_for([] { return NativeAsrWorker::running_threads() == 0; }));
  }
  {
    std::shared_ptr<NativeAsrWorker> dropped = detector();
    ASSERT_EQ(NativeAsrWorker::running_threads(), 1);
    dropped.reset();  // an owner that goes away disposes its worker
    ASSERT_TRUE(wait_for([&] { return standin.destroys() == 4; }));
    EXPECT_TRUE(wait_for([] { return NativeAsrWorker::running_threads() == 0; }));
  }
  // Processes what is still posted before the final counts, so that a repeated destroy would show.
  settle();
  EXPECT_EQ(standin.creates(), 4);
  EXPECT_EQ(standin.destroys(), 4);
}

}  // namespace native_asr_worker_test
}  // namespace zorva::app::audio
