/*
 * Tests the conversion of a session snapshot, nested as it comes over the wire, into a flat list
 * of upsert entities that point at one another by tempid strings. Hand-written pairs of EDN text
 * fix the result for one full session and for sparse ones, and further tests call the helper
 * functions on their own. WireGen then makes random wires, for which the one-call conversion must
 * print the same as its separate steps run in order. The last two tests cover very deep input on a
 * small stack and the classing of snapshot versions as new, stale or duplicate.
 */
#include "app/data/data_structures/db/snapshot.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/data/data_structures/session_sync.h"
#include "core/edn.h"
#include "support/deep_input.h"
#include "support/value_printing.h"

namespace zorva::data_structures::db::snapshot {
namespace snapshot_test {

// The function shares its name with the edn namespace. Both work side by side because a name
// before :: is looked up among namespaces and types, not functions. Expected results are read from
// text too, so spacing and line breaks in the literals don't matter.
Value edn(std::string_view text) { return edn::read(text); }

// One session with a host, two members (one of them the host with full user details), three
// transcripts (a foreign speaker, an analysis with a mood change and a scene change, a
// transcript-context reference outside the snapshot), a history event and a pending change.
constexpr std::string_view kWire = R"({
 :session/id "s1" :session/name "Table" :session/version 7
 :session/host "u1"
 :session-context/mood "mood/calm" :session-context/location "location/forest" :session-context/scene nil
 :session-playback/current-song-asset {:asset/id "song-1"}
 :session/booted-users [[:user/id "u9"]]
 :session/members [{:session-membership/id "m1" :session-membership/status :present
                    :session-membership/user {:user/id "u1" :user/display-name "Ada" :user/display-color-h 120.0}}
                   {:session-membership/id "m2" :session-membership/user [:user/id "u2"]
                    :session-membership/display-name "Bo"}]
 :session/transcripts
 [{:session-transcript/id "t1" :session-transcript/text "hello" :session-transcript/final? false
   :session-transcript/speaker-member {:session-membership/id "m1"}}
  {:session-transcript/id "t2" :session-transcript/text "" :session-transcript/speaker-member "m7"
   :session-transcript/analysis
   {:session-transcript-analysis/id "a2"
    :session-transcript-analysis/transcript-context ["t1" "t0"]
    :session-transcript-analysis/mood-at-request "mood/calm"
    :session-transcript-analysis/context-changes
    [{:session-transcript-analysis-change/id "c1" :session-transcript-analysis-change/type :mood
      :session-transcript-analysis-change/predicted-value "mood/tense"
      :session-transcript-analysis-change/ground-truth nil}
     {:session-transcript-analysis-change/id "c2" :session-transcript-analysis-change/type :scene
      :session-transcript-analysis-change/predicted-value "tavern"}]}}
  {:session-transcript/id "t3" :session-transcript/speaker-member "m7" :session-transcript/stable-prefix []}]
 :session/history-events [{:session-history-event/id "h1" :session-history-event/type :player-joined
                           :session-history-event/label nil}]
 :session/pending-context-changes {:session-context-pending-changes/id "p1"
                                   :session-context-pending-changes/analysis-source "a2"
                                   :session-context-pending-changes/mood "mood/tense"}})";

