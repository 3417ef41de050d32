// Spans devbackend/playback.cpp and app/audio/playback_coordinator.cpp.
// The development backend's own playback heard on the output side: its catalog in the store, a
// session it hosts for the signed-in user, and the user's choices sent as the application sends
// them; the backend picks the songs (its generated files) and the coordinator plays them on the
// fixture's private PulseAudio daemon. What plays is recorded from the null sink's monitor.
// Real time, so few and short.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "app/action/transactions_context.h"
#include "app/action/transactions_playback.h"
#include "app/audio/channels.h"
#include "app/state/queries_playback.h"
#include "app/sync/catalog_tx.h"
#include "core/edn.h"
#include "session_pulse_fixture.h"

namespace zorva::host {
namespace dev_backend_playback_pulse_test {

namespace channels = app::audio::channels;
namespace playback = app::audio::playback;
namespace tx = app::state::transactions;

double dbfs(const std::vector<float>& samples) { return 20 * std::log10(std::max(audio::testing::rms(samples), 1e-9)); }

class DevBackendPlaybackPulseTest : public SessionPulseTest {
 protected:
  void SetUp() override {
    SessionPulseTest::SetUp();
    backend->sessions().set_session_intents(true);
    applyBackendCatalog();
  }
  // The level of what the sink plays over `span`.
  double heard(std::chrono::milliseconds span) {
    daemon.startRecording("zorva_test_a", kRate, 2);
    runFor(span);
    return dbfs(audio::testing::floatsOfS16le(daemon.stopRecording()));
  }
  // The loudest of spans of 500 ms recorded one after another from the sink, until one is louder
  // than `floor` or `limit` has passed: a song loaded is heard once its fade-in has begun, which
  // a loaded machine can put off.
  double loudestWithin(std::chrono::milliseconds limit, double floor) {
    const async::Future<void> limitPassed = async::delay(limit);
    double loudest = -200.0;
    do {
      loudest = std::max(loudest, heard(500ms));
    } while (loudest <= floor && !limitPassed.is_ready());
    return loudest;
  }
  Value session_song() {
    return backend->sessions().snapshot(session).get("session-playback/current-song-asset"_kw).get("asset/id"_kw);
  }
  bool music_is(const Value& id) { return channels::loaded_asset_id("music"_kw) == id; }

  std::string session;
};

TEST_F(DevBackendPlaybackPulseTest, AChosenMoodIsHeardTheNextSongReplacesItAndAPauseHolds) {
  session = backend->sessions().host_session(user, "Home");
  ASSERT_EQ(app::sync::reconcile::apply_session_placed(backend->sessions().snapshot(session)).get("status"_kw),
            "applied"_kw);
  ASSERT_EQ(playback::coordinator::start(), Value(true));

  // A mood: the backend names a song of it, which is loaded within five seconds and heard.
  const async::Future<Value> chosen = tx::submit_mood_selection("Joyful").future();
  ASSERT_TRUE(loop.pump_until([&] { return chosen.is_ready(); }, 10s));
  ASSERT_EQ(chosen.get().get("success"_kw), Value(true)) << edn::print(chosen.get());
  const Value joyful_song = session_song();
  ASSERT_EQ(backend->catalog().songs_of_mood("mood/joyful").front(), to_text(joyful_song));
  ASSERT_TRUE(loop.pump_until([&] { return music_is(joyful_song); }, 5s)) << "the mood's song is loaded";
  EXPECT_GT(loudestWithin(10s, -40.0), -40.0) << "the song is heard";

  // The next song: another of the mood, which the music channel takes up.
  const async::Future<Value> next = tx::seek_next_song().future();
  ASSERT_TRUE(loop.pump_until([&] { return next.is_ready(); }, 10s));
  ASSERT_EQ(next.get().get("success"_kw), Value(true)) << edn::print(next.get());
  const Value next_song = session_song();
  EXPECT_NE(next_song, joyful_song);
  ASSERT_TRUE(loop.pump_until([&] { return music_is(next_song); }, 5s)) << "the next song replaces the first";
  EXPECT_GT(loudestWithin(10s, -40.0), -40.0) << "the next song is heard";

  // A pause: both channels fade out, and stay silent.
  const async::Future<Value> paused = tx::pause_session().future();
  ASSERT_TRUE(loop.pump_until([&] { return paused.is_ready(); }, 10s));
  ASSERT_EQ(paused.get().get("success"_kw), Value(true)) << edn::print(paused.get());
  EXPECT_EQ(backend->sessions().snapshot(session).get("session-playback/is-paused"_kw), Value(true));
  ASSERT_TRUE(outputHeld()) << "nothing is audible after the pause's fade";
  EXPECT_LT(heard(700ms), -60.0) << "silent once the output is held";
  EXPECT_LT(heard(1500ms), -60.0) << "and still silent";
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(true));
  EXPECT_EQ(channels::channel_snapshot("ambience"_kw).get("paused?"_kw), Value(true));
}

}  // namespace dev_backend_playback_pulse_test
}  // namespace zorva::host
