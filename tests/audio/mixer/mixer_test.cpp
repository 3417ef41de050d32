// The mixer on a fake output: voices rendered by hand on the test's thread and compared with a
// model of what they must sum to (volumes, ramps, pauses, loops, seeks, ends), the reader
// thread's disk voices, decoding of every format, and the failures a caller can see.
#include "audio/mixer/mixer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "audio/contracts/playback_engine.h"
#include "audio/mixer/fake_mixer_output.h"
#include "core/async_manual_loop.h"
#include "support/sound_files.h"

namespace zorva::audio::mixer {
namespace mixer_test {

using namespace std::chrono_literals;
using testing::FakeMixerOutput;
using testing::TempFolder;

constexpr int kRate = 44100;
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// A pattern whose every sample is known and none is zero, so silence is told apart.
float patternA(std::int64_t i, int c) { return 0.1f + static_cast<float>((i * 7 + c * 3) % 50) / 100.0f; }
float patternB(std::int64_t i, int c) { return -0.2f - static_cast<float>((i * 3 + c * 11) % 40) / 100.0f; }

// Frames as microseconds, for frame counts that are whole multiples of 441 (10 ms).
PlaybackEngine::Microseconds framesToTime(std::int64_t frames) {
  return PlaybackEngine::Microseconds(frames * 1000000 / kRate);
}

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override { start(Mixer::Options()); }

  void start(Mixer::Options options, PlaybackEngineOptions engine = {}) {
    options.afterReaderPass = [poster = loop.poster(), gate = gate] {
      gate->pass();
      poster.post([] {});
    };
    mixer = Mixer::create(output, options);
    auto ready = mixer->init(engine);
    ASSERT_TRUE(loop.pump_until([&] { return ready.is_ready(); }, 5s));
    ready.get();
  }

  template <class T>
  T await(const async::Future<T>& f) {
    EXPECT_TRUE(loop.pump_until([&] { return f.is_ready(); }, 10s));
    return f.get();
  }

  // Waits for `f` while the output keeps rendering, as a running output would: stops complete
  // once the audio side took them.
  void awaitPlaying(const async::Future<void>& f) {
    EXPECT_TRUE(loop.pump_until(
        [&] {
          if (output->isRendering()) output->render(64);
          return f.is_ready();
        },
        10s));
    f.get();
  }

  std::string pattern(const std::string& name, std::int64_t frames, float (*fn)(std::int64_t, int) = patternA) {
    std::string path = folder.file(name);
    testing::writeSound(path, kFloatWav, kRate, 2, frames, fn);
    return path;
  }

  SoundSource load(const std::string& path, SourceLoadMode mode = SourceLoadMode::memory) {
    return await(mixer->loadFile(path, mode));
  }