// The order is users, speakers who are no members here, context values, scenes, members,
// transcripts with an analysis right behind its transcript, history events, pending changes and
// last the session. A tempid joins the id attribute's namespace and name and the id with dashes,
// so :user/id with "u1" gives user-id-u1. mood/calm and mood/tense stand twice because each
// reference to them adds an entity, while m7 speaks twice and stands once.
constexpr std::string_view kUpsertTx = R"([
 {:db/id "user-id-u1" :user/id "u1" :user/display-name "Ada" :user/display-color-h 120.0}
 {:db/id "user-id-u2" :user/id "u2"}
 {:db/id "session-membership-id-m7" :session-membership/id "m7"}
 {:db/id "context-value-id-mood/calm" :context-value/id "mood/calm"}
 {:db/id "context-value-id-location/forest" :context-value/id "location/forest"}
 {:db/id "context-value-id-mood/tense" :context-value/id "mood/tense"}
 {:db/id "context-value-id-mood/tense" :context-value/id "mood/tense"}
 {:db/id "context-value-id-mood/calm" :context-value/id "mood/calm"}
 {:db/id "scene-id-tavern" :scene/id "tavern"}
 {:db/id "session-membership-id-m1" :session-membership/id "m1" :session-membership/status :present
  :session-membership/user "user-id-u1" :session-membership/session "session-id-s1"}
 {:db/id "session-membership-id-m2" :session-membership/id "m2" :session-membership/user "user-id-u2"
  :session-membership/display-name "Bo" :session-membership/session "session-id-s1"}
 {:db/id "session-transcript-id-t1" :session-transcript/id "t1" :session-transcript/text "hello"
  :session-transcript/final? false :session-transcript/speaker-member "session-membership-id-m1"}
 {:db/id "session-transcript-id-t2" :session-transcript/id "t2" :session-transcript/text ""
  :session-transcript/speaker-member "session-membership-id-m7"
  :session-transcript/analysis "session-transcript-analysis-id-a2"}
 {:db/id "session-transcript-analysis-id-a2" :session-transcript-analysis/id "a2"
  :session-transcript-analysis/transcript-context ["session-transcript-id-t1"]
  :session-transcript-analysis/mood-at-request [:context-value/id "mood/calm"]
  :session-transcript-analysis/context-changes
  [{:db/id "session-transcript-analysis-change-id-c1" :session-transcript-analysis-change/id "c1"
    :session-transcript-analysis-change/type :mood
    :session-transcript-analysis-change/predicted-value [:context-value/id "mood/tense"]}
   {:db/id "session-transcript-analysis-change-id-c2" :session-transcript-analysis-change/id "c2"
    :session-transcript-analysis-change/type :scene
    :session-transcript-analysis-change/predicted-value [:scene/id "tavern"]}]}
 {:db/id "session-transcript-id-t3" :session-transcript/id "t3"
  :session-transcript/speaker-member "session-membership-id-m7"}
 {:db/id "session-history-event-id-h1" :session-history-event/id "h1" :session-history-event/type :player-joined}
 {:db/id "session-context-pending-changes-id-p1" :session-context-pending-changes/id "p1"
  :session-context-pending-changes/analysis-source "session-transcript-analysis-id-a2"
  :session-context-pending-changes/mood "context-value-id-mood/tense"}
 {:db/id "session-id-s1" :session/id "s1" :session/name "Table" :session/version 7
  :session/host "user-id-u1"
  :session-context/mood "context-value-id-mood/calm" :session-context/location "context-value-id-location/forest"
  :session-playback/current-song-asset [:asset/id "song-1"]
  :session/booted-users [[:user/id "u9"]]
  :session/members ["session-membership-id-m1" "session-membership-id-m2"]
  :session/transcripts ["session-transcript-id-t1" "session-transcript-id-t2" "session-transcript-id-t3"]
  :session/history-events ["session-history-event-id-h1"]
  :session/pending-context-changes "session-context-pending-changes-id-p1"}])";

// Transcript t0 isn't in the snapshot, so it falls out of the transcript context and t1 stays. The
// analysis becomes an entity of its own, but its changes stay nested inside it, and their values
// are lookup refs where the session's mood and location are tempids. The empty stable prefix and
// the nil scene, label and ground truth leave no entry.
TEST(SnapshotImport, WholeSessionBecomesFlatEntitiesInOrder) {
  const Value got = session_wire_to_upsert_tx(edn(kWire));
  const Value want = edn(kUpsertTx);
  // The counts must agree before nth(i) can be asked of the result for each expected index.
  // Comparing one by one names the entity that differs.
  ASSERT_EQ(got.count(), want.count()) << to_edn(got);
  for (std::size_t i = 0; i < want.count(); ++i) EXPECT_EQ(got.nth(i), want.nth(i)) << "entity " << i;
}

