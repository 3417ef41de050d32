// The coordinator's shared cells and reads, the local hold, the heard song on the UI entity, the
// media metadata handed to the background owner and the playback log, on a fresh store.
#include "app/audio/playback_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/action/playback.h"
#include "app/audio/playback_heard_song.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries_playback.h"
#include "audio/audio_composition.h"
#include "audio/fake_audio_bundle.h"
#include "core/async.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/log.h"
#include "support/value_printing.h"

namespace zorva {
namespace playback_state_test {

namespace playback = app::audio::playback;
namespace state = app::state;

// Checks the playback state that lives outside the store, and how it combines with what the store
// holds. Most tests share a fixture that resets the cells, opens a fresh store and replaces the
// output side and the metadata owner with callbacks it controls. They change the session or the
// heard song through transactions and playback functions, then compare the derived playback map,
// the cells or the published metadata. Metadata results arrive as futures, so the loop has to run
// before they are read. The last test leaves the fixture aside and follows the default output side
// into an installed audio composition.
Value edn_of(std::string_view text) { return edn::read(text); }

// Members are destroyed in reverse order, so the loop, `interrupted` and `published` outlive the
// slot scopes whose callbacks refer to them.
class PlaybackStateTest : public ::testing::Test {
 protected:
  async::ManualLoop loop;
  bool interrupted = false;
  // Only the interruption question is answered; the other four entries are empty, so tests on this
  // fixture must stay with code that does not need lifecycle events, snapshots or a session owner.
  SlotScope<playback::OutputSide> output{playback::output_side_slot(),
                                         playback::OutputSide{[this] { return interrupted; }, {}, {}, {}, {}}};
  // One call accepted by the metadata owner. An empty optional means the value was not given,
  // which is different from empty text.
  struct Published {
    std::optional<std::string> title, artist, art;
  };
  std::vector<Published> published;
  bool metadata_throws = false;
  SlotScope<playback::MediaMetadata> metadata{
      playback::media_metadata_slot(),
      [this](std::optional<std::string> t, std::optional<std::string> a, std::optional<std::string> u) {
        // Throws before recording, so `published` holds accepted calls only.
        if (metadata_throws) throw Error("owner gone");
        published.push_back({t, a, u});
        return async::Future<bool>::ready(true);
      }};

  void SetUp() override {
    playback::reset_cells();
    state::connection::init(state::db::default_conn_config());
  }
  // The cells are shared and outlive the fixture; a hold or heard-song baseline left behind would
  // change the next test.
  void TearDown() override { playback::reset_cells(); }

