// Spans audio/linux_mixer_audio_player.cpp and location_transition.cpp.
// The channel player over a recording playback seam in fake time: volume ramps step by step
// against their curves, the order of a hand-off around the location transition, loads overtaken
// at each of their checks, the memory/disk choice at its boundary, pending starts, the end watch,
// and leases that always come back.
#include "audio/linux_mixer_audio_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/contracts/audio_error.h"
#include "audio/output/location_transition.h"
#include "audio/output/recording_playback_engine.h"
#include "core/async_manual_loop.h"

namespace zorva::audio {
namespace linux_mixer_audio_player_test {

using namespace std::chrono_literals;
using testing::CountingCache;
using testing::RecordingPlaybackEngine;
using Call = RecordingPlaybackEngine::Call;

// Runs the channel player over a recording engine and a cache that counts leases, and judges it by
// the order of the engine calls, their times on the manual loop and the leases left at the end. A
// test starts an operation, turns or advances the loop, and reads the future once it is ready.
// Engine, cache and player are shared through the fixture, so tests with several rounds replace
// them, dispose the player or clear the call log in between. The curve defined here states the
// expected fade levels independently of the player: a fifth of the way along it gives 0.104,
// halfway 0.5.
double smoothstep(double t) { return t * t * (3 - 2 * t); }

class PlayerTest : public ::testing::Test {
 protected:
  PlayerTest() {
    NativeMixerAudioPlayer::Options options;
    options.engine = api;
    options.cache = cache;
    player = NativeMixerAudioPlayer::create(options);
  }

  // Runs what is runnable now; the future must be complete then.
  template <class T>
  T settle(const async::Future<T>& f) {
    // Time does not move here, so an operation that waits for a timer is not ready yet and needs
    // loop.advance() instead. get() rethrows a failure of the operation, which makes settle() a
    // check for success as well.
    loop.run_until_idle();
    EXPECT_TRUE(f.is_ready());
    return f.get();
  }
  // Callbacks from different loads add to the same counter, so a test that goes through several
  // cases resets it before it counts again.
  MixerOutputPlayer::Completion counted() {
    return [this] { ++completions; };
  }
  // A load, crossfade or hand-off of `address` over `fade` from `start`, unlooped at full volume,
  // its completion counted.
  LoadOptions options(std::string address, std::chrono::milliseconds fade = 0ms,
                      std::chrono::milliseconds start = 0ms) {
    return {.address = std::move(address), .start = start, .fade = fade, .completion = counted()};
  }
  // Loads and plays `address`; returns its voice.
  std::int64_t playing(const std::string& address) {
    settle(player->loadUrl(options(address)));
    settle(player->play());
    // The player does not hand out its voices; the newest play record in the engine's log names
    // the one just started.
    return api->callsOf("play").back().id;
  }
  std::vector<Call> volumesOf(std::int64_t voice) const { return api->callsOf("setVolume", voice); }
  // A new player playing a file; its voice begun by a load, or by a hand-off after one. Returns it.
  std::int64_t outgoingVoice(bool handedOff) {
    // Cache and player are new but the engine is kept, so its log and voice ids run on. Callers
    // therefore compare play counts with one taken after this call, or look calls up by voice.
    cache = std::make_shared<CountingCache>();
    player = NativeMixerAudioPlayer::create({api, cache});
    std::int64_t voice = playing("a.ogg");
    if (handedOff) {
      const async::Future<void> before = player->handoffToUrl(options("b.ogg", 100ms));
      // Fade-out and fade-in take 100 ms apiece, so the hand-off is over well within the second
      // and the newest play record is the voice of b.ogg.
      loop.advance(1s);
      EXPECT_TRUE(before.is_ready());
      voice = api->callsOf("play").back().id;
    }
    return voice;
  }