  // The text of the load's failure, or "" when it loaded.
  std::string loadFailure(const std::string& path, SourceLoadMode mode) {
    auto f = mixer->loadFile(path, mode);
    EXPECT_TRUE(loop.pump_until([&] { return f.is_ready(); }, 10s));
    try {
      f.get();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Records the voices its events name.
  void watch(SoundSource source) {
    subscriptions.push_back(
        mixer->sourceEvents(source).listen([this](const SourceEvent& e) { ended.push_back(e.voice); }));
  }

  // Renders in steps of `step` frames, dropping silent frames, until `frames` audible frames
  // came or the voice ended; returns them.
  std::vector<float> audible(std::int64_t frames, std::int64_t step = 1000) {
    std::vector<float> heard;
    auto take = [&] {
      std::vector<float> out = output->render(step);
      for (std::size_t i = 0; i < out.size(); i += 2) {
        if (out[i] == 0.0f && out[i + 1] == 0.0f) continue;
        if (static_cast<std::int64_t>(heard.size() / 2) < frames) heard.insert(heard.end(), {out[i], out[i + 1]});
      }
      return static_cast<std::int64_t>(heard.size() / 2) >= frames || !ended.empty();
    };
    EXPECT_TRUE(loop.pump_until(take, 10s));
    return heard;
  }

  // Holds the reader thread after its pass while closed, as a starved reader would be held.
  struct ReaderGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    bool holding = false;  // the reader waits at the gate

    void pass() {
      std::unique_lock lock(mutex);
      if (!closed) return;
      holding = true;
      changed.notify_all();
      changed.wait(lock, [this] { return !closed; });
      holding = false;
    }
    // Returns once the reader waits at the gate.
    bool close() {
      std::unique_lock lock(mutex);
      closed = true;
      return changed.wait_for(lock, 5s, [this] { return holding; });
    }
    void open() {
      std::lock_guard lock(mutex);
      closed = false;
      changed.notify_all();
    }
  };

  async::ManualLoop loop;
  std::shared_ptr<ReaderGate> gate = std::make_shared<ReaderGate>();
  std::shared_ptr<FakeMixerOutput> output = std::make_shared<FakeMixerOutput>();
  std::shared_ptr<Mixer> mixer;
  TempFolder folder;
  std::vector<VoiceHandle> ended;
  std::vector<async::Subscription> subscriptions;
};

// Asserts that `out` (interleaved stereo) equals model(frame, channel) for every frame.
template <class Model>
void expectFrames(const std::vector<float>& out, Model model, const char* what) {
  for (std::size_t i = 0; i < out.size() / 2; ++i) {
    for (int c = 0; c < 2; ++c) {
      ASSERT_NEAR(out[i * 2 + c], model(static_cast<std::int64_t>(i), c), 1e-5) << what << " at frame " << i;
    }
  }
}

TEST_F(MixerTest, VoicesSumAtTheirVolumes) {
  SoundSource a = load(pattern("a.wav", 2000));
  SoundSource b = load(pattern("b.wav", 2000, patternB));
  mixer->play(a, 0.5, false, false);
  mixer->play(b, 0.25, false, false);
  expectFrames(
      output->render(300), [](auto i, int c) { return 0.5f * patternA(i, c) + 0.25f * patternB(i, c); }, "sum");
}

TEST_F(MixerTest, VolumeChangeRampsOverOneBuffer) {
  VoiceHandle v = mixer->play(load(pattern("a.wav", 2000)), 1.0, false, false);
  output->render(10);
  mixer->setVolume(v, 0.5);
  expectFrames(
      output->render(100), [](auto i, int c) { return patternA(10 + i, c) * (1.0f - 0.5f * i / 100.0f); }, "ramp");
  expectFrames(
      output->render(50), [](auto i, int c) { return 0.5f * patternA(110 + i, c); }, "after the ramp");
}

// An output may ask for a long buffer at once: a change still ramps over one slice, not over the
// whole buffer, and the rest of the buffer is at the new level.
TEST_F(MixerTest, AChangeInALongBufferRampsOverOneSliceOnly) {
  constexpr std::int64_t kSlice = VoiceMixer::kRampFrames;
  struct Case {
    const char* what;
    bool pause;
    float target;
  };
  for (const Case& c : {Case{"volume", false, 0.5f}, Case{"pause", true, 0.0f}}) {
    VoiceHandle v = mixer->play(load(pattern(std::string(c.what) + ".wav", 8000)), 1.0, false, false);
    output->render(10);
    if (c.pause) {
      mixer->setPause(v, true);
    } else {
      mixer->setVolume(v, c.target);
    }
    const std::vector<float> out = output->render(3 * kSlice + 100);
    expectFrames(
        out,
        [&](auto i, int ch) {
          if (c.pause && i >= kSlice) return 0.0f;  // a paused voice stays where it is
          const float gain = i < kSlice ? 1.0f + (c.target - 1.0f) * static_cast<float>(i) / kSlice : c.target;
          return patternA(10 + i, ch) * gain;
        },
        c.what);
    awaitPlaying(mixer->stop(v));
  }
}

// Guards against commands stuck behind a full queue until some later call.
TEST_F(MixerTest, CommandsBeyondTheQueuesRoomFollowInOrder) {
  VoiceHandle v = mixer->play(load(pattern("a.wav", 20000)), 1.0, false, false);
  for (int i = 0; i < 6000; ++i) mixer->setVolume(v, i % 2 == 0 ? 0.9 : 0.1);
  mixer->setVolume(v, 0.25);
  output->render(10);
  loop.advance(10ms);
  output->render(10);
  loop.advance(10ms);
  expectFrames(
      output->render(100), [](auto i, int c) { return 0.25f * patternA(20 + i, c); }, "the last volume");
}

TEST_F(MixerTest, PauseFadesOutHoldsItsPlaceAndResumesThere) {
  VoiceHandle v = mixer->play(load(pattern("a.wav", 2000)), 1.0, false, false);
  output->render(100);
  mixer->setPause(v, true);
  EXPECT_TRUE(mixer->isPaused(v));
  expectFrames(
      output->render(100), [](auto i, int c) { return patternA(100 + i, c) * (1.0f - i / 100.0f); }, "fade out");
  expectFrames(
      output->render(300), [](auto, int) { return 0.0f; }, "paused");
  EXPECT_EQ(mixer->position(v), framesToTime(200));
  mixer->setPause(v, false);
  expectFrames(
      output->render(100), [](auto i, int c) { return patternA(200 + i, c) * (i / 100.0f); }, "fade in");
}

TEST_F(MixerTest, LoopingVoiceWrapsAndIsNeverReportedEnded) {
  SoundSource s = load(pattern("a.wav", 1000));
  watch(s);
  VoiceHandle v = mixer->play(s, 1.0, true, false);
  std::vector<float> out;
  for (int i = 0; i < 8; ++i) {
    std::vector<float> part = output->render(333);
    out.insert(out.end(), part.begin(), part.end());
  }
  expectFrames(
      out, [](auto i, int c) { return patternA(i % 1000, c); }, "loop");
  // Events keep their order: an end would come before the stop's.
  awaitPlaying(mixer->stop(v));
  EXPECT_EQ(ended, std::vector<VoiceHandle>{v});
}

TEST_F(MixerTest, VoicePlayedToItsEndIsReportedOnceAndItsHandleDies) {
  SoundSource s = load(pattern("a.wav", 1000));
  watch(s);
  VoiceHandle v = mixer->play(s, 1.0, false, false);
  output->render(600);
  expectFrames(
      output->render(600), [](auto i, int c) { return i < 400 ? patternA(600 + i, c) : 0.0f; }, "end");
  ASSERT_TRUE(loop.pump_until([&] { return !ended.empty(); }, 5s));
  awaitPlaying(mixer->stop(v));
  EXPECT_EQ(ended, std::vector<VoiceHandle>{v});
  EXPECT_EQ(mixer->position(v), PlaybackEngine::Microseconds(0));
  mixer->seek(v, 1ms);
  mixer->setVolume(v, 0.1);
  expectFrames(
      output->render(50), [](auto, int) { return 0.0f; }, "after the end");
}

TEST_F(MixerTest, WithoutReleaseAnEndedVoiceStaysSilentAtItsEnd) {
  output = std::make_shared<FakeMixerOutput>();
  PlaybackEngineOptions engine;
  engine.releaseEndedVoices = false;
  start(Mixer::Options(), engine);
  SoundSource s = load(pattern("a.wav", 882));
  watch(s);
  VoiceHandle v = mixer->play(s, 1.0, false, false);
  output->render(1000);
  EXPECT_EQ(mixer->position(v), framesToTime(882));
  awaitPlaying(mixer->stop(v));
  EXPECT_EQ(ended, std::vector<VoiceHandle>{v}) << "only the stop is reported";
}

TEST_F(MixerTest, StopAndDisposalReportEachVoiceOnce) {
  SoundSource s = load(pattern("a.wav", 5000));
  SoundSource other = load(pattern("b.wav", 5000, patternB));
  watch(s);
  watch(other);
  VoiceHandle v1 = mixer->play(s, 1.0, false, false);
  VoiceHandle v2 = mixer->play(s, 1.0, true, false);
  VoiceHandle v3 = mixer->play(other, 1.0, false, false);
  output->render(100);
  awaitPlaying(mixer->stop(v1));
  EXPECT_EQ(ended, std::vector<VoiceHandle>{v1});
  bool closed = false;
  subscriptions.push_back(mixer->sourceEvents(s).listen([](const SourceEvent&) {}, {}, [&] { closed = true; }));
  awaitPlaying(mixer->disposeSource(s));
  EXPECT_EQ(ended, (std::vector<VoiceHandle>{v1, v2}));
  loop.run_until_idle();
  EXPECT_TRUE(closed);
  EXPECT_THROW(mixer->play(s, 1.0, false, false), Error);
  const std::int64_t at = (mixer->position(v3).count() * kRate + 999999) / 1000000;
  expectFrames(
      output->render(100), [at](auto i, int c) { return patternB(at + i, c); }, "the other source plays on");
  EXPECT_GT(v3.value, v2.value);
}

TEST_F(MixerTest, UnknownHandlesDoNothingAndHandlesAreNeverReused) {
  SoundSource s = load(pattern("a.wav", 1000));
  VoiceHandle unknown{12345};
  mixer->setPause(unknown, true);
  mixer->setVolume(unknown, 0.2);
  mixer->setLooping(unknown, true);
  mixer->seek(unknown, 5ms);
  EXPECT_FALSE(mixer->isPaused(unknown));
  EXPECT_EQ(mixer->position(unknown), PlaybackEngine::Microseconds(0));
  EXPECT_TRUE(mixer->stop(unknown).is_ready());
  await(mixer->disposeSource(SoundSource{777}));
  std::vector<VoiceHandle> seen;
  for (int i = 0; i < 5; ++i) {
    VoiceHandle v = mixer->play(s, 1.0, false, false);
    for (VoiceHandle earlier : seen) EXPECT_NE(v, earlier);
    seen.push_back(v);
    awaitPlaying(mixer->stop(v));
  }
}

TEST_F(MixerTest, DeinitEndsEveryVoiceOnceAndASecondInitStartsAfresh) {
  SoundSource s = load(pattern("a.wav", 5000));
  watch(s);
  VoiceHandle v1 = mixer->play(s, 1.0, true, false);
  VoiceHandle v2 = mixer->play(s, 1.0, false, true);
  output->render(100);
  bool closed = false;
  subscriptions.push_back(mixer->sourceEvents(s).listen([](const SourceEvent&) {}, {}, [&] { closed = true; }));
  mixer->deinit();
  EXPECT_FALSE(mixer->isInitialized());
  EXPECT_FALSE(output->isRendering());
  ASSERT_TRUE(loop.pump_until([&] { return closed; }, 5s)) << "the source is disposed";
  EXPECT_EQ(ended, (std::vector<VoiceHandle>{v1, v2}));
  EXPECT_THROW(mixer->position(v1), PlaybackEngineNotInitialized);
  await(mixer->init(PlaybackEngineOptions{}));
  EXPECT_THROW(mixer->play(s, 1.0, false, false), Error) << "its sources went with it";
  mixer->play(load(pattern("b.wav", 1000, patternB)), 1.0, false, false);
  expectFrames(output->render(100), patternB, "plays again");
}

TEST_F(MixerTest, QueriesBeforeInitialisationRaiseTheirOwnError) {
  auto fresh = Mixer::create(std::make_shared<FakeMixerOutput>());
  EXPECT_FALSE(fresh->isInitialized());
  EXPECT_THROW(fresh->position(VoiceHandle{1}), PlaybackEngineNotInitialized);
  EXPECT_THROW(fresh->isPaused(VoiceHandle{1}), PlaybackEngineNotInitialized);
  EXPECT_THROW(fresh->length(SoundSource{1}), PlaybackEngineNotInitialized);
  EXPECT_THROW(fresh->play(SoundSource{1}, 1.0, false, false), PlaybackEngineNotInitialized);
  auto load = fresh->loadFile(folder.file("x.wav"), SourceLoadMode::memory);
  loop.run_until_idle();
  EXPECT_THROW(load.get(), PlaybackEngineNotInitialized);
}

TEST_F(MixerTest, SeekLandsOnTheFrameInMemoryAndOnDisk) {
  for (SourceLoadMode mode : {SourceLoadMode::memory, SourceLoadMode::disk}) {
    SCOPED_TRACE(mode == SourceLoadMode::memory ? "memory" : "disk");
    ended.clear();
    SoundSource s = load(pattern(mode == SourceLoadMode::memory ? "m.wav" : "d.wav", 20000), mode);
    watch(s);
    VoiceHandle v = mixer->play(s, 1.0, false, false);
    mixer->seek(v, framesToTime(8820));
    expectFrames(
        audible(3000), [](auto i, int c) { return patternA(8820 + i, c); }, "after the seek");
    awaitPlaying(mixer->stop(v));
  }
}

// A seek into a disk voice that the reader serves late: the voice is silent meanwhile, but its
// place moves on with the time that passed, and its sound starts there, not at the frame sought.
// Sought while playing, and while paused then let go as a hand-off starts its song.
TEST_F(MixerTest, ADiskVoiceSoughtWhileTheReaderIsLateSoundsWhereTimeHasTakenIt) {
  constexpr std::int64_t kSought = 8820;
  constexpr std::int64_t kStep = 441;
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "sought while paused" : "sought while playing");
    SoundSource s = load(pattern(paused ? "p.wav" : "d.wav", 60000), SourceLoadMode::disk);
    VoiceHandle v = mixer->play(s, 1.0, false, paused);
    if (!paused) audible(1000);  // its ring is filled and playing
    ASSERT_TRUE(gate->close());
    mixer->seek(v, framesToTime(kSought));
    if (paused) mixer->setPause(v, false);
    std::int64_t silent = 0;
    for (int i = 0; i < 10; ++i) {
      const std::vector<float> out = output->render(kStep);
      ASSERT_EQ(out, std::vector<float>(out.size(), 0.0f)) << "nothing to play before the reader serves the seek";
      silent += kStep;
    }
    EXPECT_EQ(mixer->position(v), framesToTime(kSought + silent)) << "while it waits";
    gate->open();
    // Rendered until its sound starts, frame by frame counted.
    std::vector<float> heard;
    ASSERT_TRUE(loop.pump_until(
        [&] {
          const std::vector<float> out = output->render(kStep);
          for (std::size_t i = 0; i < out.size(); i += 2) {
            if (heard.empty() && out[i] == 0.0f && out[i + 1] == 0.0f) {
              ++silent;
            } else {
              heard.insert(heard.end(), {out[i], out[i + 1]});
            }
          }
          return heard.size() >= 2000;
        },
        10s));
    expectFrames(
        heard, [&](auto i, int c) { return patternA(kSought + silent + i, c); }, "once served");
    awaitPlaying(mixer->stop(v));
  }
}

