// The development backend's stand-in analysis: the keyword rule that turns a transcript's text
// into proposed context values, and how a session takes a proposal as its settings say, applied
// at once or left as one pending batch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/edn.h"
#include "devbackend/catalog.h"
#include "devbackend/proposals.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::devbackend {
namespace context_proposals_test {

// Runs the rule on a small hand-written phrase list, so the results do not depend on the catalog.
// Tavern has no :synonyms key at all, which must work like an empty list. Matching ignores case
// and punctuation: "UNEASY!" finds the synonym "uneasy" and proposes mood/tense.
TEST(KeywordRule, NamesFoundInTheTextProposeTheirValues) {
  const std::vector<proposals::Phrase> phrases = proposals::phrases_of(edn::read(R"([
    {:id "mood/calm" :type :mood :label "Calm" :synonyms []}
    {:id "mood/tense" :type :mood :label "Tense" :synonyms ["not calm" "uneasy"]}
    {:id "location/tavern" :type :location :label "Tavern"}
    {:id "location/forest" :type :location :label "Forest" :synonyms ["the woods"]}
    {:id "location/city" :type :location :label "City" :synonyms []}
    {:id "preset-city-market" :type :scene :label "City Market" :synonyms ["bazaar"]}])"));
  // Each kind has its own winner, so "city market" yields both the location City and the scene
  // City Market. Position goes by the word where a name ends: in "is not calm", "not calm" and
  // "calm" end together, and the longer one gives mood/tense. Comparing starts would let "calm"
  // win.
  struct Case {
    const char* text;
    const char* proposal;  // EDN
  } cases[] = {
      {"We walk into the forest, tense and quiet.", R"({:mood "mood/tense" :location "location/forest"})"},
      {"THE TAVERN feels UNEASY!", R"({:mood "mood/tense" :location "location/tavern"})"},
      // The name found last wins; at the same word, the longer name.
      {"From the tavern we head for the woods.", R"({:location "location/forest"})"},
      {"Nobody here is not calm", R"({:mood "mood/tense"})"},
      {"Everyone is calm.", R"({:mood "mood/calm"})"},
      {"Off to the city market", R"({:location "location/city" :scene "preset-city-market"})"},
      {"a bazaar", R"({:scene "preset-city-market"})"},
      // Whole words in a row only.
      {"The tavernkeeper woods-man", "nil"},
      {"", "nil"},
  };
  // A text without any name gives nil, not an empty map, and the empty text does the same.
  for (const Case& c : cases) EXPECT_EQ(proposals::propose(phrases, c.text), edn::read(c.proposal)) << c.text;
}

// Checks the shape of the catalog's names and then that none are lost on the way to the rule, by
// comparing their numbers with the catalog's own lists.
TEST(KeywordRule, TheCatalogsMoodsLocationsAndScenesAreItsNames) {
  const CatalogServer catalog;
  const Value names = catalog.names();
  std::size_t moods = 0, locations = 0, scenes = 0, synonyms = 0;
  for (const Value& n : names.items()) {
    EXPECT_TRUE(n.get("label"_kw).is_string() && n.get("id"_kw).is_string() && n.get("synonyms"_kw).is_sequential())
        << edn::print(n);
    // Each comparison adds 0 or 1, so these are counts by type.
    moods += n.get("type"_kw) == "mood"_kw;
    locations += n.get("type"_kw) == "location"_kw;
    scenes += n.get("type"_kw) == "scene"_kw;
    synonyms += n.get("synonyms"_kw).count();
  }
  EXPECT_GT(synonyms, 0u) << "the catalog's synonyms do not reach the rule";
  // Moods and locations are counted together because the catalog keeps both in one list of context
  // values.
  EXPECT_EQ(moods + locations, catalog.context_values().count());
  EXPECT_EQ(scenes, catalog.preset_scenes().count());
  const Value scene = catalog.preset_scenes().nth(0);
  // The scene's name ends the text, so no later name can take its place. The proposal must carry
  // the preset's own id, since that is what a session stores as its scene.
  EXPECT_EQ(proposals::keyword_analysis(catalog)("Welcome to " + to_text(scene.get("scene/name"_kw))).get("scene"_kw),
            scene.get("scene/id"_kw));
}

class ContextProposalsTest : public testing::DevBackendTest {
 protected:
  // The account is added before it hosts. Every test then begins with a session of its own at
  // mood/calm and location/tavern, which the expectations below rely on.
  void SetUp() override {
    DevBackendTest::SetUp();
    backend().add_account(user_);
    session_id_ = backend().sessions().host_session(user_, "Den");  // Calm, at the tavern
  }
  // Reads whichever session session_id_ names at the time, so it follows a test that replaces the
  // id.
  Value snapshot() { return backend().sessions().snapshot(session_id_); }
  std::string session_id_;
};

// One proposal with all three kinds is offered under different settings. A kind whose prompt
// setting is true waits in the batch, and one whose setting is false is applied at once.
TEST_F(ContextProposalsTest, TheSessionsSettingsSayWhatIsAppliedAndWhatWaits) {
  const Value proposal = edn::read(R"({:mood "mood/tense" :location "location/forest" :scene "preset-forest-path"})");
  struct Case {
    const char* settings;  // laid over the session
    const char* context;   // mood, location and scene afterwards
    const char* pending;   // the batch's values, nil for none
  } cases[] = {
      // Absent settings: moods and locations change at once, scenes wait.
      {"{}", R"(["mood/tense" "location/forest" nil])", R"({:scene "preset-forest-path"})"},
      {"{:session-settings/prompt-mood-changes? true :session-settings/prompt-location-changes? true"
       " :session-settings/prompt-scene-changes? false}",
       R"(["mood/calm" "location/tavern" "preset-forest-path"])",
       R"({:mood "mood/tense" :location "location/forest"})"},
      {"{:session-settings/prompt-mood-changes? false :session-settings/prompt-location-changes? false"
       " :session-settings/prompt-scene-changes? false}",
       R"(["mood/tense" "location/forest" "preset-forest-path"])", "nil"},
  };
  for (const Case& c : cases) {
    // A new session per row, so that values applied in one row are not already current in the
    // next, where they would not be proposed again.
    session_id_ = backend().sessions().host_session(user_, c.settings);  // Calm, at the tavern
    const Value settings = edn::read(c.settings);
    // Writes the settings onto the session directly instead of through an intent, which is why the
    // rows spell out the full session-settings/ keys.
    backend().sessions().change(session_id_, [&](Value w) {
      for (const MapEntry& e : settings.entries()) w = std::move(w).assoc(e.key, e.val);
      return w;
    });
    // Read after the settings are laid on, so only the offer is counted. It makes one step even
    // when it both applies values and leaves others waiting, as in the first row.
    const std::int64_t before = backend().sessions().version(session_id_);
    const std::string batch_id = backend().sessions().offer_context_changes(session_id_, proposal);
    EXPECT_EQ(backend().sessions().version(session_id_), before + 1) << c.settings << ": one change";
    const Value s = snapshot();
    EXPECT_EQ(Value::vector({s.get("session-context/mood"_kw), s.get("session-context/location"_kw),
                             s.get("session-context/scene"_kw)}),
              edn::read(c.context))
        << c.settings;
    const Value batch = s.get("session/pending-context-changes"_kw);
    // Rebuilds the batch under the short keys of the table and leaves out its id, which differs
    // from run to run in no way the table could state. Without a batch it stays nil, to match
    // "nil" in the last row.
    Value values = batch.is_nil() ? Value() : Value::map();
    for (const Value& kind : {"mood"_kw, "location"_kw, "scene"_kw}) {
      const Value v = batch.get(Value::keyword("session-context-pending-changes/" + std::string(kind.name())));
      if (!v.is_nil()) values = values.assoc(kind, v);
    }
    EXPECT_EQ(values, edn::read(c.pending)) << c.settings;
    // The offer returns the id of the batch it left waiting, or an empty string when everything
    // was applied and nothing waits.
    EXPECT_EQ(batch.get("session-context-pending-changes/id"_kw), batch_id.empty() ? Value() : Value(batch_id))
        << c.settings;
  }
}

// Values equal to the session's current ones are dropped from an offer. If none remain, there is
// no batch id and no new version; if some remain, just those count, so calm with forest changes
// the location alone.
TEST_F(ContextProposalsTest, CurrentValuesAreNotProposedAgain) {
  const std::int64_t before = backend().sessions().version(session_id_);
  EXPECT_EQ(backend().sessions().offer_context_changes(session_id_,
                                                       edn::read(R"({:mood "mood/calm" :location "location/tavern"})")),
            "");
  EXPECT_EQ(backend().sessions().version(session_id_), before) << "nothing new: no change";

  backend().sessions().offer_context_changes(session_id_,
                                             edn::read(R"({:mood "mood/calm" :location "location/forest"})"));
  EXPECT_EQ(snapshot().get("session-context/location"_kw), Value("location/forest"));
  EXPECT_EQ(backend().sessions().version(session_id_), before + 1);
}

// Once an analysis is set, adding a transcript also offers what the analysis finds in it. The
// results are read straight after the call, with no waiting in between.
TEST_F(ContextProposalsTest, EachStoredFinalTranscriptIsAnalysed) {
  backend().sessions().set_transcript_analysis(proposals::keyword_analysis(backend().catalog()));
  const std::int64_t before = backend().sessions().version(session_id_);
  backend().sessions().add_transcript(session_id_, user_, "Nothing to see here.");
  EXPECT_EQ(backend().sessions().version(session_id_), before + 1) << "the transcript alone";

  backend().sessions().add_transcript(session_id_, user_, "The party grows tense as it walks into the forest.");
  // Counted from the start: one for the first transcript, one for the second, and one for mood and
  // location applied together, so before + 3.
  EXPECT_EQ(backend().sessions().version(session_id_), before + 3) << "the transcript, then one change for both";
  EXPECT_EQ(snapshot().get("session-context/mood"_kw), Value("mood/tense"));
  EXPECT_EQ(snapshot().get("session-context/location"_kw), Value("location/forest"));
}

TEST_F(ContextProposalsTest, TheHostsPromptSettingsAreKeptAndDecideLaterProposals) {
  // This test goes through answer_intent, unlike the others in the class, so the session intents
  // are turned on first.
  backend().sessions().set_session_intents(true);
  const Account guest{"bob@zorva.test", "builder", "user-bob", false};
  backend().add_account(guest);
  backend().sessions().place(guest, session_id_);
  const Value settings = edn::read(R"({:prompt-mood-changes? true :show-transcript-analysis-details? false})");
  // The guest is a member without control. The host sends the same payload below, so the two
  // answers differ only by who asks.
  const Value refused = backend().sessions().answer_intent(guest, "update-session-settings"_kw,
                                                           settings.assoc("session-id"_kw, session_id_));
  EXPECT_EQ(refused.get("error"_kw).get("code"_kw), "forbidden"_kw);
  // False is the value the session was hosted with, so the refused true was not stored.
  EXPECT_EQ(snapshot().get("session-settings/prompt-mood-changes?"_kw), Value(false));

  const Value reply = backend().sessions().answer_intent(user_, "update-session-settings"_kw,
                                                         settings.assoc("session-id"_kw, session_id_));
  EXPECT_EQ(reply.get("success"_kw), Value(true));
  EXPECT_EQ(reply.get("session-snapshot"_kw), snapshot());
  EXPECT_EQ(snapshot().get("session-settings/prompt-mood-changes?"_kw), Value(true));
  EXPECT_EQ(snapshot().get("session-settings/show-transcript-analysis-details?"_kw), Value(false));

  // The stored settings now split the offer: the mood waits because its prompt was turned on,
  // while the location, whose prompt was left alone, is applied at once.
  backend().sessions().offer_context_changes(session_id_,
                                             edn::read(R"({:mood "mood/tense" :location "location/forest"})"));
  EXPECT_EQ(snapshot().get("session/pending-context-changes"_kw).get("session-context-pending-changes/mood"_kw),
            Value("mood/tense"));
  EXPECT_EQ(snapshot().get("session-context/location"_kw), Value("location/forest"));
}

}  // namespace context_proposals_test
}  // namespace zorva::devbackend
