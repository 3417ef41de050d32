/*
 * Checks what is read as playing in the current session: the state map, the per-channel asset
 * maps, the pause flags and the loading action to show. Most tests run tables of rows, writing
 * session and UI values and comparing the direct reads with expected maps or with live cells. Two
 * overlays recur: a locally heard song that covers the session's song while its baseline matches,
 * and a pending pause request that covers the stored flag. Assets have to be stored before a
 * session refers to them, and tables that write sessions start each row on a fresh connection.
 */
#include "app/state/queries_playback.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/state/connection.h"
#include "reads_fixture.h"

namespace zorva::app::state::queries {
namespace queries_playback_test {

using testing::edn;
using testing::set_ui;
using testing::transact;
using PlaybackReads = testing::StateTest;

// Every asset has its own name, artist and url, so a value taken from the wrong channel shows up
// as a mismatch. The second song exists to replace the first one or to serve as a baseline that
// does not match.
void seed_assets() {
  transact(R"([
    {:asset/id "song" :asset/name "Ballad" :asset/artist "Bard" :asset/url "https://cdn/ballad.ogg"}
    {:asset/id "song-2" :asset/name "Reel" :asset/artist "Piper" :asset/url "https://cdn/reel.ogg"}
    {:asset/id "rain" :asset/name "Rain" :asset/artist "Sky" :asset/url "https://cdn/rain.ogg"}
    {:asset/id "castle" :asset/name "Castle" :asset/artist "Painter" :asset/url "https://cdn/castle.png"}])");
}

// Adds the UI entity's id to the given map, so all heard-song values land in one transaction. "{}"
// therefore writes nothing but the id.
void set_heard(std::string_view edn_map) {
  Value m = edn(edn_map).assoc("db/id"_kw, db::ui_ref());
  connection::app_transact(Value::vector({m}));
}

// Each row fixes two results from the same stored data: the combined state map, and the song
// channel map, which has its own shorter keys. The two differ for a heard song without a name,
// where the state map falls back to "Ballad" and the channel map keeps nil.
TEST_F(PlaybackReads, StateMapAndChannels) {
  seed_assets();
  const Value nil_channel = edn("{:asset-id nil :asset-url nil :asset-artist nil :asset-name nil}");
  const Value full_record = edn(R"({:session/id "s1" :session-playback/is-paused true
      :session-playback/anchor-position-ms 1200 :session-playback/anchor-started-at-ms 99
      :session-playback/current-song-asset [:asset/id "song"]
      :session-playback/current-ambience-asset [:asset/id "rain"]
      :session-playback/current-image-asset [:asset/id "castle"]})");
  // Shared by the rows where no heard song applies. The current and the alignment song ids are
  // then equal; with a heard song in place they part, "local-7" for the current one and "song" for
  // alignment.
  const char* from_assets = R"({:session-playback/is-paused true :session-playback/anchor-position-ms 1200
      :session-playback/anchor-started-at-ms 99 :current-song-asset-id "song" :alignment-song-asset-id "song"
      :current-song-url "https://cdn/ballad.ogg" :current-song-name "Ballad" :current-song-artist "Bard"
      :local-song? false :current-ambience-asset-id "rain" :current-ambience-url "https://cdn/rain.ogg"
      :current-image-asset-id "castle" :current-image-url "https://cdn/castle.png" :current-image-artist "Painter"})";
  struct Case {
    const char* name;
    Value session;      // transacted first (nil: none)
    Value current;      // :ui/current-session-id
    const char* heard;  // UI values written next
    const char* state;  // expected state map; "default" for the default map
    const char* song;   // expected song channel map; "nil" for four nils
  };
  // A session id that matches no record, as with "s9", gives the same default map as having no
  // current session. An existing but empty session does not: it gives the full set of keys, with
  // paused false, both anchors 0 and the assets nil.
  const std::vector<Case> cases = {
      {"no current session", full_record, Value(), "{}", "default", "nil"},
      {"no such session", full_record, "s9", "{}", "default", "nil"},
      {"empty record", edn(R"({:session/id "s1"})"), "s1", "{}",
       R"({:session-playback/is-paused false :session-playback/anchor-position-ms 0
           :session-playback/anchor-started-at-ms 0 :current-song-asset-id nil :alignment-song-asset-id nil
           :current-song-url nil :current-song-name nil :current-song-artist nil :local-song? false
           :current-ambience-asset-id nil :current-ambience-url nil :current-image-asset-id nil
           :current-image-url nil :current-image-artist nil})",
       "nil"},
      {"assets", full_record, "s1", "{}", from_assets,
       R"({:asset-id "song" :asset-url "https://cdn/ballad.ogg" :asset-artist "Bard" :asset-name "Ballad"})"},
      // The heard song stands in while its baseline is the session's song; its missing name comes
      // from the session's song in the state map and stays nil in the channel map.
      {"heard song", full_record, "s1",
       R"({:ui/heard-song-asset-id "local-7" :ui/heard-song-url "file:///7.ogg" :ui/heard-song-artist "Me"
           :ui/heard-song-baseline-id "song"})",
       R"({:session-playback/is-paused true :session-playback/anchor-position-ms 1200
           :session-playback/anchor-started-at-ms 99 :current-song-asset-id "local-7" :alignment-song-asset-id "song"
           :current-song-url "file:///7.ogg" :current-song-name "Ballad" :current-song-artist "Me"
           :local-song? true :current-ambience-asset-id "rain" :current-ambience-url "https://cdn/rain.ogg"
           :current-image-asset-id "castle" :current-image-url "https://cdn/castle.png"
           :current-image-artist "Painter"})",
       R"({:asset-id "local-7" :asset-url "file:///7.ogg" :asset-artist "Me" :asset-name nil})"},
      {"heard song of another baseline", full_record, "s1",
       R"({:ui/heard-song-asset-id "local-7" :ui/heard-song-baseline-id "song-2"})", from_assets,
       R"({:asset-id "song" :asset-url "https://cdn/ballad.ogg" :asset-artist "Bard" :asset-name "Ballad"})"},
      {"heard song without baseline", full_record, "s1", R"({:ui/heard-song-asset-id "local-7"})", from_assets,
       R"({:asset-id "song" :asset-url "https://cdn/ballad.ogg" :asset-artist "Bard" :asset-name "Ballad"})"},
  };
  for (const Case& c : cases) {
    // A new connection for each row keeps the heard-song values of one row out of the next. The
    // assets must then be stored again before the session, whose lookup refs name them.
    connection::init(db::default_conn_config());
    seed_assets();
    if (!c.session.is_nil()) connection::app_transact(Value::vector({c.session}));
    set_ui("ui/current-session-id"_kw, c.current);
    set_heard(c.heard);
    const Value db = connection::db();
    // Compares the text and not the pointers, since c.state is a plain character pointer.
    const Value expected_state =
        std::string_view(c.state) == "default" ? default_session_playback_state() : edn(c.state);
    EXPECT_EQ(db_session_playback_state(db), expected_state) << c.name;
    EXPECT_EQ(get_session_playback_state(), expected_state) << c.name;
    const Value expected_song = std::string_view(c.song) == "nil" ? nil_channel : edn(c.song);
    EXPECT_EQ(db_session_playback_channel(db, "session-playback/current-song-asset"_kw), expected_song) << c.name;
    // The other channels never take the heard song.
    const bool placed = std::string_view(c.state) != "default";
    // Derives the image expectation from the expected state instead of a further column. In the
    // "empty record" row the image id is nil, so four nils are expected; in the "assets" row it is
    // "castle", so the full map is.
    const bool has_assets = placed && !expected_state.get("current-image-asset-id"_kw).is_nil();
    EXPECT_EQ(db_session_playback_channel(db, "session-playback/current-image-asset"_kw),
              has_assets ? edn(R"({:asset-id "castle" :asset-url "https://cdn/castle.png" :asset-artist "Painter"
                                   :asset-name "Castle"})")
                         : nil_channel)
        << c.name;
  }
  // The default map has two keys fewer than the fourteen of a map read from a session, so the
  // default and the empty-record result are not interchangeable.
  EXPECT_EQ(default_session_playback_state().count(), 12u);
}