TEST_F(MixerTest, DiskVoiceStreamsInOrderThroughUnderrunsAndEndsOnce) {
  Mixer::Options options;
  options.diskAhead = 0ms;  // the smallest ring: 4096 frames
  output = std::make_shared<FakeMixerOutput>();
  start(options);
  SoundSource s = load(pattern("a.wav", 20000), SourceLoadMode::disk);
  watch(s);
  VoiceHandle v = mixer->play(s, 1.0, false, false);
  // More than the ring can ever hold: the rest of the buffer is silence.
  std::vector<float> first = output->render(10000);
  EXPECT_GE(mixer->underruns(), 1u);
  std::vector<float> heard;
  for (std::size_t i = 0; i < first.size(); i += 2) {
    if (first[i] != 0.0f || first[i + 1] != 0.0f) heard.insert(heard.end(), {first[i], first[i + 1]});
  }
  std::vector<float> rest = audible(20000 - static_cast<std::int64_t>(heard.size() / 2), 700);
  heard.insert(heard.end(), rest.begin(), rest.end());
  ASSERT_EQ(heard.size(), 40000u);
  expectFrames(heard, patternA, "streamed");
  ASSERT_TRUE(loop.pump_until(
      [&] {
        output->render(100);
        return !ended.empty();
      },
      5s));
  EXPECT_EQ(ended, std::vector<VoiceHandle>{v});
}

