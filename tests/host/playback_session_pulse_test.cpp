// Spans app/audio/playback_coordinator.cpp over audio/output/audio_output_runtime.cpp.
// A session played by the coordinator on the real output side: the default output runtime over
// the mixer and the fixture's private PulseAudio daemon, tones served by the development backend,
// whose replies to the playback intents are scripted. What plays is recorded from the null sink's
// monitor and judged as audio. Few and short: real time.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/action/transactions_playback.h"
#include "app/api/auth/invalidation_internal.h"
#include "app/api/auth/session.h"
#include "app/api/auth/session_internal.h"
#include "app/audio/channels.h"
#include "app/audio/engine.h"
#include "app/audio/playback_coordinator.h"
#include "app/audio/playback_state.h"
#include "app/data/config.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries_playback.h"
#include "app/sync/sync_queue.h"
#include "app/sync/sync_queue_internal.h"
#include "core/edn.h"
#include "session_pulse_fixture.h"
#include "support/crowding.h"

namespace zorva::host {
namespace playback_session_pulse_test {

namespace channels = app::audio::channels;
namespace playback = app::audio::playback;
using devbackend::Reply;

constexpr double kSongHz = 1000.0;
constexpr double kNextHz = 450.0;
constexpr double kAmbienceHz = 250.0;

class PlaybackSessionPulseTest : public SessionPulseTest {
 public:
  // The outage cases drive the test from their table's steps.
  using SessionPulseTest::runFor;
  // Session "ps", hosted by someone else, playing `song` and `ambience` from their starts.
  static Value snapshot(const char* song, bool paused, int version) {
    return edn::read(std::string(R"({:session/id "ps" :session/host {:user/id "user-host"} :session/version )") +
                     std::to_string(version) + " :session-playback/is-paused " + (paused ? "true" : "false") +
                     R"( :session-playback/anchor-position-ms 0 :session-playback/anchor-started-at-ms 0
                         :session-playback/current-song-asset {:asset/id ")" +
                     song + R"("}
                         :session-playback/current-ambience-asset {:asset/id "amb"}})");
  }
};

TEST_F(PlaybackSessionPulseTest, ASessionIsHeardItsNextSongFollowsAtOnceAndAPauseSilencesIt) {
  app::state::connection::app_transact(Value::vector(
      {Value::map({{"asset/id"_kw, "song1"}, {"asset/url"_kw, servedTone("song1.wav", 2.0, kSongHz)}}),
       Value::map({{"asset/id"_kw, "song2"}, {"asset/url"_kw, servedTone("song2.wav", 8.0, kNextHz)}}),
       Value::map({{"asset/id"_kw, "amb"}, {"asset/url"_kw, servedTone("amb.wav", 12.0, kAmbienceHz)}})}));
  backend->queue_reply("/v1/session/member-ready-for-next",
                       Reply::edn(edn::read(R"({:success true :next-asset-id "song2"})")));
  daemon.startRecording("zorva_test_a", kRate, 2);
  runFor(500ms);  // the recorder is up before the sound starts
  ASSERT_EQ(app::sync::reconcile::apply_session_placed(snapshot("song1", false, 1)).get("status"_kw), "applied"_kw);
  ASSERT_EQ(playback::coordinator::start(), Value(true));
  // The first song ends after two seconds; the next one is handed to at once.
  ASSERT_TRUE(loop.pump_until([&] { return channels::loaded_asset_id("music"_kw) == Value("song2"); }, 15s));
  runFor(1500ms);
  const std::vector<float> played = audio::testing::floatsOfS16le(daemon.stopRecording());

  const auto levels = [&](double hz) { return audio::testing::toneLevels(played, kRate, hz, kWindow); };
  const std::vector<double> song_read = levels(kSongHz), next_read = levels(kNextHz), ambience = levels(kAmbienceHz);
  // A dropout or a skipped stretch of the recording, which a loaded machine makes, spreads into
  // every tone's level in the one or two windows it touches (about 0.015 at 1 kHz from the other
  // two tones at their levels): a song counts as heard where it reads above 0.01 for three
  // windows or more in a row.
  const auto sustained = [](const std::vector<double>& l) {
    std::vector<double> out(l.size(), 0.0);
    for (std::size_t i = 0; i < l.size();) {
      std::size_t end = i;
      while (end < l.size() && l[end] > 0.01) ++end;
      if (end - i >= 3)
        std::copy(l.begin() + static_cast<std::ptrdiff_t>(i), l.begin() + static_cast<std::ptrdiff_t>(end),
                  out.begin() + static_cast<std::ptrdiff_t>(i));
      i = end > i ? end : i + 1;
    }
    return out;
  };
  const std::vector<double> song = sustained(song_read), next = sustained(next_read);
  // The song fades out at its end and the next one fades in: what is judged is the hush between
  // them, so a song counts as heard down to the quiet tails of its fades.
  const auto last_of = [](const std::vector<double>& l) {
    for (std::size_t i = l.size(); i-- > 0;)
      if (l[i] > 0.01) return i;
    return l.size();
  };
  const auto first_of = [](const std::vector<double>& l) {
    for (std::size_t i = 0; i < l.size(); ++i)
      if (l[i] > 0.01) return i;
    return l.size();
  };
  ASSERT_LT(first_of(song), song.size()) << "the session's song is heard";
  ASSERT_LT(first_of(next), next.size()) << "the song the server named is heard";
  // The hush between them is the report's, the reply's and the download's time, which a loaded
  // machine stretches; that the report and the hand-off wait for nothing else is shown on fake
  // time (PlaybackTrackTest). Here: the song plays to its end, the next one follows, and the
  // finished one is not heard again (it once was, restarted by the end of its own fade-in).
  // Each window where the first song reads above 0.01 before runs are judged, with the levels of
  // all three tones there, to tell a replay from a dropout's spread.
  const auto heard_song_from = [&](std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < song_read.size(); ++i) {
      if (song_read[i] <= 0.01) continue;
      text += " " + std::to_string(i) + ":" + std::to_string(song_read[i]) + "/" + std::to_string(next_read[i]) + "/" +
              std::to_string(ambience[i]);
    }
    return text;
  };
  EXPECT_GT(first_of(next), last_of(song) - 10)
      << "the next song starts as the first one ends, not before;"
      << " the song heard from there (song/next/ambience):" << heard_song_from(first_of(next));
  const std::size_t after_start = std::min(first_of(next) + 5, song.size());
  EXPECT_EQ(std::count_if(song.begin() + static_cast<std::ptrdiff_t>(after_start), song.end(),
                          [](double l) { return l > 0.01; }),
            0)
      << "the first song is not heard again; heard (song/next/ambience):" << heard_song_from(after_start);
  // The live volumes at their defaults: music 75, ambience 50 (tones of 0.5).
  EXPECT_GT(*std::max_element(next.begin(), next.end()), 0.3);
  EXPECT_GT(std::count_if(ambience.begin(), ambience.end(), [](double l) { return l > 0.2; }), 100)
      << "the ambience plays throughout";
  ASSERT_EQ(backend->requests_to("/v1/session/member-ready-for-next").size(), 1u);
  EXPECT_EQ(
      backend->requests_to("/v1/session/member-ready-for-next").front().parsed_body.get("member-current-asset-id"_kw),
      Value("song1"));

