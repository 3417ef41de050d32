// Spans app/audio/playback_coordinator.cpp, app/audio/playback_sync.cpp and
// audio/output/audio_output_runtime.cpp.
// The output side below them (the mixer, the PulseAudio output) is the real one.
// Where in its file the music is heard, over song ends and output hiccups: the development
// backend hosts the session and moves its playlist on, the application plays it on the real
// output side over the fixture's private PulseAudio daemon, and every stretch recorded from the
// sinks is found again in the played file by cross-correlation (support/heard_positions.h). The
// songs are the catalog's, each served as a marked song of its own; the ambiences a tone that the
// finding does not hear. Real time, so few and short.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/action/transactions_context.h"
#include "app/action/transactions_playback.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/audio/channels.h"
#include "app/audio/playback_sync.h"
#include "app/state/queries_playback.h"
#include "app/sync/catalog_tx.h"
#include "core/edn.h"
#include "session_pulse_fixture.h"
#include "support/crowding.h"
#include "support/heard_positions.h"

namespace zorva::host {
namespace audio_continuity_pulse_test {

namespace channels = app::audio::channels;
namespace playback = app::audio::playback;
namespace tx = app::state::transactions;
using audio::testing::HeardRun;
using audio::testing::MarkedSong;

constexpr double kAmbienceHz = 2205.0;  // a multiple of rate/100: the finding does not hear it
constexpr double kWindow = 0.25;        // seconds of recording per found stretch
constexpr double kSongSeconds = 14.0;   // the marked songs' length unless a case says otherwise
// The hiccup cases' songs: long enough not to end while a loaded machine is slow to bring the
// sound server or a recorder up, where a song end would be one the hiccup did not cause.
constexpr double kHiccupSongSeconds = 24.0;

class AudioContinuityTest : public SessionPulseTest {
 protected:
  void SetUp() override {
    SessionPulseTest::SetUp();
    backend->sessions().set_session_intents(true);
    applyBackendCatalog();
    // The output is bound as at start-up: the stored preference (none) falls back to the default.
    EXPECT_TRUE(await(settings->applyPreferredOutputTarget()));
  }

  void TearDown() override {
    if (streamOpened) {
      api::channels::session_sync::disconnect_session_stream();
      settle();
    }
    api::channels::session_sync::reset_for_testing();
    SessionPulseTest::TearDown();
  }

  // Hosts as the app does with its session stream open, so that what the others do reaches it
  // through the backend's pushes.
  void hostWithSessionStream() {
    namespace session_sync = api::channels::session_sync;
    session_sync::reset_for_testing();
    const Value established = await(api::auth::session::establish_auth_session().future());
    ASSERT_EQ(established.get("success"_kw), Value(true)) << edn::print(established);
    host();
    streamOpened = true;
    ASSERT_EQ(await(session_sync::connect_session_stream().future()), Value::map({{"success"_kw, true}}));
    ASSERT_TRUE(loop.pump_until([] { return session_sync::is_session_stream_authenticated(); }, 10s));
  }
  // Another member of the session, whose app is not in this process.
  void addMember(const devbackend::Account& member) {
    backend->add_account(member);
    backend->sessions().place(member, session);
  }
  // The member's app reports that its copy of `song` ended.
  Value reportedSongEnd(const devbackend::Account& member, const std::string& song) {
    return backend->sessions().answer_intent(
        member, "member-ready-for-next"_kw,
        Value::map(
            {{"session-id"_kw, session}, {"asset-list-type"_kw, "song"_kw}, {"member-current-asset-id"_kw, song}}));
  }

  // Serves every catalog song as a marked song (`seconds` long, or as `lengths` says) and every
  // ambience as the tone, in place of the generated files.
  void serveMarkedCatalog(const std::map<std::string, double>& lengths = {}, double seconds = kSongSeconds) {
    const std::string tone = folder.file("ambience.wav");
    audio::testing::writeTone(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, 20.0, kAmbienceHz, 0.5);
    std::uint32_t seed = 1;
    for (const Value& asset : backend->catalog().asset_catalog().items()) {
      const std::string id = to_text(asset.get("asset/id"_kw));
      const Value type = asset.get("asset/type"_kw);
      if (type == "ambience"_kw) {
        backend->catalog().replace_file(id, tone);
      } else if (type == "song"_kw) {
        const auto length = lengths.find(id);
        const std::string file = folder.file(id + ".wav");
        songs.push_back(audio::testing::writeMarkedSong(file, id, kRate,
                                                        length == lengths.end() ? seconds : length->second, ++seed));
        backend->catalog().replace_file(id, file);
      }
    }
    ASSERT_FALSE(songs.empty());
  }
  int songIndex(const std::string& id) const {
    for (std::size_t i = 0; i < songs.size(); ++i)
      if (songs[i].name == id) return static_cast<int>(i);
    return -1;
  }