TEST_F(MixerTest, LoopingDiskVoiceWraps) {
  SoundSource s = load(pattern("a.wav", 3000), SourceLoadMode::disk);
  mixer->play(s, 1.0, true, false);
  expectFrames(
      audible(7000), [](auto i, int c) { return patternA(i % 3000, c); }, "disk loop");
}

// Guards against a disk voice that waits forever for a file removed after its load.
TEST_F(MixerTest, DiskVoiceWhoseFileIsGoneEndsOnceEvenAfterASeek) {
  std::string path = pattern("gone.wav", 20000);
  SoundSource s = load(path, SourceLoadMode::disk);
  watch(s);
  std::filesystem::remove(path);
  VoiceHandle v = mixer->play(s, 1.0, false, false);
  mixer->seek(v, framesToTime(4410));
  ASSERT_TRUE(loop.pump_until(
      [&] {
        output->render(100);
        return !ended.empty();
      },
      5s));
  EXPECT_EQ(ended, std::vector<VoiceHandle>{v});
}

TEST_F(MixerTest, LongMemorySourceStreamsFromDisk) {
  Mixer::Options options;
  options.memoryLimit = 1s;
  output = std::make_shared<FakeMixerOutput>();
  start(options);
  SoundSource shortOne = load(pattern("short.wav", kRate));
  SoundSource longOne = load(pattern("long.wav", kRate + 1));
  EXPECT_EQ(mixer->loadedMode(shortOne), SourceLoadMode::memory);
  EXPECT_EQ(mixer->loadedMode(longOne), SourceLoadMode::disk);
  EXPECT_EQ(mixer->length(longOne), PlaybackEngine::Microseconds((kRate + 1) * 1000000LL / kRate));
  mixer->play(longOne, 1.0, false, false);
  expectFrames(audible(2000), patternA, "the long source plays");
}