  // A pause: both channels fade out and fall silent.
  backend->queue_reply(
      "/v1/session/pause",
      Reply::edn(Value::map(
          {{"success"_kw, true},
           {"action-result"_kw,
            Value::map({{"data"_kw, Value::map({{"session-snapshot"_kw, snapshot("song1", true, 2)}})}})}})));
  const async::Future<Value> paused = app::state::transactions::pause_session().future();
  ASSERT_TRUE(loop.pump_until([&] { return paused.is_ready(); }, 15s));
  EXPECT_EQ(paused.get().get("success"_kw), Value(true)) << edn::print(paused.get());
  ASSERT_TRUE(outputHeld()) << "nothing is audible after the pause's fade";
  daemon.startRecording("zorva_test_a", kRate, 2);
  runFor(700ms);
  const std::vector<float> after = audio::testing::floatsOfS16le(daemon.stopRecording());
  EXPECT_LT(audio::testing::rms(after), 0.005) << "and it stays silent";
  EXPECT_EQ(channels::channel_snapshot("ambience"_kw).get("paused?"_kw), Value(true));
}

// The sound output goes away and comes back while a song plays: the song is no finished song.
// It goes on from where it was, fading in, and no next song is asked for.
struct Outage {
  const char* name;
  std::function<void(PulseDaemon&, PlaybackSessionPulseTest&)> interrupt;
  std::function<void(PulseDaemon&)> restore;
};