  // The user hosts a session, which plays its first context.
  void host() {
    session = backend->sessions().host_session(user, "Home");
    ASSERT_EQ(app::sync::reconcile::apply_session_placed(backend->sessions().snapshot(session)).get("status"_kw),
              "applied"_kw);
    ASSERT_EQ(playback::coordinator::start(), Value(true));
  }
  // Chooses `mood` (hosting first when no session is hosted); its song is loaded.
  std::string choose(const char* mood) {
    if (session.empty()) host();
    const async::Future<Value> chosen = tx::submit_mood_selection(Value(mood)).future();
    EXPECT_TRUE(loop.pump_until([&] { return chosen.is_ready(); }, 10s));
    EXPECT_EQ(chosen.get().get("success"_kw), Value(true)) << edn::print(chosen.get());
    const Value song = sessionSong();
    EXPECT_TRUE(loop.pump_until([&] { return channels::loaded_asset_id("music"_kw) == song; }, 10s));
    return to_text(song);
  }
  // Chooses the preset scene `name` (no scene for nullptr); its song is loaded.
  std::string chooseScene(const char* name) {
    const async::Future<Value> chosen = tx::submit_scene_selection(name ? Value(name) : Value()).future();
    EXPECT_TRUE(loop.pump_until([&] { return chosen.is_ready(); }, 10s));
    EXPECT_EQ(chosen.get().get("success"_kw), Value(true)) << edn::print(chosen.get());
    const Value song = sessionSong();
    EXPECT_TRUE(loop.pump_until([&] { return channels::loaded_asset_id("music"_kw) == song; }, 10s));
    return to_text(song);
  }
  Value sessionSong() {
    return backend->sessions().snapshot(session).get("session-playback/current-song-asset"_kw).get("asset/id"_kw);
  }

  std::size_t songEndReports() { return backend->requests_to("/v1/session/member-ready-for-next").size(); }

  // The runs of songs heard in the recordings of one or more sinks, recorded together: each
  // stretch is found in each recording, and the best finding of a moment counts.
  std::vector<HeardRun> runsOf(const std::vector<std::vector<std::uint8_t>>& recordings) {
    std::vector<audio::testing::HeardStretch> best;
    for (const auto& bytes : recordings) {
      const auto found = audio::testing::hearPositions(audio::testing::floatsOfS16le(bytes), songs, kWindow);
      if (found.size() > best.size()) best.resize(found.size());
      for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i].song >= 0 && (best[i].song < 0 || found[i].score > best[i].score)) best[i] = found[i];
    }
    return audio::testing::heardRuns(best, kWindow, 0.1);
  }
  std::string described(const std::vector<HeardRun>& runs) const { return audio::testing::describeRuns(runs, songs); }

  std::vector<MarkedSong> songs;
  std::string session;
  bool streamOpened = false;
};

// Runs shorter than this are a fade's edge or a stray match, not a song heard.
bool lasting(const HeardRun& r) { return r.to - r.from >= 2 * kWindow; }

// Each run goes on from where the one before it left off, within half a second (a loaded machine
// may drop a moment of sound, and the music goes on after it where it was).
void expectContinuous(const std::vector<HeardRun>& runs, const char* what) {
  for (std::size_t i = 1; i < runs.size(); ++i) {
    const double expected = runs[i - 1].toPosition + (runs[i].from - runs[i - 1].to);
    EXPECT_NEAR(runs[i].fromPosition, expected, 0.5) << what << ": run " << i << " jumps";
  }
}