// Two readings of the same flag are compared. The stored one counts a missing flag or a missing
// session as paused; the effective one counts a missing flag as playing but a missing session as
// paused, and lets a pending request override both.
TEST_F(PlaybackReads, PausedFlags) {
  struct Case {
    Value session;  // :session-playback/is-paused of s1; "absent" leaves it out; nil: no current session
    Value pending, pending_paused;
    bool stored_paused, effective;
  };
  // A marker for this table, never written to the database. It keeps "session without the flag"
  // apart from nil, which here means that no session is made at all.
  const Value absent = "absent"_kw;
  const std::vector<Case> cases = {
      {Value(), Value(), Value(), true, true},
      {absent, Value(), Value(), true, false},  // an absent flag: paused as stored, playing as shown
      {true, Value(), Value(), true, true},
      {false, Value(), Value(), false, false},
      {false, false, true, false, false},   // no request on its way
      {false, true, Value(), false, true},  // a pending request asks for pause unless it says otherwise
      {true, true, false, true, false},
      {Value(), true, false, true, false},
  };
  // For {false, true, nil} the session is stored as playing, a request is pending and its pause
  // value is nil, so the effective result is true while the stored one stays false. In the last
  // row a pending false gives playing even without a session.
  for (const Case& c : cases) {
    connection::init(db::default_conn_config());
    if (!c.session.is_nil()) {
      Value s = Value::map({{"session/id"_kw, "s1"}});
      if (!(c.session == absent)) s = std::move(s).assoc("session-playback/is-paused"_kw, c.session);
      connection::app_transact(Value::vector({s}));
      set_ui("ui/current-session-id"_kw, "s1");
    }
    // Both UI values are written for every row, nil included, after the session is in place.
    set_ui("ui/playback-pending?"_kw, c.pending);
    set_ui("ui/playback-pending-paused?"_kw, c.pending_paused);
    const std::string row = to_edn(Value::vector({c.session, c.pending, c.pending_paused}));
    EXPECT_EQ(db_session_playback_paused(connection::db()), c.stored_paused) << row;
    EXPECT_EQ(subscribe_to_session_playback_paused()->value(), c.stored_paused) << row;
    EXPECT_EQ(is_effective_session_paused(), c.effective) << row;
    EXPECT_EQ(is_subscribe_to_effective_session_paused()->value(), c.effective) << row;
  }
}