TEST_F(MixerTest, MonoIsDoubledAndMoreChannelsAreMixedDown) {
  std::string mono = folder.file("mono.wav");
  testing::writeSound(mono, kFloatWav, kRate, 1, 500, [](auto i, int) { return patternA(i, 0); });
  std::string four = folder.file("four.wav");
  testing::writeSound(four, kFloatWav, kRate, 4, 500, [](auto i, int c) { return patternA(i, c); });
  VoiceHandle v = mixer->play(load(mono), 1.0, false, false);
  expectFrames(
      output->render(200), [](auto i, int) { return patternA(i, 0); }, "mono");
  awaitPlaying(mixer->stop(v));
  mixer->play(load(four), 1.0, false, false);
  expectFrames(
      output->render(200), [](auto i, int c) { return (patternA(i, c) + patternA(i, c + 2)) / 2.0f; }, "four channels");
}

// Tone files in each format, written at the format's rate: they load with their true length and
// play the tone at its level after resampling.
TEST_F(MixerTest, EveryFormatLoadsWithItsLengthAndPlaysItsToneAtItsLevel) {
  for (const testing::SoundFormat& format : testing::fiveFormats()) {
    SCOPED_TRACE(format.name);
    std::string path = folder.file(std::string("tone.") + format.extension);
    testing::writeTone(path, format.format, format.rate, 1, 1.0, 1000.0, 0.5);
    SoundSource s = load(path);
    EXPECT_NEAR(static_cast<double>(mixer->length(s).count()), 1e6, 30e3);
    VoiceHandle v = mixer->play(s, 1.0, false, false);
    output->render(kRate / 4);
    std::vector<float> middle = output->render(kRate / 2);
    for (int channel = 0; channel < 2; ++channel) {
      EXPECT_NEAR(testing::decibels(testing::tonePower(middle, kRate, 1000.0, 2, channel), 0.5), 0.0, 0.5);
    }
    awaitPlaying(mixer->stop(v));
  }
}

