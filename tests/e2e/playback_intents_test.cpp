// The development backend's playback, over its catalog: a new session plays from its context's
// lists, a context change picks the new context's items, the transport intents move the anchor
// and the song list, and the members' song-end reports move a list on once per finished item.
// Each change is one version and its reply carries the snapshot.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/edn.h"
#include "den_session_fixture.h"
#include "support/value_printing.h"

namespace zorva::app {
namespace playback_intents_test {

using namespace literals;
using namespace std::chrono_literals;

// Works in a session that is already hosted, with user_ in control and bo_ as a member without it.
// The helpers read the backend's snapshot anew on each call, so they show the state after the
// latest intent.
class PlaybackIntentsTest : public zorva::testing::DenSessionTest {
 protected:
  devbackend::CatalogServer& catalog() { return backend().catalog(); }
  Value snap() { return sessions().snapshot(id_); }
  std::string playing(const char* kind) {
    return to_text(
        snap().get(Value::keyword(std::string("session-playback/current-") + kind + "-asset")).get("asset/id"_kw));
  }
  // Taken from the loop's clock, which the tests move with advance, and not from the system's.
  // That is what allows anchors to be compared to the exact millisecond.
  std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(loop().clock().wall_now().time_since_epoch()).count();
  }
  // Paused flag, position and start time, in that order; {false, 0, now_ms()} therefore means a
  // song that starts playing from its beginning at this moment.
  Value anchor() {
    return Value::vector({snap().get("session-playback/is-paused"_kw),
                          snap().get("session-playback/anchor-position-ms"_kw),
                          snap().get("session-playback/anchor-started-at-ms"_kw)});
  }
};

TEST_F(PlaybackIntentsTest, TheCatalogGivesEveryChoiceSomethingToPlay) {
  for (const Value& c : catalog().context_values().items()) {
    const std::string id = to_text(c.get("context-value/id"_kw));
    SCOPED_TRACE(id);
    if (c.get("context-value/type"_kw) == "mood"_kw) {
      // With a single song, seek-next and seek-previous would both land on the song already
      // playing.
      EXPECT_GE(catalog().songs_of_mood(id).size(), 2u) << "next and previous have somewhere to go";
    } else {
      EXPECT_FALSE(catalog().ambiences_of_location(id).empty());
      EXPECT_FALSE(catalog().images_of_location(id).empty());
    }
  }
  for (const Value& scene : catalog().preset_scenes().items()) {
    const Value context = catalog().scene_context(to_text(scene.get("scene/id"_kw)));
    EXPECT_FALSE(context.get("moods"_kw).empty());
    EXPECT_FALSE(context.get("locations"_kw).empty());
  }
  // An unknown scene gives nil, which callers can tell from a scene whose lists are empty.
  EXPECT_EQ(catalog().scene_context("no-such-scene"), Value());
}

// Takes the expected items from the catalog by the session's own mood and location instead of
// naming them, so the test holds whichever context a new session starts with.
TEST_F(PlaybackIntentsTest, ANewSessionPlaysFromItsContext) {
  const Value s = snap();
  EXPECT_EQ(playing("song"), catalog().songs_of_mood(to_text(s.get("session-context/mood"_kw))).front());
  EXPECT_EQ(playing("ambience"),
            catalog().ambiences_of_location(to_text(s.get("session-context/location"_kw))).front());
  EXPECT_EQ(playing("image"), catalog().images_of_location(to_text(s.get("session-context/location"_kw))).front());
  EXPECT_EQ(anchor(), Value::vector({false, 0, now_ms()}));
  // The list does not carry its songs, only the key to them: the mood's id as playlist key, and an
  // index into that mood's songs, here 0 for the first.
  EXPECT_EQ(s.get("session-playback/song-asset-list"_kw),
            Value::map({{"asset-list/id"_kw, id_ + "-song"},
                        {"asset-list/type"_kw, "song"_kw},
                        {"asset-list/playlist-key"_kw, s.get("session-context/mood"_kw)},
                        {"asset-list/current-index"_kw, 0}}));
}

TEST_F(PlaybackIntentsTest, AContextChangePicksTheNewContextsItemsInTheSameChange) {
  // Calling front() on an empty vector would be undefined, and the table below is built before any
  // check runs. An empty list becomes an empty string, which then fails as an ordinary mismatch.
  const auto first = [&](std::vector<std::string> v) { return v.empty() ? std::string() : v.front(); };
  // Read before the first change, because the first row changes only the mood and must leave this
  // ambience playing.
  const std::string tavern_ambience = playing("ambience");
  struct Row {
    const char* what;
    const char* payload;
    const char* mood;
    const char* location;
    std::string song, ambience, image;
  };
  // The rows build on each other and cannot be reordered or run singly: each starts from the mood
  // and location the previous one left. Tavern becomes ocean in the second row, the third keeps
  // ocean because its scene lists it, and the fourth moves to the forest. Names given in a payload
  // come back as ids, so "Nothing Like It" becomes mood/nothing-like-it.
  const std::vector<Row> rows = {
      {"a mood: its first song; the location's items stay", "{:mood \"Fighting\"}", "mood/fighting", "location/tavern",
       first(catalog().songs_of_mood("mood/fighting")), tavern_ambience, "image-tavern"},
      {"a location: its ambience and backdrop", "{:location \"Ocean\"}", "mood/fighting", "location/ocean",
       first(catalog().songs_of_mood("mood/fighting")), "ambience-rolling-waves", "image-ocean"},
      // Storm at Sea: action and fighting at sea; the fighting at sea goes on.
      {"a scene that lists the mood and the location keeps them", "{:scene-id \"preset-storm-at-sea\"}",
       "mood/fighting", "location/ocean", first(catalog().songs_of_mood("mood/fighting")), "ambience-rolling-waves",
       "image-ocean"},
      {"a scene elsewhere brings its first mood and location", "{:scene-id \"preset-forest-path\"}", "mood/calm",
       "location/forest", first(catalog().songs_of_mood("mood/calm")), "ambience-forest-birds", "image-forest"},
      {"a mood chosen with a scene is the one taken", "{:scene-id \"preset-ambush\" :mood \"Tense\"}", "mood/tense",
       "location/mountain", first(catalog().songs_of_mood("mood/tense")),
       first(catalog().ambiences_of_location("location/mountain")),
       first(catalog().images_of_location("location/mountain"))},
      {"a mood without songs changes no song", "{:mood \"Nothing Like It\"}", "mood/nothing-like-it",
       "location/mountain", first(catalog().songs_of_mood("mood/tense")),
       first(catalog().ambiences_of_location("location/mountain")),
       first(catalog().images_of_location("location/mountain"))},
      {"the scene chosen again brings its context back", "{:scene-id \"preset-ambush\"}", "mood/fighting",
       "location/mountain", first(catalog().songs_of_mood("mood/fighting")),
       first(catalog().ambiences_of_location("location/mountain")),
       first(catalog().images_of_location("location/mountain"))},
      {"no scene: the mood and the location stay", "{:scene nil}", "mood/fighting", "location/mountain",
       first(catalog().songs_of_mood("mood/fighting")), first(catalog().ambiences_of_location("location/mountain")),
       first(catalog().images_of_location("location/mountain"))},
  };
  std::int64_t version = sessions().version(id_);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Moves the time on so that an anchor set anew differs from one left alone; without it both
    // would carry the same start time.
    loop().advance(5s);
    // Song and anchor are read before the intent, as the check at the end of the loop depends on
    // whether this row changed the song.
    const std::string song_before = playing("song");
    const Value anchor_before = anchor();
    const Value reply = ask(user_, "set-context", r.payload);
    ASSERT_EQ(reply.get("success"_kw), Value(true)) << to_edn(reply);
    // One version per intent, however much it changes: a scene that brings a new mood, location,
    // song, ambience and image counts once, and so does the row that keeps them all.
    EXPECT_EQ(sessions().version(id_), ++version);
    EXPECT_EQ(reply.get("session-snapshot"_kw), snap());
    EXPECT_EQ(Value::vector({snap().get("session-context/mood"_kw), snap().get("session-context/location"_kw)}),
              Value::vector({r.mood, r.location}));
    EXPECT_EQ(Value::vector({playing("song"), playing("ambience"), playing("image")}),
              Value::vector({r.song, r.ambience, r.image}));
    // Where the song stays, the whole anchor must stay too. The second row changes only the
    // location, so the song goes on with the start time it got in the first row, five seconds
    // earlier, and is not started over.
    EXPECT_EQ(anchor(), r.song == song_before ? anchor_before : Value::vector({false, 0, now_ms()}))
        << "a new song plays from its start";
  }
}