// The moving action wins over the loading action, as "join-session" does over "rename-session" in
// the first row. Without one the loading action is shown, unless it is a playback transition such
// as "play", which gives nil.
TEST_F(PlaybackReads, LoadingActions) {
  struct Case {
    Value loading, moving, shown;
    bool transition;
  };
  const std::vector<Case> cases = {
      {"rename-session"_kw, "join-session"_kw, "join-session"_kw, false},
      {"rename-session"_kw, Value(), "rename-session"_kw, false},
      {"play"_kw, Value(), Value(), true},
      {Value(), Value(), Value(), false},
      {"approve-join-request"_kw, Value(), "approve-join-request"_kw, false},
      {"accept-pending-context-changes"_kw, Value(), Value(), true},
  };
  // The cell outlives all rows, so it must also go back to nil when an action ends or turns into a
  // transition.
  Ref<Cell> live = subscribe_to_session_loading_action();
  for (const Case& c : cases) {
    set_ui("ui/loading-action"_kw, c.loading);
    set_ui("ui/moving"_kw, c.moving);
    EXPECT_EQ(db_session_loading_action(connection::db()), c.shown) << to_edn(c.loading);
    EXPECT_EQ(live->value(), c.shown) << to_edn(c.loading);
    EXPECT_EQ(is_playback_transition_loading_action(c.loading), c.transition) << to_edn(c.loading);
  }
  // Session attributes are not watched.
  transact(R"([{:session/id "s1"}])");
  set_ui("ui/current-session-id"_kw, "s1");
  // The count is taken after the session is stored and made current, so that only the write of
  // :session/code falls between the two readings.
  const std::uint64_t before = connection::selector_runs();
  transact(R"([{:session/id "s1" :session/code "ROOM"}])");
  EXPECT_EQ(connection::selector_runs(), before);
}