// The song the session moves on to after a song end starts from its beginning and plays once:
// no stretch of it from elsewhere, no second start, the finished song not heard again, and one
// song-end report.
TEST_F(AudioContinuityTest, ASongAfterASongEndStartsAtItsBeginningOnce) {
  host();
  serveMarkedCatalog();
  const std::string first = choose("Whimsical");
  // Near its end (the songs are 14 s long), and recorded from there.
  const async::Future<Value> sought = channels::seek_ms("music"_kw, Value(11500));
  ASSERT_TRUE(loop.pump_until([&] { return sought.is_ready(); }, 5s));
  daemon.startRecording("zorva_test_a", kRate, 2);
  ASSERT_TRUE(loop.pump_until([&] { return channels::loaded_asset_id("music"_kw) != Value(first); }, 15s))
      << "the next song is loaded";
  const std::string second = to_text(channels::loaded_asset_id("music"_kw));
  runFor(6s);
  const std::vector<HeardRun> runs = runsOf({daemon.stopRecording()});
  SCOPED_TRACE("heard: " + described(runs));
  std::cout << "[song end] heard: " << described(runs) << " reports: " << songEndReports() << "\n";

  const int next = songIndex(second), finished = songIndex(first);
  std::vector<HeardRun> nextRuns;
  double nextFrom = 1e9;
  for (const HeardRun& r : runs) {
    if (r.song == next) {
      nextRuns.push_back(r);
      nextFrom = std::min(nextFrom, r.from);
    }
  }
  ASSERT_FALSE(nextRuns.empty()) << "the next song is heard";
  // The first window the finding can place lies in the quiet start of the song's fade-in, a window
  // or two in on a busy machine; a song started anywhere else is seconds off.
  EXPECT_LT(nextRuns.front().fromPosition, 1.0) << "it starts at its beginning";
  expectContinuous(nextRuns, "it plays on without a jump or a second start");
  const double heardFor = nextRuns.back().toPosition + kWindow - nextRuns.front().fromPosition;
  EXPECT_GT(heardFor, 5.0) << "and goes on";
  for (const HeardRun& r : runs) {
    if (!lasting(r)) continue;
    if (r.song == finished) {
      EXPECT_LT(r.from, nextFrom) << "the finished song is not heard again";
    } else if (r.song != next) {
      ADD_FAILURE() << "only the two songs are heard";
    }
  }
  EXPECT_EQ(songEndReports(), 1u);
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value(second));
}

// Another member's copy of the song ended a moment before this app's and moved the session on:
// the next song follows the end of this app's copy at once, where the session is (the member's
// copy began it at its beginning a moment before), and plays once, and this app reports no song
// end of its own.
TEST_F(AudioContinuityTest, ASongEndAnotherMemberReportedFirstIsFollowedAtOnceByTheNextSong) {
  hostWithSessionStream();
  const devbackend::Account member{"bo@zorva.test", "bopassword", "user-bo", false};
  addMember(member);
  serveMarkedCatalog();
  const std::string first = choose("Whimsical");
  const async::Future<Value> sought = channels::seek_ms("music"_kw, Value(12000));
  ASSERT_TRUE(loop.pump_until([&] { return sought.is_ready(); }, 5s));
  daemon.startRecording("zorva_test_a", kRate, 2);
  // A little less than the hand-off's fade is left of the song when the member's ends.
  ASSERT_TRUE(playedTo(13600));
  const Value reported = reportedSongEnd(member, first);
  ASSERT_NE(reported.get("next-asset-id"_kw), Value(first)) << edn::print(reported);
  ASSERT_TRUE(loop.pump_until([&] { return channels::loaded_asset_id("music"_kw) != Value(first); }, 15s))
      << "the next song is loaded";
  const std::string second = to_text(channels::loaded_asset_id("music"_kw));
  runFor(5s);
  const std::vector<HeardRun> runs = runsOf({daemon.stopRecording()});
  SCOPED_TRACE("heard: " + described(runs));
  std::cout << "[another member's song end] heard: " << described(runs) << " reports: " << songEndReports() << "\n";

  const int next = songIndex(second), finished = songIndex(first);
  std::vector<HeardRun> nextRuns;
  std::optional<HeardRun> lastFinished;
  for (const HeardRun& r : runs) {
    if (r.song == next) nextRuns.push_back(r);
    if (r.song == finished && nextRuns.empty()) lastFinished = r;
  }
  ASSERT_TRUE(lastFinished) << "the finished song is heard";
  ASSERT_FALSE(nextRuns.empty()) << "the next song is heard";
  // When this app's copy ran out, when the member's copy ended (13.6 s into the song here), and
  // when the next song's beginning played, in the recording.
  const double ranOut = lastFinished->to + (kSongSeconds - lastFinished->toPosition);
  const double memberEnded = lastFinished->to - (lastFinished->toPosition - 13.6);
  const double nextBegan = nextRuns.front().from - nextRuns.front().fromPosition;
  // The first stretch the finding places lies 1-1.5 s into the quiet start of the fade-in (where the
  // windows fall decides which), and a busy machine starts it later; a next song that waits after
  // the end (for its file, for a second start) is placed seconds later.
  const double crowded = zorva::testing::crowding(2);  // this process and the sound server
  EXPECT_LT(nextRuns.front().from - ranOut, zorva::testing::stretched(1.6, crowded))
      << "the next song follows the end of the finished one at once";
  EXPECT_NEAR(nextBegan, memberEnded, 0.5) << "where the session is: begun when the member's copy ended";
  expectContinuous(nextRuns, "it plays on without a jump or a second start");
  for (const HeardRun& r : runs)
    if (lasting(r) && r.song == finished)
      EXPECT_LT(r.from, nextRuns.front().from) << "the finished song is not heard again";
  EXPECT_EQ(songEndReports(), 0u) << "the session had moved on: this app reports nothing";
  EXPECT_EQ(sessionSong(), Value(second));
}