class OutputOutageTest : public PlaybackSessionPulseTest, public ::testing::WithParamInterface<Outage> {};

TEST_P(OutputOutageTest, TheSongResumesWhereItWasFadingIn) {
  const double crowding = zorva::testing::crowding(2);  // this process and the sound server
  app::state::connection::app_transact(Value::vector(
      {Value::map({{"asset/id"_kw, "song1"}, {"asset/url"_kw, servedTone("song1.wav", 10.0, kSongHz)}}),
       Value::map({{"asset/id"_kw, "song2"}, {"asset/url"_kw, servedTone("song2.wav", 8.0, kNextHz)}}),
       Value::map({{"asset/id"_kw, "amb"}, {"asset/url"_kw, servedTone("amb.wav", 12.0, kAmbienceHz)}})}));
  // A false song end would be answered with the next song.
  backend->queue_reply("/v1/session/member-ready-for-next",
                       Reply::edn(edn::read(R"({:success true :next-asset-id "song2"})")));
  ASSERT_EQ(app::sync::reconcile::apply_session_placed(snapshot("song1", false, 1)).get("status"_kw), "applied"_kw);
  ASSERT_EQ(playback::coordinator::start(), Value(true));
  ASSERT_TRUE(playedTo(2000));
  GetParam().interrupt(daemon, *this);
  const std::int64_t stoppedAt = position();
  GetParam().restore(daemon);
  daemon.startRecording("zorva_test_a", kRate, 2);
  ASSERT_TRUE(playedTo(stoppedAt + 1500));
  runFor(200ms);
  const std::vector<float> played = audio::testing::floatsOfS16le(daemon.stopRecording());

  EXPECT_TRUE(backend->requests_to("/v1/session/member-ready-for-next").empty()) << "no song end was reported";
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("song1"));
  const std::vector<double> song = audio::testing::toneLevels(played, kRate, kSongHz, kWindow);
  std::size_t first = 0;
  while (first < song.size() && song[first] <= 0.01) ++first;
  ASSERT_LT(first, song.size()) << "the song is heard again";
  const double full = *std::max_element(song.begin(), song.end());
  EXPECT_LT(song[first], full / 2) << "it fades in rather than starting at full level";
  EXPECT_GT(full, 0.3);
  // Played from where it stopped to 1.5 s past that, then 0.2 s more: from its start, it would
  // have been heard some 3.7 s, from a place ahead far less. The recording may begin late on a busy
  // machine, so the short side stretches by how crowded the cores are.
  const auto heard = std::count_if(song.begin(), song.end(), [](double l) { return l > 0.01; });
  EXPECT_LE(static_cast<double>(heard) * 20.0, 2100.0) << "milliseconds heard after the restart";
  EXPECT_GE(static_cast<double>(heard) * 20.0, 1700.0 - zorva::testing::stretched(400.0, crowding))
      << "milliseconds heard after the restart";
}

INSTANTIATE_TEST_SUITE_P(Outages, OutputOutageTest,
                         ::testing::Values(Outage{"ServerRestart",
                                                  [](PulseDaemon& d, PlaybackSessionPulseTest& t) {
                                                    d.kill();
                                                    t.runFor(300ms);
                                                  },
                                                  [](PulseDaemon& d) { ASSERT_TRUE(d.restart()) << d.error(); }},
                                           Outage{"ServerAwayLongerThanAnOpenMayTake",
                                                  [](PulseDaemon& d, PlaybackSessionPulseTest& t) {
                                                    d.kill();
                                                    t.runFor(6s);
                                                  },
                                                  [](PulseDaemon& d) { ASSERT_TRUE(d.restart()) << d.error(); }},
                                           Outage{"EveryDeviceUnloaded",
                                                  [](PulseDaemon& d, PlaybackSessionPulseTest& t) {
                                                    d.pactl("unload-module module-null-sink");
                                                    t.runFor(1s);
                                                  },
                                                  [](PulseDaemon& d) { d.addNullSink("zorva_test_a", "ZorvaTestA"); }}),
                         [](const ::testing::TestParamInfo<Outage>& info) { return std::string(info.param.name); });

}  // namespace playback_session_pulse_test
}  // namespace zorva::host
