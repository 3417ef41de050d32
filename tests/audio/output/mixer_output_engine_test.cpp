// The output engine over players on a recording playback seam: channel handles, events tagged
// with their load generation, failures published before they reach the caller, disposal, and the
// engine start shared by every channel of the process.
#include "audio/output/mixer_output_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/contracts/audio_error.h"
#include "audio/fake_playback_engine.h"
#include "audio/linux_mixer_audio_player.h"
#include "audio/output/mixer_runtime.h"
#include "audio/output/recording_playback_engine.h"
#include "core/async_manual_loop.h"

namespace zorva::audio {
namespace mixer_output_engine_test {

using namespace std::chrono_literals;
using testing::CountingCache;
using testing::RecordingPlaybackEngine;

// Cuts the status name after its dot, so a loading event of generation 3 on music-0 becomes
// "music-0 loading 3". A name without a dot would stay whole, because npos + 1 wraps to 0.
std::string eventText(const PlaybackEvent& e) {
  const std::string status = toString(e.status);  // "PlaybackStatus.loading"
  return e.handle.id + " " + status.substr(status.find('.') + 1) + " " + std::to_string(e.generation);
}

class OutputEngineTest : public ::testing::Test {
 protected:
  OutputEngineTest() {
    // Players from this factory share one api and one cache, so a test can read the voices,
    // sources and leases of both channels in one place.
    engine = MixerOutputEngine::create([this] {
      return std::static_pointer_cast<MixerOutputPlayer>(NativeMixerAudioPlayer::create({api, cache}));
    });
    seen = engine->events().listen([this](const PlaybackEvent& e) { events.push_back(eventText(e)); }, nullptr,
                                   [this] { closed = true; });
  }

  // Runs only the work that is ready now. Operations with a fade need loop.advance() first, or the
  // future is still pending here. A failed future rethrows from get() and fails the test.
  template <class T>
  T settle(const async::Future<T>& f) {
    loop.run_until_idle();
    EXPECT_TRUE(f.is_ready());
    return f.get();
  }
  // The fallback text matches no expected message, so an operation that wrongly succeeds shows up
  // as a readable mismatch.
  std::string failureOf(const async::Future<void>& f) {
    loop.run_until_idle();
    try {
      f.get();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no failure)";
  }