TEST(SnapshotImport, SparseWireMaps) {
  // The name states the rule that a case shows and is printed when it fails; wire and tx are the
  // EDN texts of the input and of the full expected result.
  struct Case {
    const char* name;
    std::string_view wire;
    std::string_view tx;
  };
  // For plain entries, false, 0, empty text and an empty map are data and stay, while nil and an
  // empty vector go. A host map without :user/id gives nothing to refer to, so the whole entry
  // goes. Without a session id the root has no :db/id, so the member gets no
  // :session-membership/session, yet the root still lists the member by tempid. When the host is a
  // lookup ref and a member carries the same user's details, one user entity holds them.
  const std::vector<Case> cases = {
      {"nothing nested gives the root alone", R"({:session/id "s1" :session/name "x"})",
       R"([{:db/id "session-id-s1" :session/id "s1" :session/name "x"}])"},
      {"empty collections and nil references leave no entry",
       R"({:session/id "s1" :session/members [] :session/transcripts () :session/history-events nil
           :session/host nil :session/pending-context-changes nil :session-context/mood nil})",
       R"([{:db/id "session-id-s1" :session/id "s1"}])"},
      {"without a session id: no root id and no member session",
       R"({:session/name "x" :session/members [{:session-membership/id "m1"}]})",
       R"([{:db/id "session-membership-id-m1" :session-membership/id "m1"}
           {:session/name "x" :session/members ["session-membership-id-m1"]}])"},
      {"false, 0, empty text and empty map stay; empty vector and nil go",
       R"({:session/id "s1" :session/ended? false :session-context/non-scene-guess-count 0 :session/name ""
           :x/meta {} :x/list [] :x/none nil})",
       R"([{:db/id "session-id-s1" :session/id "s1" :session/ended? false :session-context/non-scene-guess-count 0
            :session/name "" :x/meta {}}])"},
      {"a reference given as a map without its id disappears",
       R"({:session/id "s1" :session/host {:user/display-name "nobody"}})",
       R"([{:db/id "session-id-s1" :session/id "s1"}])"},
      {"a lookup ref stays a lookup ref",
       R"({:session/id "s1" :session-playback/current-image-asset [:asset/id "img"]})",
       R"([{:db/id "session-id-s1" :session/id "s1" :session-playback/current-image-asset [:asset/id "img"]}])"},
      {"host given only by id while the member carries the details",
       R"({:session/id "s1" :session/host [:user/id "u1"]
           :session/members [{:session-membership/id "m1" :session-membership/user {:user/id "u1" :user/display-name "Ada"
                                                                                    :user/visual-style :simple}}]})",
       R"([{:db/id "user-id-u1" :user/id "u1" :user/display-name "Ada" :user/visual-style :simple}
           {:db/id "session-membership-id-m1" :session-membership/id "m1" :session-membership/user "user-id-u1"
            :session-membership/session "session-id-s1"}
           {:db/id "session-id-s1" :session/id "s1" :session/host "user-id-u1"
            :session/members ["session-membership-id-m1"]}])"},
      {"a transcript context wholly outside the snapshot disappears; a scene-map change value is a scene ref",
       R"({:session/id "s1" :session/transcripts
           [{:session-transcript/id "t1" :session-transcript/analysis
             {:session-transcript-analysis/id "a1" :session-transcript-analysis/transcript-context ["t0"]
              :session-transcript-analysis/context-changes
              [{:session-transcript-analysis-change/id "c1" :session-transcript-analysis-change/type :mood
                :session-transcript-analysis-change/scene-guess {:scene/id "inn"}}]}}]})",
       R"([{:db/id "session-transcript-id-t1" :session-transcript/id "t1"
            :session-transcript/analysis "session-transcript-analysis-id-a1"}
           {:db/id "session-transcript-analysis-id-a1" :session-transcript-analysis/id "a1"
            :session-transcript-analysis/context-changes
            [{:db/id "session-transcript-analysis-change-id-c1" :session-transcript-analysis-change/id "c1"
              :session-transcript-analysis-change/type :mood
              :session-transcript-analysis-change/scene-guess [:scene/id "inn"]}]}
           {:db/id "session-id-s1" :session/id "s1" :session/transcripts ["session-transcript-id-t1"]}])"},
      {"a foreign speaker yields one membership identity however often it speaks",
       R"({:session/id "s1" :session/transcripts [{:session-transcript/id "t1" :session-transcript/speaker-member "m9"}
                                                  {:session-transcript/id "t2" :session-transcript/speaker-member [:session-membership/id "m9"]}]})",
       R"([{:db/id "session-membership-id-m9" :session-membership/id "m9"}
           {:db/id "session-transcript-id-t1" :session-transcript/id "t1" :session-transcript/speaker-member "session-membership-id-m9"}
           {:db/id "session-transcript-id-t2" :session-transcript/id "t2" :session-transcript/speaker-member "session-membership-id-m9"}
           {:db/id "session-id-s1" :session/id "s1" :session/transcripts ["session-transcript-id-t1" "session-transcript-id-t2"]}])"},
  };
  // Whole vectors are compared, so an extra entity fails a case as surely as a missing one. EXPECT
  // lets the later cases run after a failure.
  for (const Case& c : cases) EXPECT_EQ(session_wire_to_upsert_tx(edn(c.wire)), edn(c.tx)) << c.name;
}