  static void transact(std::string_view text) { state::connection::app_transact(edn_of(text)); }
  // A session "s1" playing "song" (ambience "rain", image "castle"), shown on this device.
  static void seed_session() {
    // The assets are listed ahead of the session, which points to them by lookup refs such as
    // [:asset/id "song"].
    transact(R"([
      {:asset/id "song" :asset/name "Ballad" :asset/artist "Bard" :asset/url "https://cdn/ballad.ogg"}
      {:asset/id "song-2" :asset/name "Reel" :asset/artist "Piper" :asset/url "https://cdn/reel.ogg"}
      {:asset/id "rain" :asset/url "https://cdn/rain.ogg"}
      {:asset/id "castle" :asset/url "https://cdn/castle.png"}
      {:asset/id "tower" :asset/url "https://cdn/tower.png"}
      {:session/id "s1" :session-playback/is-paused false
       :session-playback/current-song-asset [:asset/id "song"]
       :session-playback/current-ambience-asset [:asset/id "rain"]
       :session-playback/current-image-asset [:asset/id "castle"]}])");
    set_ui("ui/current-session-id"_kw, "s1");
  }
  static void set_ui(const Value& attr, const Value& v) {
    state::connection::app_transact(Value::vector({Value::map({{"db/id"_kw, state::db::ui_ref()}, {attr, v}})}));
  }
  // Changes only the song of "s1"; the baseline cell is left alone, so a test can make the session
  // and the heard song disagree.
  static void set_session_song(const char* asset_id) {
    state::connection::app_transact(Value::vector(
        {Value::map({{"session/id"_kw, "s1"},
                     {"session-playback/current-song-asset"_kw, Value::vector({"asset/id"_kw, Value(asset_id)})}})}));
  }
  static Value playback_state() { return state::queries::get_session_playback_state(); }
};

TEST_F(PlaybackStateTest, ASyncGenerationIsCurrentOnlyWhileNewestAndNoTrackChangeIsOpen) {
  playback::Cells& c = playback::cells();
  c.sync_generation = 7;
  struct Case {
    std::int64_t generation;
    std::int64_t open_track_changes;
    bool current;
  };
  // Both conditions are needed: with 7 as the newest generation, 7 is current while no track
  // change is open, but stale with one open, and 6 is stale even with none.
  for (const Case k : {Case{7, 0, true}, Case{6, 0, false}, Case{7, 1, false}, Case{6, 2, false}}) {
    c.track_transition_count = k.open_track_changes;
    EXPECT_EQ(playback::is_sync_current(k.generation), k.current)
        << "generation " << k.generation << ", open track changes " << k.open_track_changes;
  }
}

TEST_F(PlaybackStateTest, TheOutputCountsAsPausedForAPausedSessionAnInterruptionOrALocalHold) {
  struct Case {
    const char* name;
    Value session_paused;
    bool interrupted;
    Value hold;
    bool paused;
  };
  // Each row turns on a single cause, which shows that any one of the three is enough. The text
  // "yes" checks that a value other than true does not pause.
  const std::vector<Case> cases = {
      {"playing", false, false, Value(), false},
      {"session paused", true, false, Value(), true},
      {"pause flag not exactly true", Value("yes"), false, Value(), false},
      {"interrupted", false, true, Value(), true},
      {"held paused", false, false, "paused"_kw, true},
      {"held stopped", false, false, "stopped"_kw, true},
  };
  for (const Case& k : cases) {
    interrupted = k.interrupted;
    playback::cells().local_hold = k.hold;
    // The session's pause flag comes from the map passed in, while the interruption and the hold
    // are read from shared state, so the three are set in different places.
    const Value map = Value::map({{"session-playback/is-paused"_kw, k.session_paused}});
    EXPECT_EQ(playback::is_output_paused(map), k.paused) << k.name;
  }
  // An output side that cannot be read counts as not interrupted.
  playback::cells().local_hold = Value();
  // Covers the fixture's slot for the rest of this test with a side that throws when asked.
  SlotScope<playback::OutputSide> broken{
      playback::output_side_slot(), playback::OutputSide{[]() -> bool { throw Error("no runtime"); }, {}, {}, {}, {}}};
  EXPECT_FALSE(playback::is_output_interrupted());
  // The error must not escape here either: with the session playing and no hold, the failed read
  // leaves the output unpaused.
  EXPECT_FALSE(playback::is_output_paused(Value::map({{"session-playback/is-paused"_kw, false}})));
}

TEST_F(PlaybackStateTest, ReleasingTheLocalHoldForgetsTheAnchorOnlyWhenAHoldWasSet) {
  playback::Cells& c = playback::cells();
  // Non-nil anchor values, so that clearing them can be told apart from never having had them.
  const Value anchored =
      playback::initial_coordinator_state().assoc("anchor-position-ms"_kw, 1500).assoc("anchor-started-at-ms"_kw, 99);
  c.coordinator_state = anchored;
  app::action::playback::release_local_hold();
  EXPECT_EQ(c.coordinator_state, anchored) << "no hold: the anchor stays";

  for (const Value& hold : {"paused"_kw, "stopped"_kw}) {
    // The previous round cleared the anchor, so it is put back before the next kind of hold is
    // tried.
    c.coordinator_state = anchored;
    c.local_hold = hold;
    app::action::playback::release_local_hold();
    EXPECT_TRUE(c.local_hold.is_nil());
    EXPECT_EQ(c.coordinator_state.get("anchor-position-ms"_kw), Value()) << edn::print(hold);
    EXPECT_EQ(c.coordinator_state.get("anchor-started-at-ms"_kw), Value());
    // A lookup gives nil both for a missing key and for a nil value; the count shows that the
    // anchor keys were set to nil and not removed.
    EXPECT_EQ(c.coordinator_state.count(), 7u) << "the keys stay";
  }
}

// Follows one heard song through its life: remembered over the baseline "song", moved to the
// baseline "song-2", then dropped. The two functions return true when they changed something and
// nil when they did not.
TEST_F(PlaybackStateTest, AHeardSongStandsInForItsBaselineUntilTheSessionNamesAnotherSong) {
  seed_session();
  EXPECT_EQ(playback::realign_heard_song(Value("song-2")), Value()) << "nothing heard: nothing to drop";
  EXPECT_EQ(playback::shift_heard_song_baseline(Value("song-2")), Value());

  // The baseline is the song the session names, and the asset id is the one this device actually
  // plays in its place.
  playback::remember_heard_song(
      edn_of(R"({:baseline-id "song" :asset-id "next" :url "https://cdn/next.ogg" :name "Next" :artist "Lute"})"));
  Value map = playback_state();
  EXPECT_EQ(map.get("current-song-asset-id"_kw), Value("next"));
  EXPECT_EQ(map.get("current-song-url"_kw), Value("https://cdn/next.ogg"));
  EXPECT_EQ(map.get("current-song-artist"_kw), Value("Lute"));
  // The session's own song stays available under the alignment key while "next" takes over the
  // current-song keys.
  EXPECT_EQ(map.get("alignment-song-asset-id"_kw), Value("song"));
  EXPECT_EQ(map.get("local-song?"_kw), Value(true));

  // The session naming its own song again changes nothing.
  EXPECT_EQ(playback::realign_heard_song(Value("song")), Value());
  EXPECT_EQ(playback_state().get("current-song-asset-id"_kw), Value("next"));

  // A host advance moves the baseline: the heard song stays on top of the new session song.
  set_session_song("song-2");
  // The session now names "song-2" but the baseline is still "song", so the heard song is no
  // longer laid over it until the baseline moves.
  EXPECT_EQ(playback_state().get("local-song?"_kw), Value(false)) << "another song than the baseline";
  EXPECT_EQ(playback::shift_heard_song_baseline(Value()), Value()) << "no id: nothing moves";
  EXPECT_EQ(playback::shift_heard_song_baseline(Value("song-2")), Value(true));
  EXPECT_EQ(playback::cells().heard_song_baseline, Value("song-2"));
  EXPECT_EQ(playback_state().get("current-song-asset-id"_kw), Value("next"));

  // Any other song drops it: every heard-song value goes.
  set_session_song("song");
  // The baseline is "song-2" by now, so even the original "song" counts as another song and ends
  // the heard one.
  EXPECT_EQ(playback::realign_heard_song(Value("song")), Value(true));
  EXPECT_TRUE(playback::cells().heard_song_baseline.is_nil());
  map = playback_state();
  EXPECT_EQ(map.get("current-song-asset-id"_kw), Value("song"));
  EXPECT_EQ(map.get("current-song-url"_kw), Value("https://cdn/ballad.ogg"));
  const Value ui = state::db_api::pull(state::connection::db(), Value::vector({"*"_kw}), state::db::ui_ref());
  // Checks for the presence of each attribute, because one left behind with a nil value would go
  // unnoticed by a plain lookup.
  for (const Value& attr : playback::heard_song_attrs().items()) EXPECT_FALSE(ui.contains(attr)) << edn::print(attr);
}

TEST_F(PlaybackStateTest, RememberingWritesIdsAsTextAndOnlyNonEmptyDetailsKeepingEarlierOnes) {
  seed_session();
  playback::remember_heard_song(
      edn_of(R"({:baseline-id "song" :asset-id "a" :url "https://cdn/a.ogg" :artist "Lute"})"));
  // The second call turns the number 42 into "42" and adds a name. Its empty URL and nil artist do
  // not erase the earlier values, so the result mixes both calls.
  playback::remember_heard_song(edn_of(R"({:baseline-id "song" :asset-id 42 :url "" :name "Second" :artist nil})"));
  const Value ui = state::db_api::pull(state::connection::db(), playback::heard_song_attrs(), state::db::ui_ref());
  EXPECT_EQ(ui, edn_of(R"({:ui/heard-song-asset-id "42" :ui/heard-song-url "https://cdn/a.ogg"
                           :ui/heard-song-name "Second" :ui/heard-song-artist "Lute"
                           :ui/heard-song-baseline-id "song"})"));
}

TEST_F(PlaybackStateTest, TheBaselineCellIsWrittenBeforeTheStoreSoTheStoresWatchesSeeIt) {
  seed_session();
  const Ref<state::Cell> watched = state::queries::subscribe_to_session_playback_state();
  std::vector<Value> seen;
  // Records the cell at the moment the store's change is announced, which is the only point where
  // the order of the two writes shows.
  watched->add_watch("test"_kw, [&](const Value&, const Value&, const Value&) {
    seen.push_back(playback::cells().heard_song_baseline);
  });
  playback::remember_heard_song(edn_of(R"({:baseline-id "song" :asset-id "next" :url "https://cdn/next.ogg"})"));
  set_session_song("song-2");
  (void)playback::shift_heard_song_baseline(Value("song-2"));
  playback::clear_heard_song();
  // The callback refers to the local `seen`, so it must not stay registered after the test.
  watched->remove_watch("test"_kw);
  // One entry per step: remember, session change, shift, clear. Were the store written first, the
  // watch would see the old baseline each time, giving nil, "song", "song", "song-2" instead.
  EXPECT_EQ(seen, (std::vector<Value>{Value("song"), Value("song"), Value("song-2"), Value()}));
}

TEST_F(PlaybackStateTest, MediaMetadataFollowsTheSongAndTheImageAndAnswersFalseForBadValues) {
  seed_session();
  const Ref<state::Cell> song = state::queries::subscribe_to_current_session_song();
  const Ref<state::Cell> image = state::queries::subscribe_to_current_session_image();
  // The watches own neither cell: a cell owning itself through its own watch is never freed.
  const std::uint32_t song_owners = song->refs_, image_owners = image->refs_;
  // Attaching also publishes the current song and image once, without waiting for a change; the
  // returned future carries the result of that first publication.
  const async::Future<bool> first = playback::attach_media_metadata_watch(song, image);
  EXPECT_EQ(song->refs_, song_owners);
  EXPECT_EQ(image->refs_, image_owners);
  loop.run_until_idle();
  EXPECT_TRUE(first.get());
  // Two cells are watched, but attaching must hand over a single combined entry, not one for each
  // cell.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].title, "Ballad");
  EXPECT_EQ(published[0].artist, "Bard");
  EXPECT_EQ(published[0].art, "https://cdn/castle.png");

  // A new image alone republishes the same title and artist.
  state::connection::app_transact(edn_of(R"([{:session/id "s1"
      :session-playback/current-image-asset [:asset/id "tower"]}])"));
  loop.run_until_idle();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].title, "Ballad");
  EXPECT_EQ(published[1].art, "https://cdn/tower.png");

  // A heard song is published as soon as it is remembered; a song without a name has no title.
  playback::remember_heard_song(
      edn_of(R"({:baseline-id "song" :asset-id "next" :url "https://cdn/n.ogg" :artist "Lute"})"));
  loop.run_until_idle();
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(published[2].artist, "Lute");
  // The session's own song is named "Ballad", yet that name is not borrowed: a title from one song
  // with the artist of another would be wrong.
  EXPECT_EQ(published[2].title, std::nullopt) << "the heard song has no name: the owner's default title";
  const async::Future<bool> untitled =
      playback::publish_media_metadata(edn_of(R"({:current-song-name nil :current-song-artist "Lute"})"), Value());
  loop.run_until_idle();
  EXPECT_TRUE(untitled.get());
  EXPECT_EQ(published.back().title, std::nullopt);
  EXPECT_EQ(published.back().art, std::nullopt);

  const std::size_t before = published.size();
  // A number, a keyword and a vector are neither text nor nil, so each is refused with false
  // before the owner is called.
  for (const Value& bad : {Value(7), "name"_kw, Value::vector({Value("x")})}) {
    const async::Future<bool> refused =
        playback::publish_media_metadata(Value::map({{"current-song-name"_kw, bad}}), Value());
    loop.run_until_idle();
    EXPECT_FALSE(refused.get()) << edn::print(bad);
  }
  EXPECT_EQ(published.size(), before) << "nothing reaches the owner";
  // From here the owner itself fails; its exception must come back as a false result and not be
  // thrown to the caller.
  metadata_throws = true;
  const async::Future<bool> thrown = playback::publish_media_metadata(Value(), Value());
  loop.run_until_idle();
  EXPECT_FALSE(thrown.get());
  // Both watches sit under the same key, one on each cell, and are taken off separately.
  song->remove_watch("app.audio.playback/media-metadata"_kw);
  image->remove_watch("app.audio.playback/media-metadata"_kw);
}

TEST_F(PlaybackStateTest, LogLinesCarryTheSessionIdAndNoQueryString) {
  log::Capture captured;
  // Logged before any session exists, so the line still carries the session id key, with nil as
  // its value.
  playback::playback_log("song_end_submitted", Value::map({{"asset-id"_kw, "a"}}));
  seed_session();
  // One URL stands alone as a value and the other sits inside a sentence in a nested map, so
  // removing the query has to reach both.
  playback::playback_log("music_asset_load_failed",
                         Value::map({{"url"_kw, "https://cdn/a.ogg?token=secret"},
                                     {"failure"_kw, Value::map({{"message"_kw, "no https://cdn/a.ogg?sig=x here"}})}}));
  playback::playback_log("own_session", Value::map({{"session-id"_kw, "s9"}}));
  const std::vector<std::string> lines = captured.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"(song_end_submitted {:session-id nil, :asset-id "a"})");
  EXPECT_EQ(lines[1].rfind(R"(music_asset_load_failed {:session-id "s1", :url "https://cdn/a.ogg")", 0), 0u)
      << lines[1];
  // Neither the event name nor the other values contain a question mark, so a single one anywhere
  // in the line would mean a query string was kept.
  EXPECT_EQ(lines[1].find('?'), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("secret"), std::string::npos);
  // The current session is "s1" here; the event's own "s9" replaces it, and the key appears just
  // once.
  EXPECT_EQ(lines[2], R"(own_session {:session-id "s9"})") << "the event's keys win";
}

// The output side the coordinator follows is the one its output runtime was made from: a
// composition installed with platform parts of its own (a member app's, a test's) is heard, not
// another set of parts made on the side, whose own recovery of the one mixer would restart the
// output a second time after every outage.
TEST(PlaybackOutputSideTest, TheLifecycleAndSessionOwnerAreTheOutputRuntimesOwn) {
  async::ManualLoop loop;
  zorva::audio::fakes::FakeAudioBundle parts;
  std::shared_ptr<zorva::audio::AudioPlatformBundle> made;
  // The factory keeps a pointer to the bundle it hands over. `made` stays null until the
  // composition asks for its parts, so it also shows whether they were built.
  const auto composition = std::make_shared<zorva::audio::AudioComposition>([&] { return made = parts.make(); });
  SlotScope<std::shared_ptr<zorva::audio::AudioComposition>> installed{zorva::audio::audioCompositionSlot(),
                                                                       composition};
  // No fixture replaces the slot in this test, so this is the default output side, which has to
  // find the installed composition by itself.
  const playback::OutputSide& side = playback::output_side_slot().get();
  std::vector<zorva::audio::AudioLifecycleEvent> heard;
  const async::Subscription listening =
      side.lifecycle_events().listen([&](const zorva::audio::AudioLifecycleEvent& e) { heard.push_back(e); });
  // Sent through the lifecycle of the fake parts; it can reach `heard` only if the output side
  // listens to these parts and not to a second set.
  parts.lifecycle->controller.add(
      {zorva::audio::AudioLifecycleSignal::engineRecovered, {zorva::audio::AudioRole::output}});
  loop.run_until_idle();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].signal, zorva::audio::AudioLifecycleSignal::engineRecovered);
  ASSERT_TRUE(made);
  // Compares pointers: the owner must be the very object in the composition's bundle, not an equal
  // one made elsewhere.
  EXPECT_EQ(side.session_owner(), made->audioSession);
}

}  // namespace playback_state_test
}  // namespace zorva