// An unknown id still gives a summary: the asked id is kept and the other three fields are nil, so
// the result is not nil as a whole.
TEST_F(PlaybackReads, AssetSummary) {
  seed_assets();
  EXPECT_EQ(asset_summary("rain"), edn(R"({:name "Rain" :asset-id "rain" :artist "Sky" :url "https://cdn/rain.ogg"})"));
  EXPECT_EQ(asset_summary("gone"), edn(R"({:name nil :asset-id "gone" :artist nil :url nil})"));
}

// The cells are created while no session is current and must pick up s1 once the UI value names
// it. After that, changes come in by three routes: an asset's own attributes, the heard-song
// values and the session's reference to its song.
TEST_F(PlaybackReads, SubscriptionsFollowPlayback) {
  seed_assets();
  transact(R"([{:session/id "s1" :session-playback/current-song-asset [:asset/id "song"]
                :session-playback/current-ambience-asset [:asset/id "rain"]
                :session-playback/current-image-asset [:asset/id "castle"]}])");
  Ref<Cell> state = subscribe_to_session_playback_state();
  Ref<Cell> song = subscribe_to_current_session_song();
  Ref<Cell> ambience = subscribe_to_current_session_ambience();
  Ref<Cell> image = subscribe_to_current_session_image();
  Ref<Cell> desktop = subscribe_to_current_session_image("session-view-desktop"_kw);
  Ref<Cell> mobile = subscribe_to_current_session_image("session-view-mobile"_kw);
  EXPECT_EQ(state->value(), default_session_playback_state());
  set_ui("ui/current-session-id"_kw, "s1");
  EXPECT_EQ(song->value(), edn(R"({:current-song-url "https://cdn/ballad.ogg" :current-song-name "Ballad"
                                  :current-song-asset-id "song" :current-song-artist "Bard"})"));
  EXPECT_EQ(ambience->value(),
            edn(R"({:current-ambience-asset-id "rain" :current-ambience-url "https://cdn/rain.ogg"})"));
  const Value castle = edn(R"({:current-image-url "https://cdn/castle.png" :current-image-name "Castle"
                               :current-image-asset-id "castle"})");
  // The view argument gives a cell of its own, though the value is the same for every view.
  EXPECT_NE(image.get(), desktop.get());
  EXPECT_NE(desktop.get(), mobile.get());
  for (const Ref<Cell>& cell : {image, desktop, mobile}) EXPECT_EQ(cell->value(), castle);

  // Only the asset is written here; the session still points at the same entity, so the cell has
  // to watch the asset's name as well.
  transact(R"([{:asset/id "castle" :asset/name "Keep"}])");
  EXPECT_EQ(image->value().get("current-image-name"_kw), "Keep");
  // The baseline "song" equals the session's current song, so the heard song takes over and
  // local-song? turns true.
  set_heard(R"({:ui/heard-song-asset-id "local" :ui/heard-song-baseline-id "song"})");
  EXPECT_EQ(song->value().get("current-song-asset-id"_kw), "local");
  EXPECT_EQ(state->value().get("local-song?"_kw), true);
  // A new session song ends the overlay without any write to the heard song.
  transact(R"([{:session/id "s1" :session-playback/current-song-asset [:asset/id "song-2"]}])");
  // The baseline is still "song" while the session now plays "song-2", so the two no longer match
  // and the session's song is read again.
  EXPECT_EQ(song->value().get("current-song-asset-id"_kw), "song-2");
  EXPECT_EQ(state->value().get("local-song?"_kw), false);
  testing::expect_unrelated_transaction_runs_no_selector();
}

}  // namespace queries_playback_test
}  // namespace zorva::app::state::queries