// An id may arrive bare, as a lookup ref such as [:user/id "a"] or inside a map; these checks fix
// what the helpers make of those forms and of a missing id.
TEST(SnapshotImport, ReferenceHelpers) {
  const Value u = "user/id"_kw;
  // lookup_ref_id
  EXPECT_EQ(lookup_ref_id(u, edn(R"([:user/id "a"])")), "a");
  EXPECT_EQ(lookup_ref_id(u, edn(R"({:user/id "a" :user/display-name "A"})")), "a");
  // An empty vector holds no id and gives nil, but a lookup ref under another attribute comes back
  // whole, so the result need not be a bare id.
  EXPECT_EQ(lookup_ref_id(u, edn("[]")), Value());
  EXPECT_EQ(lookup_ref_id(u, edn(R"([:scene/id "a"])")), edn(R"([:scene/id "a"])"));
  EXPECT_EQ(lookup_ref_id(u, "a"), "a");
  // logical_id_to_lookup_ref
  EXPECT_EQ(logical_id_to_lookup_ref(u, Value()), Value());
  EXPECT_EQ(logical_id_to_lookup_ref(u, edn("()")), Value());
  EXPECT_EQ(logical_id_to_lookup_ref(u, edn(R"([:scene/id "x"])")), edn(R"([:scene/id "x"])"));
  // A false id counts as no id, so no lookup ref is built around it.
  EXPECT_EQ(logical_id_to_lookup_ref(u, edn(R"({:user/id false})")), Value());
  // This vector is converted item by item, whichever form an item has. By contrast, [:scene/id
  // "x"] above is taken as one lookup ref and left alone.
  EXPECT_EQ(logical_id_to_lookup_ref(u, edn(R"(["a" {:user/id "b"} [:user/id "c"]])")),
            edn(R"([[:user/id "a"] [:user/id "b"] [:user/id "c"]])"));
  EXPECT_EQ(logical_id_to_lookup_ref(u, 42), edn("[:user/id 42]"));
  // logical_id_to_tempid and ref_tempid
  EXPECT_EQ(logical_id_to_tempid(u, false), Value());
  EXPECT_EQ(logical_id_to_tempid(u, edn("{}")), Value());
  EXPECT_EQ(logical_id_to_tempid(u, edn(R"({:user/id "a"})")), "user-id-a");
  // Namespace and name both go into the tempid, so the id "a" of a user and the id "a" of a scene
  // give user-id-a and scene-id-a.
  EXPECT_EQ(logical_id_to_tempid("session/version"_kw, 3), "session-version-3");
  EXPECT_EQ(ref_tempid(u, edn(R"([:user/id "a"])")), "user-id-a");
  EXPECT_EQ(ref_tempid(u, Value()), Value());
  // identity_entity and ensure_entity_db_id
  EXPECT_EQ(identity_entity(u, "a", edn(R"({:user/display-name nil :user/visual-style :fancy})")),
            edn(R"({:db/id "user-id-a" :user/id "a" :user/visual-style :fancy})"));
  EXPECT_EQ(identity_entity(u, edn("[]")), Value());
  EXPECT_EQ(ensure_entity_db_id(u, edn(R"({:user/id "a"})")), edn(R"({:db/id "user-id-a" :user/id "a"})"));
  // An existing :db/id wins over the tempid that :user/id would give; in the next check a false id
  // adds none.
  EXPECT_EQ(ensure_entity_db_id(u, edn(R"({:db/id 5 :user/id "a"})")), edn(R"({:db/id 5 :user/id "a"})"));
  EXPECT_EQ(ensure_entity_db_id(u, edn(R"({:user/id false})")), edn(R"({:user/id false})"));
  // ref_id_attr and its scene rule
  const Value pv = "session-transcript-analysis-change/predicted-value"_kw;
  // The id attribute depends on the reference attribute, its value and the map that holds them.
  // Under type :mood the plain "x" is a context value, under :scene it is a scene, and a map with
  // :scene/id is a scene even when the holder names no type.
  EXPECT_EQ(ref_id_attr(pv, "x", edn("{:session-transcript-analysis-change/type :mood}")), "context-value/id"_kw);
  EXPECT_EQ(ref_id_attr(pv, "x", edn("{:session-transcript-analysis-change/type :scene}")), "scene/id"_kw);
  EXPECT_EQ(ref_id_attr(pv, edn(R"({:scene/id "x"})"), Value::map()), "scene/id"_kw);
  // The scene rule doesn't reach the session's own context: the same scene map still yields
  // context-value/id here.
  EXPECT_EQ(ref_id_attr("session-context/scene"_kw, edn(R"({:scene/id "x"})"), Value::map()), "context-value/id"_kw);
  EXPECT_EQ(ref_id_attr("session/booted-users"_kw, "u", Value::map()), Value());
  // A reference attribute added to the table raises this number.
  EXPECT_EQ(ref_attr_to_id_attr().count(), 20u);
  // remove_empty_values reaches every depth; remove_nil_values only the map itself
  EXPECT_EQ(remove_empty_values(edn("[{:a nil :b [{:c () :d 0}]}]")), edn("[{:b [{:d 0}]}]"));
  // The empty vector under :b stays as well, though remove_empty_values would take it out.
  EXPECT_EQ(remove_nil_values(edn("{:a nil :b [] :c {:d nil}}")), edn("{:b [] :c {:d nil}}"));
}

