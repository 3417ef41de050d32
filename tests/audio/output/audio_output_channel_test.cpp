// Spans audio/output/audio_output_channel.cpp.
// The playback logic's channel over a real output runtime and a scripted engine on fake time:
// calls waiting for the channel, fixed fade lengths, and whose completions reach onCompleted.
#include "audio/output/audio_output_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "audio/audio_loop_test.h"
#include "audio/output/fake_output_parts.h"

namespace zorva::audio {
namespace audio_output_channel_test {

using namespace std::chrono_literals;

// Puts a real runtime over a scripted engine and catalog, so the expected strings below are the
// calls that come out at the engine's end. Members are initialised in declaration order, and the
// initialiser of runtime reads catalog, engine and lifecycle, so runtime has to stay declared
// after them.
class AudioOutputChannelTest : public fakes::AudioLoopTest {
 protected:
  std::shared_ptr<fakes::FakeOutputEngine> engine = std::make_shared<fakes::FakeOutputEngine>();
  std::shared_ptr<fakes::FakeOutputCatalog> catalog = std::make_shared<fakes::FakeOutputCatalog>();
  async::StreamController<AudioLifecycleEvent> lifecycle;
  std::shared_ptr<AudioOutputRuntime> runtime =
      AudioOutputRuntime::create(AudioOutputRuntime::Parts{std::make_shared<fakes::FakeAudioSession>(),
                                                           catalog,
                                                           engine,
                                                           lifecycle.stream(),
                                                           {},
                                                           std::make_shared<fakes::FakeOutputRoutes>(),
                                                           nullptr});
};

// With holdCreate set, the runtime's createChannel request stays unanswered while eleven calls
// pile up on the channel. Nothing but the create request may reach the engine until finishCreate,
// and then the calls must come out in the order they were made.
TEST_F(AudioOutputChannelTest, CallsMadeBeforeTheChannelExistsRunInTheirOrderOnceItDoes) {
  engine->holdCreate = true;
  auto music = AudioOutputChannel::create("music", runtime);
  // A braced list evaluates its elements from left to right, so the calls are made in the written
  // order and the expected list below can rely on it.
  std::vector<async::Future<void>> calls = {
      music->loadUrl({.address = "file:///song.ogg"}),
      music->setVolume(0.25),
      music->fadeToVolume(0.5),
      music->setPaused(false),
      music->seekMilliseconds(1200),
      music->setLooping(true),
      music->crossfadeToUrl({.address = "file:///next.ogg", .looping = true, .volume = 0.75}),
      music->handoffToUrl(
          {.address = "file:///far.ogg", .start = 9000ms, .fade = 1500ms, .looping = false, .volume = 0.6}),
      music->setPaused(true),
      music->stop(),
      music->playAndRestoreVolume(0.4)};
  loop.run_until_idle();
  // A synchronous question cannot wait for the channel, so it answers false while creation is
  // pending.
  EXPECT_FALSE(music->isPlaying());
  EXPECT_EQ(engine->calls, std::vector<std::string>{"createChannel music-0"});
  engine->finishCreate();
  for (const auto& call : calls) await(call);
  EXPECT_EQ(await(music->getCurrentPositionMilliseconds()), 1500);
  // The number after a load's address is its generation: loadUrl takes 1, the crossfade 2 and the
  // handoff 3. Neither fadeToVolume nor crossfadeToUrl was given a length, so the 3000 is filled
  // in on the way, while the handoff keeps its own fade of 1500 and ends with its start of 9000.
  // playAndRestoreVolume shows up as two calls, volume first and then play.
  EXPECT_EQ(engine->calls, (std::vector<std::string>{
                               "createChannel music-0",
                               "load music-0 file:///song.ogg 1",
                               "setVolume music-0 0.25",
                               "fadeVolume music-0 3000 0.5",
                               "play music-0",
                               "seek music-0 1200",
                               "setLooping music-0 true",
                               "crossfade music-0 file:///next.ogg 3000 2 loop 0.75",
                               "handoff music-0 file:///far.ogg 3 1500 once 0.6 9000",
                               "pause music-0",
                               "stop music-0",
                               "setVolume music-0 0.4",
                               "play music-0",
                               "position music-0",
                           }));
}

// Both channels share one runtime, which numbers handles across names: music becomes music-0 and
// ambience, created second, ambience-1. The emitted events must use those ids to be matched to a
// channel.
TEST_F(AudioOutputChannelTest, OnlyThisChannelsCompletionsCallOnCompletedAndNoneAfterDispose) {
  auto music = AudioOutputChannel::create("music", runtime);
  auto ambience = AudioOutputChannel::create("ambience", runtime);
  int musicEnded = 0;
  int ambienceEnded = 0;
  music->onCompleted = [&] { ++musicEnded; };
  ambience->onCompleted = [&] { ++ambienceEnded; };
  await(music->loadUrl({.address = "file:///song.ogg"}));
  await(ambience->loadUrl({.address = "file:///rain.ogg"}));
  engine->emit(PlaybackHandle{"ambience-1"}, PlaybackStatus::completed, 1);
  // This event belongs to the right channel but is no completion, so musicEnded has to stay at 0.
  engine->emit(PlaybackHandle{"music-0"}, PlaybackStatus::playing, 1);
  loop.run_until_idle();
  EXPECT_EQ(musicEnded, 0);
  EXPECT_EQ(ambienceEnded, 1);
  engine->emit(PlaybackHandle{"music-0"}, PlaybackStatus::completed, 1);
  loop.run_until_idle();
  EXPECT_EQ(musicEnded, 1);

  // The engine now reports the handle as completed, and the true answer before dispose shows that
  // the report gets through. The false afterwards is therefore the effect of dispose.
  engine->completed.insert(PlaybackHandle{"music-0"});
  EXPECT_TRUE(music->isCompleted());
  await(music->dispose());
  EXPECT_FALSE(music->isCompleted());
  EXPECT_EQ(engine->callsStarting("disposeChannel"), std::vector<std::string>{"disposeChannel music-0"});
  // The same event raised the count to 1 a moment ago, so a count that stays at 1 shows that
  // dispose cut the callback off.
  engine->emit(PlaybackHandle{"music-0"}, PlaybackStatus::completed, 1);
  loop.run_until_idle();
  EXPECT_EQ(musicEnded, 1);
  // The runtime answers for the disposed channel.
  EXPECT_EQ(failureOf(music->loadUrl({.address = "file:///again.ogg"})),
            "Playback handle is unknown or expired: music-0");
}

// Disposing the runtime first makes channel creation fail. create still hands back a channel
// object, and the failure comes out of the future of each later call, not just the first, while
// isPlaying answers false.
TEST_F(AudioOutputChannelTest, AFailureToCreateTheChannelReachesEveryCaller) {
  await(runtime->dispose());
  auto music = AudioOutputChannel::create("music", runtime);
  EXPECT_EQ(failureOf(music->play()), "AudioOutputRuntime has been disposed.");
  EXPECT_EQ(failureOf(music->setVolume(0.5)), "AudioOutputRuntime has been disposed.");
  EXPECT_FALSE(music->isPlaying());
}

// Blanks around the number are accepted, but what remains must be digits throughout, so "12a" and
// "1.5" give no length instead of 12 or 1. Zero is a real length and differs from no length at
// all. The twenty nines exceed the 64-bit maximum of 9223372036854775807 and must yield nothing
// rather than a wrapped value.
TEST(ContentLengthText, OnlyAWholeNumberIsALength) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> length;
  };
  for (const Case& c : std::vector<Case>{{"1234", 1234},
                                         {" 1234 ", 1234},
                                         {"0", 0},
                                         {"", std::nullopt},
                                         {"12a", std::nullopt},
                                         {"1.5", std::nullopt},
                                         {"99999999999999999999", std::nullopt},
                                         {"-", std::nullopt}}) {
    EXPECT_EQ(parseContentLength(c.text), c.length) << c.text;
  }
}

}  // namespace audio_output_channel_test
}  // namespace zorva::audio