TEST_F(MixerTest, VolumeHalfIsSixDecibelsDown) {
  std::string path = folder.file("tone.wav");
  testing::writeTone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, 1.0, 440.0, 0.5);
  mixer->play(load(path), 0.5, false, false);
  std::vector<float> out = output->render(kRate / 2);
  EXPECT_NEAR(testing::decibels(testing::tonePower(out, kRate, 440.0), 0.5), -6.02, 0.1);
}

TEST_F(MixerTest, BadFilesFailTheirLoadWithTheDecodersReason) {
  std::string empty = folder.file("empty.wav");
  testing::writeText(empty, "");
  std::string text = folder.file("notes.mp3");
  testing::writeText(text, "These are the notes of the session, not music.\n");
  struct Case {
    const char* what;
    std::string path;
  };
  for (const Case& c : {Case{"missing", folder.file("missing.ogg")}, Case{"empty", empty}, Case{"text", text}}) {
    for (SourceLoadMode mode : {SourceLoadMode::memory, SourceLoadMode::disk}) {
      SCOPED_TRACE(c.what);
      std::string failure = loadFailure(c.path, mode);
      EXPECT_EQ(failure.rfind("Could not load the sound file \"" + c.path + "\": ", 0), 0u) << failure;
      EXPECT_GT(failure.size(), c.path.size() + 36) << "the decoder's reason follows";
    }
  }
}

TEST_F(MixerTest, TruncatedFlacEndsEarlyAndCleanly) {
  std::string path = folder.file("cut.flac");
  testing::writeTone(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate, 2, 2.0, 440.0, 0.5);
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  for (SourceLoadMode mode : {SourceLoadMode::memory, SourceLoadMode::disk}) {
    SCOPED_TRACE(mode == SourceLoadMode::memory ? "memory" : "disk");
    ended.clear();
    SoundSource s = load(path, mode);
    watch(s);
    VoiceHandle v = mixer->play(s, 1.0, false, false);
    std::vector<float> heard = audible(2 * kRate, 4410);
    ASSERT_TRUE(loop.pump_until(
        [&] {
          output->render(1000);
          return !ended.empty();
        },
        5s));
    EXPECT_EQ(ended, std::vector<VoiceHandle>{v});
    EXPECT_GT(heard.size() / 2, static_cast<std::size_t>(kRate / 4)) << "what was there played";
    EXPECT_LT(heard.size() / 2, static_cast<std::size_t>(2 * kRate)) << "and it ended early";
  }
}