TEST_F(PlaybackIntentsTest, AnAcceptedProposalIsPlayedToo) {
  // Both a mood and a location are proposed and only the location is accepted, so the ambience and
  // image must change while the song stays with the calm mood.
  sessions().propose_context_changes(id_, edn::read("{:mood \"mood/eerie\" :location \"location/dungeon\"}"));
  ASSERT_EQ(ask(user_, "accept-pending-context-changes", "{:accept [:location]}").get("success"_kw), Value(true));
  EXPECT_EQ(playing("ambience"), "ambience-dripping-cave");
  EXPECT_EQ(playing("image"), "image-dungeon");
  EXPECT_EQ(playing("song"), catalog().songs_of_mood("mood/calm").front()) << "the mood was not accepted";
}

TEST_F(PlaybackIntentsTest, PauseAndPlayAnchorTheSongAndSeeksWrapAroundTheList) {
  const std::vector<std::string> calm = catalog().songs_of_mood("mood/calm");
  ASSERT_GE(calm.size(), 2u);
  loop().advance(3s);
  ASSERT_EQ(ask(user_, "pause", "{:anchor-position-ms 3000}").get("success"_kw), Value(true));
  // The time of the pause is stored along with the position, 3000 ms after three seconds of play.
  EXPECT_EQ(anchor(), Value::vector({true, 3000, now_ms()}));
  loop().advance(10s);
  ASSERT_EQ(ask(user_, "play", "{:anchor-position-ms 3000}").get("success"_kw), Value(true));
  // The position is still 3000, but the start time is now the moment of play. Counting on from
  // both gives 3000 plus the time since then, so the ten seconds of pause are not taken for
  // playing time.
  EXPECT_EQ(anchor(), Value::vector({false, 3000, now_ms()}));

  // The list stands at index 0, so going back wraps to its last song. The reply names the song
  // moved to, and the anchor starts over.
  const Value back = ask(user_, "seek-previous", "{:asset-list-type :song}");
  EXPECT_EQ(playing("song"), calm.back()) << "previous from the first is the last";
  EXPECT_EQ(back.get("next-asset-id"_kw), Value(calm.back()));
  EXPECT_EQ(anchor(), Value::vector({false, 0, now_ms()}));
  ask(user_, "seek-next", "{:asset-list-type :song}");
  // From the last song the first seek-next wraps to index 0 and this one goes on to 1. The asset
  // named by the member does not match the current song and the list moves all the same, unlike
  // with member-ready-for-next, where the named item decides.
  ask(user_, "seek-next", "{:asset-list-type :song :member-current-asset-id \"whatever\"}");
  EXPECT_EQ(playing("song"), calm[1]);
  EXPECT_EQ(snap().get("session-playback/song-asset-list"_kw).get("asset-list/current-index"_kw), Value(1));

  // The payload holds the fields of all four intents, so a refusal comes from the missing control
  // and not from a missing field. The version shows that none of them had an effect.
  const std::int64_t version = sessions().version(id_);
  for (const char* intent : {"pause", "play", "seek-next", "seek-previous"})
    EXPECT_EQ(code_of(ask(bo_, intent, "{:anchor-position-ms 0 :asset-list-type :song}")), "forbidden"_kw) << intent;
  EXPECT_EQ(sessions().version(id_), version) << "a member without control changes nothing";
}