  // Must stay above api: members are initialised in declaration order, and the
  // RecordingPlaybackEngine constructor reads the time of the current loop.
  async::ManualLoop loop;
  std::shared_ptr<RecordingPlaybackEngine> api = std::make_shared<RecordingPlaybackEngine>();
  std::shared_ptr<CountingCache> cache = std::make_shared<CountingCache>();
  std::shared_ptr<MixerOutputEngine> engine;
  std::vector<std::string> events;
  bool closed = false;
  // Declared last so that it is destroyed first, while events and closed, which its callbacks
  // write through this, still exist.
  async::Subscription seen;
};

TEST_F(OutputEngineTest, ChannelsPublishEachStepWithTheGenerationOfTheirLoad) {
  const PlaybackHandle music = settle(engine->createChannel("music"));
  const PlaybackHandle ambience = settle(engine->createChannel("ambience"));
  // The number counts channels across the engine, not per name: the second channel gets 1 although
  // its name is new.
  EXPECT_EQ(music.id, "music-0");
  EXPECT_EQ(ambience.id, "ambience-1");

  settle(engine->play(music));  // nothing loaded: generation 0
  settle(engine->load(music, {.address = "https://cdn.test/theme.mp3"}, 3));
  settle(engine->play(music));
  EXPECT_TRUE(engine->isPlaying(music));
  settle(engine->pause(music));
  EXPECT_FALSE(engine->isPlaying(music));
  // Kept unsettled until the loop has moved 1s, well past the 40ms fade. A crossfade publishes
  // loading and then playing, with no loaded step between them.
  const async::Future<void> crossfade = engine->crossfade(
      music, {.address = "https://cdn.test/next.mp3", .fade = 40ms, .looping = true, .volume = 1.0}, 4);
  loop.advance(1s);
  settle(crossfade);
  const async::Future<void> handoff = engine->handoff(
      ambience, {.address = "https://cdn.test/rain.ogg", .start = 0ms, .fade = 20ms, .looping = true, .volume = 0.5},
      7);
  loop.advance(1s);
  settle(handoff);
  // The handoff started the most recent voice, so the last recorded play belongs to ambience.
  // Ending it sends the source event that becomes "ambience-1 completed 7".
  api->end(VoiceHandle{api->callsOf("play").back().id});  // the rain ends
  // The recording engine sends its end notice for stopped voices too, yet the list below finishes
  // with "music-0 stopping 4": a requested stop must not be published as completed.
  settle(engine->stop(music));
  EXPECT_EQ(events, (std::vector<std::string>{"music-0 playing 0", "music-0 loading 3", "music-0 loaded 3",
                                              "music-0 playing 3", "music-0 paused 3", "music-0 loading 4",
                                              "music-0 playing 4", "ambience-1 loading 7", "ambience-1 playing 7",
                                              "ambience-1 completed 7", "music-0 stopping 4"}));
  EXPECT_TRUE(engine->isCompleted(ambience));
  EXPECT_FALSE(engine->isCompleted(music));
  EXPECT_EQ(settle(engine->position(music)), 0ms);
}

TEST_F(OutputEngineTest, AnOvertakenLoadEndsUnderItsOldGenerationAndOnlyTheNewFileIsCurrent) {
  const PlaybackHandle music = settle(engine->createChannel("music"));
  cache->hold = true;
  const async::Future<void> first = engine->load(music, {.address = "first.mp3"}, 1);
  // Lets the first load reach the cache and wait there before the second one overtakes it.
  loop.run_until_idle();
  const async::Future<void> second = engine->load(music, {.address = "second.mp3"}, 2);
  loop.run_until_idle();
  cache->hold = false;
  cache->releaseResolves();
  settle(first);
  settle(second);
  // "loaded 1" arrives after "loading 2", so the order of events alone does not show which file is
  // current; a listener has to compare generations. The overtaken load still completes without an
  // error.
  EXPECT_EQ(events, (std::vector<std::string>{"music-0 loading 1", "music-0 loading 2", "music-0 loaded 1",
                                              "music-0 loaded 2"}));
  // The overtaken load gives its lease back, and its file never reaches the engine: the single
  // loadFile call is for the second path.
  EXPECT_EQ(cache->inUse["first.mp3"], 0);
  ASSERT_EQ(api->callsOf("loadFile").size(), 1u);
  EXPECT_EQ(api->callsOf("loadFile")[0].text, "/cache/second.mp3");
}

TEST_F(OutputEngineTest, FailuresArePublishedAndPassedOn) {
  const PlaybackHandle music = settle(engine->createChannel("music"));
  // The fake matches the path given to loadFile, which is the cache's "/cache/" plus the address,
  // not the address itself.
  api->notAudio = {"/cache/page.html"};
  EXPECT_EQ(failureOf(engine->load(music, {.address = "page.html"}, 5)), "The file is not audio.");
  EXPECT_EQ(
      failureOf(engine->crossfade(music, {.address = "page.html", .fade = 10ms, .looping = false, .volume = 1}, 6)),
      "The file is not audio.");
  EXPECT_EQ(events, (std::vector<std::string>{"music-0 loading 5", "music-0 failed 5", "music-0 loading 6",
                                              "music-0 failed 6"}));
  // Both failed attempts had taken a lease on the file before decoding failed, so a count above 0
  // would mean a failure path kept one.
  EXPECT_EQ(cache->held(), 0);
  EXPECT_TRUE(api->sources.empty());

  // A handle built by hand, with an id in the usual form that this engine never gave out. A
  // disposed channel's handle is refused with the same message.
  const PlaybackHandle stranger{"music-9"};
  EXPECT_EQ(failureOf(engine->play(stranger)), "Playback handle is unknown or expired: music-9");
  EXPECT_EQ(failureOf(engine->setVolume(stranger, 1)), "Playback handle is unknown or expired: music-9");
  settle(engine->disposeChannel(music));
  EXPECT_EQ(failureOf(engine->load(music, {.address = "a.mp3"}, 7)), "Playback handle is unknown or expired: music-0");
}

TEST_F(OutputEngineTest, DisposalStopsEveryChannelAndClosesTheEvents) {
  const PlaybackHandle music = settle(engine->createChannel("music"));
  const PlaybackHandle ambience = settle(engine->createChannel("ambience"));
  settle(engine->load(music, {.address = "a.mp3"}, 1));
  settle(engine->play(music));
  settle(engine->load(ambience, {.address = "b.ogg"}, 1));
  settle(engine->play(ambience));
  // Drops the events of the setup, so the final check covers only what disposal and the calls
  // after it publish. Stopping the voices makes the fake send end notices, and none may surface as
  // an event.
  events.clear();
  settle(engine->dispose());
  // A second disposal has to complete normally as well.
  settle(engine->dispose());
  EXPECT_TRUE(api->voices.empty());
  EXPECT_TRUE(api->sources.empty());
  EXPECT_EQ(cache->held(), 0);
  EXPECT_TRUE(closed);
  // State queries answer false after disposal, while operations such as play fail.
  EXPECT_FALSE(engine->isPlaying(music));
  EXPECT_FALSE(engine->isCompleted(music));
  EXPECT_EQ(failureOf(engine->play(music)), "MixerOutputEngine has been disposed.");
  loop.run_until_idle();
  // The get() sits inside the try, so the error is caught whether createChannel throws it directly
  // or returns it in the future.
  try {
    engine->createChannel("late").get();
    ADD_FAILURE() << "a disposed engine makes no channel";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "MixerOutputEngine has been disposed.");
  }
  EXPECT_TRUE(events.empty());
}

TEST(MixerStartTest, TwoChannelsStartingTogetherStartTheEngineOnceAndAFailureIsTriedAgain) {
  async::ManualLoop loop;
  auto mixer = std::make_shared<testing::FakePlaybackEngine>();
  // Installs the fake in the process-wide slot for this test's scope; create() below gets no
  // player factory, so the default players are under test.
  SlotScope process(mixerEngineSlot(), mixer);
  auto engine = MixerOutputEngine::create();
  const PlaybackHandle music = engine->createChannel("music").get();
  const PlaybackHandle ambience = engine->createChannel("ambience").get();

  // Both plays are issued before the loop runs, so the second arrives while the start is still
  // unfinished and has to share it: one init for two calls.
  async::Future<void> plays[] = {engine->play(music), engine->play(ambience)};
  loop.run_until_idle();
  EXPECT_EQ(mixer->inits, 1);
  mixer->finishStarts(false);
  loop.run_until_idle();
  // Both waiting calls receive the failure of the shared start, not just the one that began it.
  for (const auto& p : plays) EXPECT_THROW(p.get(), Error);

  async::Future<void> again[] = {engine->play(music), engine->play(ambience)};
  loop.run_until_idle();
  EXPECT_EQ(mixer->inits, 2) << "the next call tries again";
  mixer->finishStarts(true);
  loop.run_until_idle();
  for (const auto& p : again) EXPECT_NO_THROW(p.get());
  loop.run_until_idle();
  // Checked without running the loop: once the engine runs, the future must already be complete on
  // return.
  EXPECT_TRUE(ensureMixerInitialized().is_ready());
  EXPECT_EQ(mixer->inits, 2) << "a running engine is not started again";
}

}  // namespace mixer_output_engine_test
}  // namespace zorva::audio