// Nothing audible for the hold time holds the output; whatever makes a voice audible lets it go
// before the voice's first frame, and the voice starts where it was.
TEST_F(MixerTest, OutputIsHeldWhileNothingIsAudibleAndLetGoBeforeAVoiceSounds) {
  const Mixer::Options defaults;
  // Nothing plays from the start: held once the hold time has passed, not before.
  loop.advance(defaults.holdAfter - 1ms);
  EXPECT_FALSE(output->held);
  loop.advance(1ms);
  EXPECT_EQ(output->holds, std::vector<bool>{true});
  EXPECT_FALSE(output->isRendering());

  SoundSource s = load(pattern("a.wav", 2000));
  watch(s);
  // A paused voice is silent: the output stays held.
  VoiceHandle v = mixer->play(s, 1.0, false, true);
  EXPECT_TRUE(output->held);
  mixer->setPause(v, false);
  EXPECT_EQ(output->holds, (std::vector<bool>{true, false}));
  expectFrames(
      output->render(100), [](auto i, int c) { return patternA(i, c) * (i / 100.0f); }, "fade in");

  // A pause is heard to the end of its fade before the output is held again.
  mixer->setPause(v, true);
  loop.advance(defaults.holdAfter / 2);
  EXPECT_FALSE(output->held);
  expectFrames(
      output->render(100), [](auto i, int c) { return patternA(100 + i, c) * (1.0f - i / 100.0f); }, "fade out");
  loop.advance(defaults.holdAfter);
  EXPECT_EQ(output->holds, (std::vector<bool>{true, false, true}));

  // Held, the loop applies commands itself: a stop completes with nothing rendered.
  auto stopped = mixer->stop(v);
  EXPECT_TRUE(loop.pump_until([&] { return stopped.is_ready(); }, 10s));
  EXPECT_EQ(ended, std::vector<VoiceHandle>{v});
  EXPECT_TRUE(output->held);

  // A voice that plays to its end lets the output be held once the hold time has passed after it.
  SoundSource shortSource = load(pattern("short.wav", 300));
  watch(shortSource);
  mixer->play(shortSource, 1.0, false, false);
  EXPECT_FALSE(output->held);
  loop.advance(defaults.holdAfter * 3);
  EXPECT_FALSE(output->held) << "held while a voice plays";
  audible(300);
  EXPECT_TRUE(loop.pump_until([&] { return ended.size() == 2; }, 10s));
  loop.advance(defaults.holdAfter);
  EXPECT_EQ(output->holds, (std::vector<bool>{true, false, true, false, true}));
}

TEST_F(MixerTest, OutputFailureIsReportedOnceAndRestartPlaysOn) {
  std::vector<std::string> failures;
  subscriptions.push_back(mixer->audioDeviceStartFailures().listen(
      [&](const AudioDeviceStartFailure& f) { failures.push_back(f.reason); }));
  SoundSource s = load(pattern("a.wav", 5000));
  watch(s);
  VoiceHandle v1 = mixer->play(s, 1.0, false, false);
  VoiceHandle v2 = mixer->play(s, 1.0, false, false);
  mixer->setVolume(v2, 0.0);
  output->render(100);
  output->fail("Connection terminated");
  loop.run_until_idle();
  EXPECT_EQ(failures, std::vector<std::string>{"Connection terminated"});
  EXPECT_TRUE(mixer->isInitialized());
  // Without an output the loop applies the commands itself: a stop still completes.
  awaitPlaying(mixer->stop(v2));
  output->refuse = "Connection refused";
  auto refused = mixer->restartAudioDevice();
  loop.run_until_idle();
  EXPECT_THROW(refused.get(), Error);
  output->refuse.reset();
  await(mixer->restartAudioDevice());
  // A second of fade-in from silence, the voice going on from the frame where it stopped.
  expectFrames(
      output->render(100), [](auto i, int c) { return patternA(100 + i, c) * static_cast<float>(i) / kRate; },
      "fades in where it was");
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(ended, std::vector<VoiceHandle>{v2});
  (void)v1;
}

}  // namespace mixer_test
}  // namespace zorva::audio::mixer