// Several members report the end of the same song, yet the list may move only once. The item named
// in the report makes that possible: it is compared with the current one.
TEST_F(PlaybackIntentsTest, EachFinishedItemMovesItsListOnOnce) {
  const std::vector<std::string> calm = catalog().songs_of_mood("mood/calm");
  const std::string finished = playing("song");
  const std::int64_t version = sessions().version(id_);
  // Built once and sent by both members, so both reports name the song that was playing before
  // either arrived.
  const std::string payload = "{:asset-list-type :song :member-current-asset-id \"" + finished + "\"}";
  const Value first = ask(bo_, "member-ready-for-next", payload.c_str());
  // The first report moved the list from index 0 to 1. This one names calm[0] while calm[1] is
  // current, so nothing moves and the version stays, but the reply still succeeds with calm[1] and
  // the current snapshot, and the late member can follow.
  const Value second = ask(user_, "member-ready-for-next", payload.c_str());
  EXPECT_EQ(sessions().version(id_), version + 1) << "the second report finds the list moved already";
  EXPECT_EQ(playing("song"), calm[1]);
  EXPECT_EQ(first.get("next-asset-id"_kw), Value(calm[1]));
  EXPECT_EQ(second.get("next-asset-id"_kw), Value(calm[1]));
  EXPECT_EQ(second.get("session-snapshot"_kw), snap());

  // The image list of a location with one backdrop stays on it; an unknown list type is refused.
  const Value image =
      ask(user_, "member-ready-for-next", "{:asset-list-type :image :member-current-asset-id \"image-tavern\"}");
  // With one image in the list, the step after index 0 is index 0 again, so the next asset is the
  // one just finished.
  EXPECT_EQ(image.get("next-asset-id"_kw), Value("image-tavern"));
  EXPECT_EQ(code_of(ask(user_, "member-ready-for-next", "{:asset-list-type :video :member-current-asset-id \"x\"}")),
            "invalid-asset-list-type"_kw);
}

}  // namespace playback_intents_test
}  // namespace zorva::app