// A preset scene brings a song of its own. Its end is reported once, when it has been heard to
// its end: not at the end of the song it replaced, nor while it plays; and the credits name the
// song that is heard. The scene comes again after its song ended once, as over an evening: the
// song's second end is reported as its first was, and the music goes on to the next song.
TEST_F(AudioContinuityTest, AfterAPresetSceneTheSongEndIsReportedOnlyWhenTheSongFinished) {
  constexpr double kSceneSong = 6.0;  // seconds; the others are 14 s long
  serveMarkedCatalog({{"song-rooftop-chase", kSceneSong}});
  host();
  const std::string first = to_text(sessionSong());
  ASSERT_TRUE(loop.pump_until([&] { return channels::loaded_asset_id("music"_kw) == Value(first); }, 10s));
  const std::string song = chooseScene("Storm at Sea");
  const async::Future<Value> nearEnd = channels::seek_ms("music"_kw, Value((kSceneSong - 1.5) * 1000));
  ASSERT_TRUE(loop.pump_until([&] { return nearEnd.is_ready(); }, 5s));
  ASSERT_TRUE(loop.pump_until([&] { return channels::loaded_asset_id("music"_kw) != Value(song); }, 10s))
      << "the scene's song ends and the next one plays";
  ASSERT_EQ(songEndReports(), 1u);
  // Back to the first mood's song, and the scene once more while that song is 4.5 s from its end:
  // it would end after the hand-off and before the scene's song does.
  ASSERT_EQ(choose("Calm"), first);
  const async::Future<Value> late = channels::seek_ms("music"_kw, Value(9500));
  ASSERT_TRUE(loop.pump_until([&] { return late.is_ready(); }, 5s));
  daemon.startRecording("zorva_test_a", kRate, 2);
  const auto recorded = std::chrono::steady_clock::now();
  const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - recorded).count(); };
  const double asked = since();
  ASSERT_EQ(chooseScene("Storm at Sea"), song);

  // What the credits say and when the report goes, until a moment after the song's end.
  struct Moment {
    double at;
    Value credited;
  };
  std::vector<Moment> credits;
  double reportedAt = -1;
  const async::Timer tick = async::Timer::periodic(50ms, [] {});
  loop.pump_until(
      [&] {
        credits.push_back({since(), app::state::queries::get_session_playback_state().get("current-song-asset-id"_kw)});
        if (reportedAt < 0 && songEndReports() > 1) reportedAt = since();
        return reportedAt >= 0 ? since() > reportedAt + 1.0 : since() > 3.0 + kSceneSong + 2.5;
      },
      20s);
  const std::vector<HeardRun> runs = runsOf({daemon.stopRecording()});
  SCOPED_TRACE("heard: " + described(runs));
  std::cout << "[preset scene again] heard: " << described(runs) << " reported at " << reportedAt
            << " s, reports: " << songEndReports() << "\n";

  const int index = songIndex(song);
  std::vector<HeardRun> sceneRuns;
  for (const HeardRun& r : runs)
    if (r.song == index && lasting(r)) sceneRuns.push_back(r);
  ASSERT_FALSE(sceneRuns.empty()) << "the scene's song is heard";
  // The session starts the scene's song as it is chosen; it is heard where the session is, past
  // the hand-off's fade, not from its start after the fade.
  const double began = sceneRuns.front().from - sceneRuns.front().fromPosition;
  EXPECT_NEAR(began, asked, 0.5) << "where the session is";
  EXPECT_GT(sceneRuns.back().toPosition + kWindow, kSceneSong - 0.5) << "to its end";
  expectContinuous(sceneRuns, "without a jump");
  const double endHeard = sceneRuns.back().to + kWindow;
  EXPECT_EQ(songEndReports(), 2u) << "its end is reported, once";
  if (reportedAt >= 0) {
    EXPECT_GT(reportedAt, endHeard - 0.5) << "when it has been heard to its end, not before";
    EXPECT_LT(reportedAt, endHeard + zorva::testing::stretched(2.0, zorva::testing::crowding(2))) << "and at once";
  }
  // Away from the edges of a song heard, the credits name it.
  for (const HeardRun& r : runs) {
    if (!lasting(r)) continue;
    for (const Moment& m : credits) {
      if (m.at > r.from + 0.5 && m.at < r.to - 0.5)
        EXPECT_EQ(m.credited, Value(songs[static_cast<std::size_t>(r.song)].name)) << "at " << m.at << " s";
    }
  }
  EXPECT_TRUE(loop.pump_until([&] { return channels::loaded_asset_id("music"_kw) == sessionSong(); }, 5s))
      << "the music goes on to the song the session names";
}