  // Declared first and so destroyed last: the player, cache and engine go while the loop still
  // exists.
  async::ManualLoop loop;
  std::shared_ptr<RecordingPlaybackEngine> api = std::make_shared<RecordingPlaybackEngine>();
  std::shared_ptr<CountingCache> cache = std::make_shared<CountingCache>();
  std::shared_ptr<NativeMixerAudioPlayer> player;
  int completions = 0;
};

TEST_F(PlayerTest, FadesFollowSmoothstepInTwentyMillisecondSteps) {
  // The durations cover a whole number of steps (100), an end between two steps (70 and 50) and no
  // duration at all (0, which counts as 1 ms). The target of 1.7 shows that a volume above 1 is
  // cut to 1.
  const struct {
    std::int64_t duration;
    double from, to;
  } cases[] = {{100, 1.0, 0.0}, {70, 0.2, 0.8}, {0, 1.0, 0.5}, {50, 0.4, 1.7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    const std::int64_t voice = playing("fade.wav");
    settle(player->setVolume(c.from));
    // Volume calls made before the fade, setVolume(c.from) among them, are counted here so that
    // the slice below holds the ramp alone. That last call also marks the fade's time zero, since
    // the clock has not moved since.
    const std::size_t before = volumesOf(voice).size();
    const auto began = api->calls.back().at;
    const async::Future<void> fade = player->fadeToVolume(c.duration, c.to);
    loop.advance(1s);
    ASSERT_TRUE(fade.is_ready());
    const std::vector<Call> all = volumesOf(voice);
    const std::vector<Call> steps(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const double target = std::min(c.to, 1.0);
    const double length = static_cast<double>(std::max<std::int64_t>(c.duration, 1));
    // Steps fall at 0, 20, 40 ms and so on until the length is covered, and the one at 0 adds one
    // to the count. 100 ms gives 6 calls; 70 ms gives 5, the last at 80 ms; 0 ms gives 2, at 0 and
    // 20 ms.
    const std::size_t expected = static_cast<std::size_t>(std::ceil(length / 20.0)) + 1;
    ASSERT_EQ(steps.size(), expected);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const auto at = (steps[i].at - began).count();
      EXPECT_EQ(at, static_cast<long>(20 * i));
      // Capped at 1 because the last step can come after the nominal end, as at 80 ms for a 70 ms
      // fade, and must land on the target. In that fade the step at 40 ms has t = 0.571 and a
      // curve value of 0.606, so the volume is 0.2 + 0.6 * 0.606 = 0.564.
      const double t = std::min(1.0, static_cast<double>(at) / length);
      EXPECT_NEAR(steps[i].value, c.from + (target - c.from) * smoothstep(t), 1e-9) << "step " << i;
    }
    EXPECT_DOUBLE_EQ(player->volume(), target);
  }
}

TEST_F(PlayerTest, AFadeStopsAtTheNextStepWhenTheVolumeIsSetMeanwhile) {
  const std::int64_t voice = playing("fade.wav");
  const async::Future<void> fade = player->fadeToVolume(200, 0.0);
  // The steps at 0 and 20 ms have run and the next is due at 40. It must find that the volume was
  // set at 30 ms and end without writing, so 0.7 stays the last value, while the fade's future
  // still completes.
  loop.advance(30ms);
  settle(player->setVolume(0.7));
  loop.advance(1s);
  EXPECT_TRUE(fade.is_ready());
  EXPECT_DOUBLE_EQ(volumesOf(voice).back().value, 0.7);
  EXPECT_DOUBLE_EQ(player->volume(), 0.7);
}

TEST_F(PlayerTest, CrossfadeIsCosineOutSineInThenTheOldFileGoes) {
  const std::int64_t old = playing("a.ogg");
  settle(player->setVolume(0.5));
  const async::Future<void> fade = player->crossfadeToUrl(
      {.address = "b.ogg", .fade = 100ms, .looping = true, .volume = 0.8, .completion = counted()});
  loop.run_until_idle();
  const std::int64_t incoming = api->callsOf("play").back().id;
  ASSERT_NE(incoming, old);
  EXPECT_EQ(api->callsOf("play").back().value, 0.0);
  // The record's text is made of "paused" and " looping"; the leading space without "paused" shows
  // that the voice runs from the start, at volume 0, whereas a hand-off starts its voice paused.
  EXPECT_EQ(api->callsOf("play").back().text, " looping");
  loop.advance(1s);
  ASSERT_TRUE(fade.is_ready());
  fade.get();

  std::vector<Call> outs = volumesOf(old);
  outs.erase(outs.begin());  // the setVolume(0.5) before the crossfade
  const std::vector<Call> ins = volumesOf(incoming);
  ASSERT_EQ(outs.size(), 6u);
  ASSERT_EQ(ins.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    // At step 2 theta is 0.4 * pi / 2 = 0.628: the old voice is at 0.809 * 0.5 = 0.405 and the new
    // one at 0.588 * 0.8 = 0.470. The old one is scaled by the volume it was playing at, the new
    // one by the volume asked for, so both are divided out before the squares are added.
    const double theta = std::min(1.0, static_cast<double>(i) * 20.0 / 100.0) * M_PI / 2;
    EXPECT_NEAR(outs[i].value, std::cos(theta) * 0.5, 1e-9) << i;
    EXPECT_NEAR(ins[i].value, std::sin(theta) * 0.8, 1e-9) << i;
    EXPECT_NEAR(std::pow(outs[i].value / 0.5, 2) + std::pow(ins[i].value / 0.8, 2), 1.0, 1e-9) << "equal power";
  }
  EXPECT_EQ(api->callsOf("stop", old).size(), 1u);
  // The old file's source and lease go together with its voice. The new file keeps its lease after
  // the crossfade, since its source is still in use.
  EXPECT_EQ(api->callsOf("disposeSource").size(), 1u);
  EXPECT_EQ(cache->inUse["a.ogg"], 0);
  EXPECT_EQ(cache->inUse["b.ogg"], 1);
  EXPECT_DOUBLE_EQ(player->volume(), 0.8);
  EXPECT_TRUE(player->isPlaying());
}

TEST_F(PlayerTest, CrossfadeWithoutAVoiceOnlyFadesTheNewOneIn) {
  const async::Future<void> fade = player->crossfadeToUrl(options("b.ogg", 40ms));
  loop.advance(1s);
  ASSERT_TRUE(fade.is_ready());
  fade.get();
  std::vector<std::string> volumeVoices;
  for (const Call& c : api->callsOf("setVolume")) volumeVoices.push_back(std::to_string(c.id));
  // A 40 ms ramp has steps at 0, 20 and 40 ms, and all three calls go to the engine's first voice:
  // with nothing playing before, no fade-out is written.
  EXPECT_EQ(volumeVoices, (std::vector<std::string>{"1", "1", "1"}));
  EXPECT_TRUE(api->callsOf("stop").empty());
}

TEST_F(PlayerTest, SettingTheVolumeDuringACrossfadeEndsTheRampAndTheOldVoice) {
  const std::int64_t old = playing("a.ogg");
  const async::Future<void> fade = player->crossfadeToUrl(options("b.ogg", 3000ms));
  // The ramp has stepped at 0, 20 and 40 ms. The advance by 20 ms after the volume change reaches
  // 65 ms and so passes the step due at 60, where the crossfade has to notice the change, stop the
  // old voice and complete, almost 3 s early.
  loop.advance(45ms);
  const std::int64_t incoming = api->callsOf("play").back().id;
  settle(player->setVolume(0.3));
  const std::size_t steps = volumesOf(incoming).size();
  loop.advance(20ms);
  ASSERT_TRUE(fade.is_ready());
  EXPECT_EQ(volumesOf(incoming).size(), steps) << "no ramp step after the change";
  EXPECT_DOUBLE_EQ(volumesOf(incoming).back().value, 0.3);
  EXPECT_EQ(api->callsOf("stop", old).size(), 1u);
  EXPECT_EQ(cache->inUse["a.ogg"], 0);
  EXPECT_DOUBLE_EQ(player->volume(), 0.3);
}

TEST_F(PlayerTest, HandoffFadesOutThenInAroundTheLocationTransitionHalves) {
  // The song moves on during the fade-out, so the expected seek is the start plus the whole steps
  // of that fade: 1540, 40 and 20 ms for the three cases. In the last, a fade of 0 counts as 1 ms
  // and still waits one step.
  const struct {
    bool pending;
    std::int64_t fade;
    std::int64_t start;
  } cases[] = {{true, 40, 1500}, {false, 40, 0}, {true, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pending " << c.pending << " fade " << c.fade);
    player = NativeMixerAudioPlayer::create({api, cache, NativeMixerAudioPlayer::kMemoryThresholdBytes, 1000ms});
    // The transition's callbacks write into the engine's log, which puts them in one order with
    // the voice calls. "full" is noted too although it is expected nowhere, so a hand-off that ran
    // the transition in one piece would fail the comparison.
    SlotScope host(locationTransitionHostSlot(),
                   LocationTransitionHost{[this] { api->note("full"); }, [this] { api->note("firstHalf"); },
                                          [this] { api->note("secondHalf"); }});
    const std::int64_t old = playing("a.ogg");
    settle(player->setVolume(0.6));
    setLocationTransitionPending(c.pending);
    // Drops the calls that set up the old voice, so the comparison below starts with the hand-off
    // itself.
    api->calls.clear();
    const async::Future<void> handoff = player->handoffToUrl({.address = "b.ogg",
                                                              .start = std::chrono::milliseconds(c.start),
                                                              .fade = std::chrono::milliseconds(c.fade),
                                                              .looping = true,
                                                              .volume = 0.9,
                                                              .completion = counted()});
    loop.advance(1s);
    ASSERT_TRUE(handoff.is_ready());
    handoff.get();
    // The hand-off uses up the pending mark; left set, it would make a later hand-off run the
    // transition halves again.
    EXPECT_FALSE(locationTransitionPending());

    const std::int64_t incoming = api->callsOf("play").back().id;
    const double length = static_cast<double>(std::max<std::int64_t>(c.fade, 1));
    const std::size_t rampSteps = static_cast<std::size_t>(std::ceil(length / 20.0)) + 1;
    std::vector<std::string> expected;
    if (c.pending) expected.push_back("firstHalf");
    for (std::size_t i = 0; i < rampSteps; ++i) expected.push_back("setVolume " + std::to_string(old));
    // The new voice starts paused and is moved to its place before it is let go, so the beginning
    // of the file is not heard. It gets two volume calls before its ramp, which is why the ramp is
    // read from ins[i + 2] further down.
    expected.push_back("play " + std::to_string(incoming) + " paused looping");
    expected.push_back("setVolume " + std::to_string(incoming));
    // The fade-out took time, in which the song moved on: there is always a place to seek to.
    expected.push_back("seek " + std::to_string(incoming));
    expected.push_back("setPause " + std::to_string(incoming));
    expected.push_back("setVolume " + std::to_string(incoming));
    if (c.pending) expected.push_back("secondHalf");
    for (std::size_t i = 0; i < rampSteps; ++i) expected.push_back("setVolume " + std::to_string(incoming));
    // The old voice is silent once its fade-out is over, but it is stopped only after the new
    // one's ramp.
    expected.push_back("stop " + std::to_string(old));
    std::vector<std::string> seen;
    for (const Call& call : api->calls) {
      // Loading and disposing of sources is left out of the comparison, so this test does not fix
      // where they fall among the voice calls.
      if (call.op == "loadFile" || call.op == "disposeSource") continue;
      std::string line = call.op;
      // Entries without a voice, such as the noted transition halves, have id 0 and are compared
      // by name alone.
      if (call.id != 0) line += " " + std::to_string(call.id);
      if (call.op == "play") line += " " + call.text;
      seen.push_back(line);
    }
    EXPECT_EQ(seen, expected);

    const std::vector<Call> outs = volumesOf(old);
    const std::vector<Call> ins = volumesOf(incoming);
    for (std::size_t i = 0; i < rampSteps; ++i) {
      const double t = std::min(1.0, static_cast<double>(i) * 20.0 / length);
      EXPECT_NEAR(outs[i].value, 0.6 * (1 - smoothstep(t)), 1e-9);
      EXPECT_NEAR(ins[i + 2].value, 0.9 * smoothstep(t), 1e-9);
    }
    // From where the song had got to when the fade-out (whole 20 ms steps) was over.
    EXPECT_EQ(api->callsOf("seek", incoming).at(0).value,
              static_cast<double>(c.start) + 20.0 * std::ceil(length / 20.0));
    EXPECT_DOUBLE_EQ(player->volume(), 0.9);
    EXPECT_EQ(cache->inUse["a.ogg"], 0);
    // The engine reports the voices a stop ends; that is no completion of the incoming file.
    completions = 0;
    settle(player->stop());
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(player->isCompleted());
    // The next round builds another player over the same engine and cache, so this one must first
    // give back its voices and leases; held() shows that none is left.
    settle(player->dispose());
    EXPECT_EQ(cache->held(), 0);
    api->calls.clear();
  }
}

TEST_F(PlayerTest, ALoadOvertakenAtAnyCheckGivesUpAndReleasesItsLease) {
  enum class Hold { init, resolve, load };
  for (const Hold hold : {Hold::init, Hold::resolve, Hold::load}) {
    SCOPED_TRACE(static_cast<int>(hold));
    api = std::make_shared<RecordingPlaybackEngine>();
    cache = std::make_shared<CountingCache>();
    player = NativeMixerAudioPlayer::create({api, cache});
    // One gate is shut per round, so the first load is parked at the engine's start, at the
    // cache's answer or at the reading of the file when the second one overtakes it.
    api->holdInit = hold == Hold::init;
    cache->hold = hold == Hold::resolve;
    api->holdLoads = hold == Hold::load;
    const async::Future<void> first = player->loadUrl(options("first.mp3"));
    loop.run_until_idle();
    const async::Future<void> second = player->loadUrl(options("second.mp3"));
    loop.run_until_idle();
    // The flags are cleared before the releases; otherwise work resumed by a release could be held
    // again at the same gate.
    api->holdInit = cache->hold = api->holdLoads = false;
    api->releaseInit();
    cache->releaseResolves();
    api->releaseLoads();
    loop.run_until_idle();
    ASSERT_TRUE(first.is_ready() && second.is_ready());
    first.get();
    second.get();

    EXPECT_EQ(cache->inUse["first.mp3"], 0);
    EXPECT_EQ(cache->inUse["second.mp3"], 1);
    std::vector<std::string> loaded;
    for (const Call& c : api->callsOf("loadFile")) loaded.push_back(c.text);
    // Held at either of the earlier gates, the first load gives up before it asks the engine for
    // its file. At the last gate the request is already out, so the source still arrives and the
    // player has to dispose of it.
    if (hold == Hold::load) {
      EXPECT_EQ(loaded, (std::vector<std::string>{"/cache/first.mp3", "/cache/second.mp3"}));
      EXPECT_EQ(api->callsOf("disposeSource").size(), 1u) << "the first source was loaded, then disposed";
    } else {
      EXPECT_EQ(loaded, std::vector<std::string>{"/cache/second.mp3"});
    }
    ASSERT_EQ(api->sources.size(), 1u);
    settle(player->play());
    // One source is left, and the voice must be made from it and not from the one that was
    // overtaken.
    EXPECT_EQ(api->voices.at(api->callsOf("play").back().id).source.id, *api->sources.begin());
  }
}

TEST_F(PlayerTest, FilesUpToHalfAMebibyteAreDecodedIntoMemoryLongerOnesReadFromDisk) {
  // 524288 is 512 * 1024, the greatest length still read into memory; one byte more goes to disk.
  // The lengths come from the cache's table, so no files of that size are needed.
  cache->lengths = {{"small.flac", 524288}, {"large.flac", 524289}};
  settle(player->loadUrl(options("small.flac")));
  settle(player->loadUrl(options("large.flac")));
  const std::vector<Call> loads = api->callsOf("loadFile");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0].value, 0) << "memory";
  EXPECT_EQ(loads[1].value, 1) << "disk";
  EXPECT_THROW(NativeMixerAudioPlayer::create({api, cache, -1}), ArgumentError);
  try {
    // Created a second time to look at the message and the argument's name. This block alone would
    // pass if nothing were thrown, so the EXPECT_THROW above has to stay.
    NativeMixerAudioPlayer::create({api, cache, -1});
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "Must not be negative.");
    EXPECT_EQ(e.data().get("name"_kw), Value("memoryThresholdBytes"));
  }
}

TEST_F(PlayerTest, ASeekBeforePlayIsAPendingStartClampedAtZero) {
  settle(player->loadUrl(options("song.mp3")));
  // A negative place becomes 0 but still counts as a pending start: play() then starts the voice
  // paused, seeks it to 0 and releases it, instead of starting it plainly.
  settle(player->seekMilliseconds(-5));
  EXPECT_EQ(player->getCurrentPositionMilliseconds(), 0);
  settle(player->play());
  std::vector<std::string> seen;
  for (const Call& c : api->calls) {
    // Text and value are joined without a space, so "play paused1" is a paused start at volume 1,
    // and "setPause 0" lets the voice go.
    if (c.op != "loadFile") seen.push_back(c.op + " " + c.text + std::to_string(static_cast<int>(c.value)));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"play paused1", "seek 0", "setPause 0"}));
  EXPECT_TRUE(player->isPlaying());

  // A seek with a voice goes to the voice; without a file it is forgotten.
  settle(player->seekMilliseconds(2500));
  EXPECT_EQ(player->getCurrentPositionMilliseconds(), 2500);
  settle(player->stop());
  settle(player->seekMilliseconds(700));
  EXPECT_EQ(player->getCurrentPositionMilliseconds(), 0);
}