// Regression: a context value or scene referred to by a map instead of a plain id made an
// identity entity whose id was the whole map.
TEST(SnapshotImport, IdentityEntitiesTakeTheIdOfOtherReferenceForms) {
  const Value tx = ref_identity_entities(edn(R"({:session-context/mood [:context-value/id "mood/a"]
                                                 :session-context/location {:context-value/id "location/b"}
                                                 :session-context/scene {:scene/id "s"}})"));
  // Three references give two entities. session-context/scene takes context-value ids, as
  // ReferenceHelpers shows, and a map holding only :scene/id has none to give.
  EXPECT_EQ(tx, edn(R"([{:db/id "context-value-id-mood/a" :context-value/id "mood/a"}
                        {:db/id "context-value-id-location/b" :context-value/id "location/b"}])"));
}

// Every reference keeps its own identity entity, in order, however often its id repeats: one id
// under two id attributes, and ids equal as numbers but of different kinds, stay apart.
TEST(SnapshotImport, RepeatedIdentityReferencesEachKeepTheirEntity) {
  // The integer 1 and the double 1.0 both serve as ids here, and "m" is used as a context value
  // and as a scene. The references are spread over two transcripts, so the result also shows how
  // they are grouped.
  const Value tx = ref_identity_entities(edn(R"(
      {:session-context/mood "m"
       :session/transcripts
       [{:session-transcript/analysis
         {:session-transcript-analysis/mood-at-request "m"
          :session-transcript-analysis/location-at-request 1
          :session-transcript-analysis/context-changes
          [{:session-transcript-analysis-change/type :mood :session-transcript-analysis-change/predicted-value "m"}
           {:session-transcript-analysis-change/type :scene :session-transcript-analysis-change/predicted-value "m"}]}}
        {:session-transcript/analysis
         {:session-transcript-analysis/mood-at-request [:context-value/id "m"]
          :session-transcript-analysis/location-at-request 1.0
          :session-transcript-analysis/context-changes
          [{:session-transcript-analysis-change/type :scene :session-transcript-analysis-change/predicted-value "m"}]}}]})"));
  // Context values come first and scenes after them, not in the order of the wire. In the first
  // analysis the mood change's "m" precedes the at-request values "m" and 1. Printed text is
  // compared, so an id of 1 and one of 1.0 count as different whatever value equality says of
  // them.
  EXPECT_EQ(to_edn(tx), to_edn(edn(R"([{:db/id "context-value-id-m" :context-value/id "m"}
                                      {:db/id "context-value-id-m" :context-value/id "m"}
                                      {:db/id "context-value-id-m" :context-value/id "m"}
                                      {:db/id "context-value-id-1" :context-value/id 1}
                                      {:db/id "context-value-id-m" :context-value/id "m"}
                                      {:db/id "context-value-id-1.0" :context-value/id 1.0}
                                      {:db/id "scene-id-m" :scene/id "m"}
                                      {:db/id "scene-id-m" :scene/id "m"}])")));
}

// Random wire maps: ids and references in every accepted form, absent, nil and empty values,
// explicit :db/id entries, lists beside vectors, nested maps with references, and now and then
// a shape (a set, a non-map element) that takes the general road.
class WireGen {
 public:
  // The seed fixes the whole run of wires: mt19937 yields the same numbers on each platform, and
  // the braced lists below evaluate their elements from left to right, so the draws happen in a
  // set order.
  explicit WireGen(unsigned seed) : rng_(seed) {}

  // Draws for each attribute whether it is present and in which form. Reordering the calls or
  // adding a draw changes the wires that a given seed produces.
  Value wire() {
    MapBuilder w;
    // Covers a text id, a numeric one, nil and false, besides the attribute being left out by
    // maybe().
    maybe(w, "session/id"_kw, [&] { return pick({Value("s1"), Value(7), Value(), Value(false)}); });
    maybe(w, "session/name"_kw, [&] { return Value("Table"); });
    maybe(w, "db/id"_kw, [&] { return pick({Value(), Value(-5)}); });
    // ref() gets the same id attribute for the host and the song too, so these can arrive as a
    // lookup ref under an attribute that isn't their own.
    for (const Value& k : {"session/host"_kw, "session-context/mood"_kw, "session-context/location"_kw,
                           "session-context/scene"_kw, "session-playback/current-song-asset"_kw})
      maybe(w, k, [&] { return ref("context-value/id"_kw); });
    // coll() calls the function once per item, so members are drawn independently and can share an
    // id or lack one.
    maybe(w, "session/members"_kw, [&] { return coll([&] { return member(); }); });
    maybe(w, "session/transcripts"_kw, [&] { return coll([&] { return transcript(); }); });
    maybe(w, "session/history-events"_kw, [&] {
      return coll([&] {
        return entity(
            {{"session-history-event/id"_kw, id()}, {"session-history-event/label"_kw, pick({Value(), Value("x")})}},
            "session-history-event/id"_kw);
      });
    });
    maybe(w, "session/pending-context-changes"_kw, [&] {
      return entity({{"session-context-pending-changes/id"_kw, id()},
                     {"session-context-pending-changes/analysis-source"_kw, ref("session-transcript-analysis/id"_kw)},
                     {"session-context-pending-changes/mood"_kw, ref("context-value/id"_kw)},
                     {"session-context-pending-changes/scene"_kw, ref("scene/id"_kw)}},
                    "session-context-pending-changes/id"_kw);
    });
    return std::move(w).build();
  }

 private:
  // True about once in the given number of draws; the number must be above zero, as it is the
  // divisor.
  bool chance(int in) { return rng_() % static_cast<unsigned>(in) == 0; }
  // Returns a copy, since the list ends with the call. The list must not be empty, because its
  // size is the divisor.
  Value pick(std::initializer_list<Value> vs) { return *(vs.begin() + rng_() % vs.size()); }
  template <class F>
  void maybe(MapBuilder& b, const Value& k, F&& f) {
    // f runs only when the entry is kept, four times in five, so a skipped entry uses up a single
    // draw.
    if (!chance(5)) b.assoc(k, f());
  }
  // The small pool makes repeated ids likely, so one user or speaker turns up in several places.
  // Integers, nil and an empty vector stand beside the texts.
  Value id() {
    return pick({Value("a"), Value("b"), Value("c"), Value(1), Value("mood/calm"), Value(), Value::vector()});
  }
  // Seven equal draws: nil, an empty vector, a lookup ref, a map with an extra entry, a scene map,
  // and a bare id for the last two. The id inside can itself be nil or empty, which gives forms
  // such as [:user/id nil].
  Value ref(const Value& id_attr) {
    switch (rng_() % 7) {
      case 0:
        return Value();
      case 1:
        return Value::vector();
      case 2:
        return Value::vector({id_attr, id()});
      case 3:
        return Value::map({{id_attr, id()}, {"x/extra"_kw, Value(1)}});
      case 4:
        // Used whatever id attribute was asked for, so a change value meets the scene rule of
        // ref_id_attr, and a member's user meets a map without :user/id.
        return Value::map({{"scene/id"_kw, id()}});
      default:
        return id();
    }
  }
  // Draws in stages: nil once in twelve, otherwise none to three results of f, with a text added
  // once in fifteen. The finished items become a set once in fifteen; of the rest a third become
  // lists and the others vectors.
  template <class F>
  Value coll(F&& f) {
    if (chance(12)) return Value();
    std::vector<Value> items;
    const int n = static_cast<int>(rng_() % 4);
    for (int i = 0; i < n; ++i) items.push_back(f());
    if (chance(15)) items.push_back(Value("not a map"));
    if (chance(15)) return Value::set(std::move(items));
    return chance(3) ? Value::list(std::move(items)) : Value::vector(std::move(items));
  }
  // A map of the given entries, some left out, some given a :db/id of their own or a nested
  // map holding references.
  Value entity(std::initializer_list<std::pair<Value, Value>> entries, const Value&) {
    MapBuilder b;
    // The :db/id can be nil as well as a number or a text, so the steps also meet a map where the
    // key is present without a usable value.
    if (chance(6)) b.assoc("db/id"_kw, pick({Value(), Value(42), Value("given")}));
    // The entry left out may be the id itself, which leaves a map with nothing to make a tempid
    // from.
    for (const auto& [k, v] : entries)
      if (!chance(6)) b.assoc(k, v);
    // Holds a reference, an empty list and a nil further down, so both the rewriting of references
    // and the removal of empty values are tried below an attribute that the schema doesn't know.
    if (chance(6))
      b.assoc("x/nested"_kw, Value::map({{"session-context/mood"_kw, ref("context-value/id"_kw)},
                                         {"x/empty"_kw, Value::list({})},
                                         {"x/deeper"_kw, Value::vector({Value::map({{"x/n"_kw, Value()}})})}}));
    return std::move(b).build();
  }
  Value member() {
    return entity({{"session-membership/id"_kw, id()},
                   {"session-membership/user"_kw, ref("user/id"_kw)},
                   {"session-membership/display-name"_kw, pick({Value("Bo"), Value()})}},
                  "session-membership/id"_kw);
  }
  // Type and values are drawn apart, so a scene map turns up under :mood and a plain id under
  // :scene, which tries both halves of the scene rule. entity() may drop the type as well.
  Value change() {
    const Value cv = "context-value/id"_kw;
    return entity({{"session-transcript-analysis-change/id"_kw, id()},
                   {"session-transcript-analysis-change/type"_kw, pick({"mood"_kw, "scene"_kw, "location"_kw})},
                   {"session-transcript-analysis-change/predicted-value"_kw, ref(cv)},
                   {"session-transcript-analysis-change/scene-guess"_kw, ref("scene/id"_kw)},
                   {"session-transcript-analysis-change/ground-truth"_kw, ref(cv)}},
                  "session-transcript-analysis-change/id"_kw);
  }
  Value analysis() {
    // false is neither a map nor nil, so it tells a check for nil apart from a check for truth.
    if (chance(10)) return Value(false);
    // Half of the time the context is a collection, otherwise a single reference. Its ids come
    // from the same pool as the transcripts' own, so some point inside the snapshot and some
    // outside it.
    const Value ctx =
        chance(2) ? coll([&] { return ref("session-transcript/id"_kw); }) : ref("session-transcript/id"_kw);
    return entity({{"session-transcript-analysis/id"_kw, id()},
                   {"session-transcript-analysis/transcript-context"_kw, ctx},
                   {"session-transcript-analysis/mood-at-request"_kw, ref("context-value/id"_kw)},
                   {"session-transcript-analysis/scene-at-request"_kw, ref("context-value/id"_kw)},
                   {"session-transcript-analysis/context-changes"_kw, coll([&] { return change(); })}},
                  "session-transcript-analysis/id"_kw);
  }
  // An empty text must stay while an empty stable prefix must vanish, so both are among the draws.
  Value transcript() {
    return entity({{"session-transcript/id"_kw, id()},
                   {"session-transcript/text"_kw, pick({Value("hi"), Value("")})},
                   {"session-transcript/speaker-member"_kw, ref("session-membership/id"_kw)},
                   {"session-transcript/stable-prefix"_kw, pick({Value::vector(), Value("he")})},
                   {"session-transcript/analysis"_kw, chance(4) ? Value() : analysis()}},
                  "session-transcript/id"_kw);
  }

  // Shared by all draws and never reset, so a wire depends on those made before it; replaying one
  // means starting again from the seed.
  std::mt19937 rng_;
};

// The whole conversion gives, entity for entity and entry for entry in order, what its steps
// composed one after another give.
TEST(SnapshotImport, MatchesItsStepsComposed) {
  // GoogleTest gives 0 here unless the run is shuffled, so a plain run tests the same 400 wires
  // each time.
  const unsigned seed = static_cast<unsigned>(testing::UnitTest::GetInstance()->random_seed());
  WireGen gen(seed);
  for (int i = 0; i < 400; ++i) {
    const Value wire = gen.wire();
    // Each step works on the result of the one before. The rewriting to lookup refs comes first,
    // so the steps that add ids already see references in that form; another order would be a
    // different composition from the one checked here.
    Value p = rewrite_logical_ids_to_lookup_refs(wire);
    p = ensure_session_root_db_id(p);
    p = ensure_component_entity_db_ids(p);
    p = ensure_transcript_analysis_db_ids(p);
    p = ensure_transcript_analysis_change_db_ids(p);
    p = ensure_pending_context_changes_db_id(p);
    // The wrap step takes the wire as it arrived as well as the rewritten root p.
    const Value want = wrap_upsert_tx_data(wire, p);
    const Value got = session_wire_to_upsert_tx(wire);
    // Text is compared before values because it also shows the order of entries and the kind of a
    // number. The message carries seed, index and wire, enough to repeat a failure, and ASSERT
    // ends the loop at the first one.
    ASSERT_EQ(to_edn(got), to_edn(want)) << "seed " << seed << " wire " << i << ": " << to_edn(wire);
    ASSERT_EQ(got, want);
  }
}

// A wire as deeply nested as the EDN reader lets the backend's replies nest, in every place the
// conversion walks (entity maps inside maps and vectors, reference lists, plain values): it
// converts or refuses with the store's own error, on the smallest stack a thread of the app has.
TEST(SnapshotImport, AWireAsDeepAsTheReaderAllowsConvertsOnTheSmallestThreadStack) {
  // The repeated piece of the first wire opens a vector and a map, two levels each time, hence the
  // halving; the 4 leaves room for the outer map. With a limit of 100, n would be 46, and 2 * 46 +
  // 1 = 93 levels stay below it.
  const std::size_t n = edn::kDefaultMaxDepth / 2 - 4;
  // The first wire nests maps under :x, the second lists of references, the third bare vectors in
  // a plain value. A piece of the second leaves just one level open, because its lookup ref closes
  // at once, so that wire reaches about half the depth.
  const std::string wires[] = {
      R"({:session/id "s1" :session/members )" + ::zorva::test::repeated(R"([{:session-membership/id "m" :x )", n) +
          "1" + ::zorva::test::repeated("}]", n) + "}",
      R"({:session/id "s1" :session/booted-users )" + ::zorva::test::repeated("[[:user/id \"u\"] ", n) +
          ::zorva::test::repeated("]", n) + "}",
      R"({:session/id "s1" :session/name )" + ::zorva::test::repeated("[", 2 * n) +
          ::zorva::test::repeated("]", 2 * n) + "}",
  };
  for (const std::string& text : wires) {
    // Read on the test's own stack, so the reader takes nothing from the small one.
    const Value wire = edn(text);
    ::zorva::test::run_with_stack(::zorva::test::kSmallestThreadStackBytes, [&] {
      // Either outcome passes, and printing walks the deep result to its end. A stack overflow is
      // no C++ exception and would end the whole test program, so getting past this call is the
      // check.
      try {
        (void)edn::print(session_wire_to_upsert_tx(wire));
      } catch (const Error&) {
      }
    });
  }
}

TEST(SnapshotOrder, ClassifiesIncomingVersions) {
  // want is the name of the expected keyword without its colon, made into a Value at the
  // comparison.
  struct Case {
    Value stored, incoming;
    const char* want;
  };
  // Where the stored version is nil or a text, the incoming snapshot is new, even nil against nil.
  // Integers and doubles compare by amount, so 5 against 5.0 is a duplicate and 5 against 5.5 is
  // new. NaN is neither below, equal to nor above 0, so it needs a rule of its own and counts as
  // stale.
  const std::vector<Case> cases = {
      {5, 5, "duplicate"},
      {5, 4, "stale"},
      {5, 6, "new"},
      {Value(), 3, "new"},
      {5, 5.0, "duplicate"},
      {5, 5.5, "new"},
      {5.5, 5, "stale"},
      {Value(), Value(), "new"},
      {"5", 1, "new"},
      // A snapshot without a numeric version never replaces a session that has one.
      {5, Value(), "stale"},
      {5, "6", "stale"},
      {0, std::numeric_limits<double>::quiet_NaN(), "stale"},
  };
  // The cases have no names, so a failure prints both versions instead.
  for (const Case& c : cases)
    EXPECT_EQ(session_sync::snapshot_order(c.stored, c.incoming), Value::keyword(c.want))
        << to_edn(c.stored) << " vs " << to_edn(c.incoming);
}

}  // namespace snapshot_test
}  // namespace zorva::data_structures::db::snapshot