// An output hiccup while a song plays: afterwards the song is heard where the session is, within
// half a second, with no song end reported and no other song. The table played on meanwhile, so
// after an outage that is a jump forward by its length; a hiccup without an outage moves nothing.
class OutputHiccupTest;
struct Hiccup {
  const char* name;
  // Interrupts the output while the sinks are recorded, and brings it back; the recordings made
  // before it come back in `before`.
  std::function<void(OutputHiccupTest&, std::vector<std::vector<std::uint8_t>>& before)> run;
  // The sinks to record after it.
  std::vector<std::string> sinksAfter;
};
// Named in test listings by what it does, not as the bytes of the record.
void PrintTo(const Hiccup& hiccup, std::ostream* out) { *out << hiccup.name; }

class OutputHiccupTest : public AudioContinuityTest, public ::testing::WithParamInterface<Hiccup> {
 public:
  using AudioContinuityTest::daemon;
  using AudioContinuityTest::runFor;
  using AudioContinuityTest::secondSink;
};

// Seconds into the session's song now, as the session's anchor has it.
double sessionPlace() {
  return static_cast<double>(
             playback::coordinator::anchored_position_ms(app::state::queries::get_session_playback_state())) /
         1000.0;
}

// Every lasting run of `runs`, recorded from a moment the session was `placeAtStart` s into its
// song, is heard where the session is once the music has been heard again for a moment (the
// first sound back may come from where the output stopped, until a sync puts it at the anchor).
void expectAtTheSessionsPlace(const std::vector<HeardRun>& runs, double placeAtStart, const char* what) {
  if (runs.empty()) return;
  const double settled = runs.front().from + 0.5;
  bool judged = false;
  for (const HeardRun& r : runs) {
    if (!lasting(r) || r.to < settled) continue;
    judged = true;
    const double from = std::max(r.from, settled);
    EXPECT_NEAR(r.fromPosition + (from - r.from), placeAtStart + from, 0.5) << what << ": heard " << from << " s in";
  }
  EXPECT_TRUE(judged) << what << ": the music is heard long enough to judge";
}