TEST_F(PlayerTest, TheEndWatchCompletesAVoiceMoreThanASecondPastItsEnd) {
  const struct {
    const char* what;
    std::chrono::microseconds position;
    bool looping;
    bool completes;
  } cases[] = {
      {"1.5 s past", 11500ms, false, true},
      {"exactly 1 s past", 11000ms, false, false},
      {"looping", 11500ms, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    completions = 0;
    // With a 10 s source, 11500 ms is 1.5 s past the end and completes, while 11000 ms is exactly
    // 1 s past and does not, so the limit itself is still allowed. A looping voice is left alone
    // at the same 11500 ms.
    api->sourceLength = 10s;
    settle(player->loadUrl(options("song.mp3")));
    settle(player->setLooping(c.looping));
    settle(player->play());
    const std::int64_t voice = api->callsOf("play").back().id;
    api->voices.at(voice).position = c.position;
    // The watch first looks one full second after play(): nothing may happen at 999 ms, and the
    // verdict falls at 1000.
    loop.advance(999ms);
    EXPECT_EQ(completions, 0);
    loop.advance(1ms);
    EXPECT_EQ(completions, c.completes ? 1 : 0);
    EXPECT_EQ(player->isCompleted(), c.completes);
    // The engine has sent no end notice in this case, so the player must stop the voice itself
    // when it declares it complete.
    EXPECT_EQ(api->callsOf("stop", voice).size(), c.completes ? 1u : 0u);
    loop.advance(5s);
    EXPECT_EQ(completions, c.completes ? 1 : 0) << "once";
  }
}

// A paused voice cannot pass its end, so the watch arms no timer then (an idle app stays asleep);
// resuming, by either call, watches again.
TEST_F(PlayerTest, TheEndWatchRestsWhilePausedAndResumesWithPlayback) {
  for (const bool by_play : {false, true}) {
    SCOPED_TRACE(by_play ? "resumed by play" : "resumed by setPaused(false)");
    completions = 0;
    api->sourceLength = 10s;
    const std::int64_t voice = playing("song.mp3");
    // With no fade running, the end watch's timer is the one active, so the count shows directly
    // whether pausing cancels it.
    EXPECT_EQ(loop.active_timers(), 1u);
    settle(player->setPaused(true));
    EXPECT_EQ(loop.active_timers(), 0u);
    // The voice is put past its end while paused. If the watch were still running, the 5 s that
    // follow would complete it.
    api->voices.at(voice).position = 11500ms;
    loop.advance(5s);
    EXPECT_EQ(completions, 0);
    settle(by_play ? player->play() : player->setPaused(false));
    // Resuming starts a new wait of one second, at the end of which the watch finds the voice 1.5
    // s past its end.
    loop.advance(1s);
    EXPECT_EQ(completions, 1);
  }
}

TEST_F(PlayerTest, TheEnginesNoticeCompletesTheVoiceAndPlayStartsTheFileAgain) {
  const std::int64_t voice = playing("song.mp3");
  api->end(VoiceHandle{voice});
  // The end notice needs the loop to run but no time to pass, unlike the end watch, which would
  // take a second to find out.
  loop.run_until_idle();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(player->isCompleted());
  EXPECT_FALSE(player->isPlaying());
  settle(player->play());
  EXPECT_FALSE(player->isCompleted());
  // An ended voice is not revived: play() makes a new one from the source already loaded, so the
  // file is not read a second time.
  const std::int64_t again = api->callsOf("play").back().id;
  EXPECT_NE(again, voice);
  EXPECT_EQ(api->voices.at(again).source, api->voices.begin()->second.source);
  EXPECT_EQ(api->callsOf("loadFile").size(), 1u) << "the same source";
  // A stop is no completion.
  settle(player->stop());
  EXPECT_EQ(completions, 1);
  // stop() lets go of the file as well, unlike an end, after which the file stays ready to be
  // played again.
  EXPECT_EQ(cache->held(), 0);
}

// The next song after one that ended is no finished song: a later sync would rewind it.
TEST_F(PlayerTest, TheNextFileAfterAnEndedOneIsNotCompleted) {
  for (const bool handoff : {false, true}) {
    SCOPED_TRACE(handoff ? "hand-off" : "crossfade");
    player = NativeMixerAudioPlayer::create({api, cache});
    const std::int64_t ended = playing("a.ogg");
    api->end(VoiceHandle{ended});
    loop.run_until_idle();
    ASSERT_TRUE(player->isCompleted());
    const async::Future<void> change =
        handoff ? player->handoffToUrl(options("b.ogg", 1500ms)) : player->crossfadeToUrl(options("b.ogg", 1500ms));
    // A hand-off with both fades of 1.5 s would take 3 s. It is ready within 2 s because the ended
    // song leaves no fade-out to wait for.
    loop.advance(2s);
    ASSERT_TRUE(change.is_ready());
    change.get();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_FALSE(player->isCompleted());
    settle(player->dispose());
  }
}

// A hand-off is asked for with the song's place at that moment; the song runs on while the file
// is fetched and the old one fades out, so the incoming voice starts that much further in, as a
// table that heard no gap would have it. An outgoing song that ran out during the fetch has no
// fade left to wait for.
TEST_F(PlayerTest, AHandedOffSongStartsWhereTheSongHasGotToWhenItsSoundBegins) {
  // The expected place is the start plus the fetch plus the fade-out: 0 + 0 + 1500 = 1500 and 4000
  // + 2000 + 1500 = 7500. In the third case the outgoing song is already over and the fade-out
  // drops out of the sum: 300 + 12800 = 13100.
  const struct {
    const char* name;
    std::chrono::milliseconds fetch;
    std::int64_t start;
    bool outgoingEnds;
    double expected;  // ms into the file
  } cases[] = {
      {"a cached file after a 1.5 s fade", 0ms, 0, false, 1500},
      {"a 2 s fetch from a place 4 s in", 2000ms, 4000, false, 7500},
      {"a slow copy, the outgoing song ran out meanwhile", 12800ms, 300, true, 13100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t outgoing = outgoingVoice(false);
    cache->hold = c.fetch > 0ms;
    const async::Future<void> handoff =
        player->handoffToUrl(options("c.ogg", 1500ms, std::chrono::milliseconds(c.start)));
    if (c.outgoingEnds) {
      // The song ends 100 ms into the fetch and the rest is waited out afterwards, so the file is
      // held for c.fetch in both branches.
      loop.advance(100ms);
      api->end(VoiceHandle{outgoing});
      loop.advance(c.fetch - 100ms);
    } else {
      loop.advance(c.fetch);
    }
    cache->hold = false;
    cache->releaseResolves();
    loop.advance(4s);
    ASSERT_TRUE(handoff.is_ready());
    handoff.get();
    const std::int64_t incoming = api->callsOf("play").back().id;
    ASSERT_NE(incoming, outgoing);
    const std::vector<Call> seeks = api->callsOf("seek", incoming);
    // A single seek means that the place is worked out once, when the new voice is about to sound,
    // and not corrected afterwards.
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(seeks[0].value, c.expected);
    settle(player->dispose());
    api->calls.clear();
  }
}

// The outgoing song runs out while it fades for a hand-off (another member's song end moved the
// music on a moment before this copy's end): the fade has nothing left to fade, and the next song
// starts then instead of after a silent rest of the fade. The outgoing voice was started by a
// load or by an earlier hand-off.
TEST_F(PlayerTest, AnOutgoingVoiceThatEndsDuringTheHandoffFadeLetsTheNextSongStartAtOnce) {
  for (const bool handedOff : {false, true}) {
    SCOPED_TRACE(handedOff ? "outgoing voice of a hand-off" : "outgoing voice of a load");
    const std::int64_t outgoing = outgoingVoice(handedOff);
    // Counted after outgoingVoice(), whose own starts are in the same log; from here on, one more
    // play record means the next song.
    const std::size_t started = api->callsOf("play").size();
    const async::Future<void> handoff = player->handoffToUrl(options("c.ogg", 1500ms));
    loop.advance(300ms);
    ASSERT_EQ(api->callsOf("play").size(), started) << "the outgoing song still plays: it fades first";
    api->end(VoiceHandle{outgoing});
    // 60 ms is room for three fade steps, enough for the hand-off to notice the ended voice. At
    // that point the full fade would have had 1140 ms to go, all of it silence.
    loop.advance(60ms);
    EXPECT_EQ(api->callsOf("play").size(), started + 1) << "the next song starts as the outgoing one ends";
    loop.advance(3s);
    ASSERT_TRUE(handoff.is_ready());
    handoff.get();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_FALSE(player->isCompleted());
    // The fade-out was cut off partway; its level at that moment must not stay behind as the
    // player's volume.
    EXPECT_DOUBLE_EQ(player->volume(), 1.0);
    settle(player->dispose());
    EXPECT_EQ(cache->held(), 0);
    api->calls.clear();
  }
}

// A song that runs out while the next file of a hand-off is still being fetched no longer plays,
// whichever way it began: what is shown as playing is what is heard.
TEST_F(PlayerTest, AnOutgoingVoiceThatEndsWhileTheNextFileIsFetchedIsNotPlaying) {
  for (const bool handedOff : {false, true}) {
    SCOPED_TRACE(handedOff ? "outgoing voice of a hand-off" : "outgoing voice of a load");
    const std::int64_t outgoing = outgoingVoice(handedOff);
    // The fade-out begins after the file has arrived, so with the cache held the hand-off waits
    // while the old song plays on.
    cache->hold = true;
    const async::Future<void> handoff = player->handoffToUrl(options("c.ogg", 1500ms));
    loop.advance(300ms);
    ASSERT_FALSE(handoff.is_ready()) << "the next file is still being fetched";
    EXPECT_TRUE(player->isPlaying()) << "the outgoing song plays on meanwhile";
    api->end(VoiceHandle{outgoing});
    // The end must show although a hand-off is under way; isPlaying() may not stay true just
    // because another song is coming.
    loop.advance(60ms);
    EXPECT_FALSE(player->isPlaying()) << "the outgoing song ran out";
    cache->hold = false;
    cache->releaseResolves();
    loop.advance(3s);
    ASSERT_TRUE(handoff.is_ready());
    handoff.get();
    EXPECT_TRUE(player->isPlaying()) << "the next song plays";
    settle(player->dispose());
    api->calls.clear();
  }
}

// A new voice that ends before its ramp does must take the old voice, its source and its lease
// with it, instead of leaving them playing and held.
TEST_F(PlayerTest, ANewVoiceEndingBeforeItsRampFinishesStopsTheOldOne) {
  for (const bool handoff : {false, true}) {
    SCOPED_TRACE(handoff ? "hand-off" : "crossfade");
    cache = std::make_shared<CountingCache>();
    player = NativeMixerAudioPlayer::create({api, cache});
    const std::int64_t old = playing("a.ogg");
    const async::Future<void> change =
        handoff ? player->handoffToUrl(options("b.ogg", 1000ms)) : player->crossfadeToUrl(options("b.ogg", 3000ms));
    // A hand-off starts its new voice after the 1000 ms fade-out, so 1100 ms lies 100 ms into the
    // ramp. A crossfade starts it at once, and 100 ms reaches the same point.
    loop.advance(handoff ? 1100ms : 100ms);
    const std::int64_t incoming = api->callsOf("play").back().id;
    ASSERT_NE(incoming, old);
    api->end(VoiceHandle{incoming});
    // The crossfade's ramp had 2900 ms left, so being ready after 1 s shows that the end of the
    // new voice cut the ramp short instead of letting it run out.
    loop.advance(1s);
    ASSERT_TRUE(change.is_ready());
    change.get();
    EXPECT_EQ(api->callsOf("stop", old).size(), 1u);
    EXPECT_FALSE(api->voices.contains(old));
    EXPECT_EQ(cache->inUse["a.ogg"], 0);
    EXPECT_EQ(cache->inUse["b.ogg"], 1) << "the new file stays, ready to play again";
    EXPECT_TRUE(player->isCompleted());
    settle(player->dispose());
    EXPECT_EQ(cache->held(), 0);
    api->calls.clear();
  }
}

// Regression: a cached file overwritten with garbage was handed out again at every load, so the
// song could never play. The unreadable copy is discarded and fetched once more per load.
TEST_F(PlayerTest, AnUnreadableCachedFileIsDiscardedAndFetchedOnceMore) {
  for (const bool freshCopyPlays : {true, false}) {
    SCOPED_TRACE(freshCopyPlays ? "the fresh copy plays" : "the fresh copy is unreadable too");
    api->notAudio = {"/cache/song.mp3"};
    cache->resolves = 0;
    cache->discarded.clear();
    // Decides what the second fetch finds: in the first round the discard makes the path readable,
    // in the second it stays unreadable. Assigned anew each round because it refers to that
    // round's freshCopyPlays.
    cache->onDiscard = [&](const std::string& address) {
      if (freshCopyPlays) api->notAudio.erase("/cache/" + address);
    };
    api->calls.clear();
    const async::Future<void> loaded = player->loadUrl(options("song.mp3"));
    loop.run_until_idle();
    EXPECT_EQ(cache->discarded, (std::vector<std::string>{"song.mp3"}));
    // One resolve for the first copy and one after the discard. In the second round this also
    // proves the limit, as the fresh copy is just as bad and no third fetch follows.
    EXPECT_EQ(cache->resolves, 2) << "fetched once more, not again and again";
    EXPECT_EQ(api->callsOf("loadFile").size(), 2u);
    ASSERT_TRUE(loaded.is_ready());
    if (freshCopyPlays) {
      loaded.get();
      EXPECT_EQ(cache->held(), 1) << "the fresh copy's lease, held by its source";
      settle(player->play());
      EXPECT_EQ(api->callsOf("play").size(), 1u);
      settle(player->stop());
    } else {
      EXPECT_THROW(loaded.get(), SoundFileUnreadable);
      EXPECT_EQ(cache->held(), 0);
    }
  }
  // Other failures (the engine down, say) leave the cached file alone.
  api->notAudio.clear();
  cache->discarded.clear();
  // Now there is no cached file at all: the load fails before a copy has been read, so there is
  // nothing to discard.
  cache->noFile = true;
  const async::Future<void> uncached = player->loadUrl(options("other.mp3"));
  loop.run_until_idle();
  EXPECT_TRUE(uncached.has_error());
  EXPECT_TRUE(cache->discarded.empty());
}

// A failure of this device's output or cache is told apart from a failure of the sound: only
// the first two are LocalAudioFailures, and they say which part failed.
TEST_F(PlayerTest, AnOutputThatWillNotStartOrACacheThatCannotWriteIsALocalFailureAndABadSoundIsNot) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    // Empty when the fault lies with the sound itself; asLocalAudioFailure() must then return
    // null.
    std::optional<LocalAudioFailure::Part> local;
  };
  const std::vector<Case> cases = {
      {"no sound server",
       [this] { api->initFailure = std::make_exception_ptr(Error("PulseAudio is not available: Connection refused")); },
       LocalAudioFailure::Part::output},
      {"a full disk",
       [this] {
         cache->failure = std::make_exception_ptr(MixerAudioCacheError(MixerAudioCacheError::Kind::file_system,
                                                                       "The audio cache could not write the file."));
       },
       LocalAudioFailure::Part::cache},
      {"a download refused",
       [this] {
         cache->failure = std::make_exception_ptr(
             MixerAudioCacheError(MixerAudioCacheError::Kind::http, "Audio download failed with HTTP 404.", 404));
       },
       std::nullopt},
      {"not audio", [this] { api->notAudio = {"/cache/page.html"}; }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one player, so the previous case's failures are taken back first. The last
    // case must get as far as reading the file, which shows that an engine start that failed in
    // the first case is tried again.
    api->initFailure = nullptr;
    cache->failure = nullptr;
    api->notAudio.clear();
    c.arrange();
    // Both ways of bringing in a file must report the failure alike. Nothing is playing, so the
    // hand-off has no fade-out to wait for and fails without time passing.
    for (const bool handoff : {false, true}) {
      const async::Future<void> load =
          handoff ? player->handoffToUrl(options("page.html", 10ms)) : player->loadUrl(options("page.html"));
      loop.run_until_idle();
      ASSERT_TRUE(load.has_error());
      // Kept outside the catch block so that the exception stays alive while the plain pointer
      // taken from it is read below.
      std::exception_ptr error;
      try {
        load.get();
      } catch (...) {
        error = std::current_exception();
      }
      const LocalAudioFailure* local = asLocalAudioFailure(error);
      EXPECT_EQ(local != nullptr, c.local.has_value()) << errorText(error);
      if (local && c.local) EXPECT_EQ(local->part(), *c.local);
    }
  }
}

TEST_F(PlayerTest, FailuresReleaseTheLeaseAndOwnNoSource) {
  api->notAudio = {"/cache/page.html"};
  const async::Future<void> bad = player->loadUrl(options("page.html"));
  loop.run_until_idle();
  ASSERT_TRUE(bad.has_error());
  EXPECT_THROW(bad.get(), Error);
  EXPECT_EQ(cache->held(), 0);
  EXPECT_TRUE(api->sources.empty());
  // After a failed load play() succeeds and does nothing, instead of failing or starting a voice
  // without a source.
  settle(player->play());
  EXPECT_TRUE(api->callsOf("play").empty()) << "nothing to play";

  cache->noFile = true;
  const async::Future<void> uncached = player->loadUrl(options("https://cdn.test/a.mp3"));
  loop.run_until_idle();
  try {
    uncached.get();
    ADD_FAILURE() << "a load without a cached file must fail";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "The mixer loads no network addresses, and no cached file was found for this one.");
  }
  cache->noFile = false;

  // Disposed while a voice is playing, with no stop() before: dispose() must end the voice and
  // return the lease by itself.
  const std::int64_t voice = playing("song.mp3");
  settle(player->dispose());
  EXPECT_FALSE(api->voices.contains(voice));
  EXPECT_EQ(cache->held(), 0);
  // The four calls are made before the loop runs. A refusal has to arrive as a failed future; an
  // exception thrown by the call itself would escape here, outside the try block below.
  const async::Future<void> afterwards[] = {player->loadUrl(options("x.mp3")), player->play(),
                                            player->crossfadeToUrl(options("x.mp3", 10ms)),
                                            player->handoffToUrl(options("x.mp3", 10ms))};
  loop.run_until_idle();
  for (const auto& f : afterwards) {
    try {
      f.get();
      ADD_FAILURE() << "a disposed player must refuse";
    } catch (const StateError& e) {
      EXPECT_EQ(e.message(), "LinuxMixerAudioPlayer has been disposed.");
    }
  }
}

}  // namespace linux_mixer_audio_player_test
}  // namespace zorva::audio