TEST_P(OutputHiccupTest, TheSongIsHeardWhereTheSessionIs) {
  serveMarkedCatalog({}, kHiccupSongSeconds);
  const std::string song = choose("Joyful");
  const int index = songIndex(song);
  ASSERT_TRUE(playedTo(1000));
  std::vector<std::vector<std::uint8_t>> before;
  GetParam().run(*this, before);
  for (const std::string& sink : GetParam().sinksAfter) daemon.startRecording(sink, kRate, 2);
  const double placeAtStart = sessionPlace();
  // Long enough for the output to be found again (its retries are up to 2 s apart) and heard.
  runFor(6s);
  std::vector<std::vector<std::uint8_t>> after;
  for (const std::string& sink : GetParam().sinksAfter) after.push_back(daemon.stopRecording(sink));

  const std::vector<HeardRun> runsBefore = runsOf(before), runsAfter = runsOf(after);
  SCOPED_TRACE("heard before: " + described(runsBefore) + " after: " + described(runsAfter));
  std::cout << "[" << GetParam().name << "] heard before: " << described(runsBefore)
            << " after: " << described(runsAfter) << " session at " << placeAtStart
            << " s when recorded again, reports: " << songEndReports() << "\n";
  ASSERT_FALSE(runsBefore.empty());
  ASSERT_FALSE(runsAfter.empty()) << "the song is heard again";
  for (const HeardRun& r : runsAfter) EXPECT_EQ(r.song, index) << "the same song, and only it";
  for (const HeardRun& r : runsBefore) EXPECT_EQ(r.song, index) << "the same song, and only it";
  expectContinuous(runsBefore, "up to the hiccup");
  expectAtTheSessionsPlace(runsAfter, placeAtStart, "after it");
  const double heardFor = runsAfter.back().to + kWindow - runsAfter.front().from;
  EXPECT_GT(heardFor, 2.5) << "and goes on";
  EXPECT_EQ(songEndReports(), 0u) << "no song end was reported";
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value(song));
}

void recordUntilRestarted(OutputHiccupTest& t, std::vector<std::vector<std::uint8_t>>& before) {
  t.daemon.startRecording("zorva_test_a", kRate, 2);
  t.runFor(1500ms);
  t.daemon.kill();
  t.runFor(2s);
  before.push_back(t.daemon.stopRecording());
  ASSERT_TRUE(t.daemon.restart()) << t.daemon.error();
}

// The sound server goes away while the music hands over to the next song, as the old song fades
// out or as the next one fades in, and comes back: the next song is heard where the session is
// (not from where the outage stopped it, nor from its start), and the one before it is not heard
// again.
TEST_F(AudioContinuityTest, ASoundServerRestartDuringAHandOffPutsTheNextSongWhereTheSessionIs) {
  serveMarkedCatalog({}, kHiccupSongSeconds);
  std::string previous = choose("Joyful");
  ASSERT_TRUE(playedTo(2000));
  for (const bool fadingIn : {false, true}) {
    SCOPED_TRACE(fadingIn ? "as the next song fades in" : "as the old song fades out");
    daemon.startRecording("zorva_test_a", kRate, 2);
    const async::Future<Value> next = tx::seek_next_song().future();
    ASSERT_TRUE(loop.pump_until([&] { return next.is_ready(); }, 10s));
    const Value song = sessionSong();
    ASSERT_NE(to_text(song), previous);
    if (fadingIn) {
      // The next song begins where the session is after the 1.5 s fade-out, and fades in as long.
      ASSERT_TRUE(loop.pump_until([&] { return channels::loaded_asset_id("music"_kw) == song; }, 10s));
      ASSERT_TRUE(playedTo(2200));
    } else {
      runFor(500ms);
    }
    daemon.kill();
    runFor(2s);
    const std::vector<HeardRun> before = runsOf({daemon.stopRecording()});
    ASSERT_TRUE(daemon.restart()) << daemon.error();
    daemon.startRecording("zorva_test_a", kRate, 2);
    const double placeAtStart = sessionPlace();
    runFor(6s);
    const std::vector<HeardRun> after = runsOf({daemon.stopRecording()});
    SCOPED_TRACE("heard before: " + described(before) + " after: " + described(after));
    std::cout << "[restart in a hand-off, " << (fadingIn ? "fading in" : "fading out")
              << "] heard before: " << described(before) << " after: " << described(after) << " session at "
              << placeAtStart << " s when recorded again, reports: " << songEndReports() << "\n";

    const int index = songIndex(to_text(song));
    ASSERT_FALSE(after.empty()) << "the music is heard again";
    for (const HeardRun& r : after) EXPECT_EQ(r.song, index) << "the next song, and only it";
    expectAtTheSessionsPlace(after, placeAtStart, "after the restart");
    EXPECT_EQ(songEndReports(), 0u) << "no song end was reported";
    EXPECT_EQ(channels::loaded_asset_id("music"_kw), song);
    previous = to_text(song);
  }
}

// The session pauses while this device's copy of its next song is still coming, as over a slow
// link: nothing is heard here once the old song has faded out, also when the copy arrives, until
// the session plays again; then the song is heard where the session is.
TEST_F(AudioContinuityTest, ALateCopyThatArrivesWhileTheSessionIsPausedStaysSilent) {
  hostWithSessionStream();
  serveMarkedCatalog();
  backend->catalog().serve_copies_late(user.user_id, 0ms);
  applyCatalog(backend->catalog().user_catalog(user));
  const std::string first = choose("Whimsical");
  ASSERT_TRUE(playedTo(2000));
  backend->catalog().serve_copies_late(user.user_id, 5s);
  // Pressed on other devices of the table: this one learns of each from the session stream.
  const auto press = [&](const Value& intent, const Value& payload) {
    const Value pressed = backend->sessions().answer_intent(user, intent, payload.assoc("session-id"_kw, session));
    ASSERT_EQ(pressed.get("success"_kw), Value(true)) << edn::print(pressed);
  };
  press("seek-next"_kw, Value::map({{"asset-list-type"_kw, "song"_kw}}));
  const Value second = sessionSong();
  ASSERT_NE(second, Value(first));
  runFor(1500ms);
  press("pause"_kw, Value::map({{"anchor-position-ms"_kw, 1500}}));
  // The old song's fade-out, then silence while the copy comes and after it came.
  runFor(3500ms);
  daemon.startRecording("zorva_test_a", kRate, 2);
  ASSERT_TRUE(loop.pump_until([&] { return channels::loaded_asset_id("music"_kw) == second; }, 10s))
      << "the late copy arrives";
  runFor(3s);
  const std::vector<HeardRun> whilePaused = runsOf({daemon.stopRecording()});
  daemon.startRecording("zorva_test_a", kRate, 2);
  press("play"_kw, Value::map({{"anchor-position-ms"_kw, 1500}}));
  const double placeAtStart = sessionPlace();
  runFor(5s);
  const std::vector<HeardRun> played = runsOf({daemon.stopRecording()});
  SCOPED_TRACE("heard while paused: " + described(whilePaused) + " after the play: " + described(played));
  std::cout << "[late copy while paused] heard while paused: " << described(whilePaused)
            << " after the play: " << described(played) << " session at " << placeAtStart << " s\n";
  for (const HeardRun& r : whilePaused) {
    if (lasting(r)) {
      ADD_FAILURE() << "nothing is heard while the session is paused";
    }
  }
  ASSERT_FALSE(played.empty()) << "the song is heard once the session plays";
  for (const HeardRun& r : played) {
    if (lasting(r)) {
      EXPECT_EQ(r.song, songIndex(to_text(second)));
    }
  }
  expectAtTheSessionsPlace(played, placeAtStart, "after the play");
  EXPECT_EQ(songEndReports(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Hiccups, OutputHiccupTest,
    ::testing::Values(Hiccup{"SoundServerRestart", recordUntilRestarted, {"zorva_test_a"}},
                      Hiccup{"DefaultSinkChange",
                             [](OutputHiccupTest& t, std::vector<std::vector<std::uint8_t>>& before) {
                               t.daemon.startRecording("zorva_test_a", kRate, 2);
                               t.daemon.startRecording("zorva_test_b", kRate, 2);
                               t.runFor(1500ms);
                               t.daemon.pactl("set-default-sink zorva_test_b");
                               t.runFor(3s);
                               before.push_back(t.daemon.stopRecording("zorva_test_a"));
                               before.push_back(t.daemon.stopRecording("zorva_test_b"));
                             },
                             {"zorva_test_b"}},
                      Hiccup{"UnusedSinkUnloaded",
                             [](OutputHiccupTest& t, std::vector<std::vector<std::uint8_t>>& before) {
                               t.daemon.startRecording("zorva_test_a", kRate, 2);
                               t.runFor(1500ms);
                               t.daemon.unloadModule(t.secondSink);
                               t.runFor(3s);
                               before.push_back(t.daemon.stopRecording());
                             },
                             {"zorva_test_a"}}),
    [](const ::testing::TestParamInfo<Hiccup>& info) { return std::string(info.param.name); });

}  // namespace audio_continuity_pulse_test
}  // namespace zorva::host
