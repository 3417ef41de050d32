// The session card model over the situations a card meets (current or listed, own or another
// host's, home or not) and the awkward inputs: no id, empty versus missing names, blank
// locations, hosts that are neither a map nor a text, and the subtitle's fallbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/edn.h"
#include "support/value_printing.h"
#include "ui/features/session_context_session_card.h"

namespace zorva::ui::features::session_context {
namespace session_card_model_test {

using namespace literals;

// The user's own name and the passed host name differ on purpose of the checks: "Ada" in a result
// shows that the session counted as hosted by the user, "Passed" that the name fell through to the
// viewer's host-display-name.
const char* const kViewer =
    "{:current-user-id \"u-me\" :current-session-id \"s-1\" :current-user-display-name \"Ada\" :host-display-name "
    "\"Passed\"}";

// The expected model: every one of the ten keys, written out.
Value model(const char* id, const char* name, const char* location, bool current, bool hosted, const char* removal,
            bool home, const char* host_name) {
  // A null removal becomes nil, meaning that the card offers no removal at all.
  const Value rm = removal == nullptr ? Value() : Value::keyword(removal);
  // Two keys have no parameter of their own: renamable? always equals hosted?, and deletable? is
  // true exactly when removal is not nil. Whole maps are compared, so a key added to the model
  // must be added here too.
  return Value::map({{"session-id"_kw, id == nullptr ? Value() : Value(id)},
                     {"name"_kw, name},
                     {"location"_kw, location},
                     {"current?"_kw, current},
                     {"hosted?"_kw, hosted},
                     {"renamable?"_kw, hosted},
                     {"removal"_kw, rm},
                     {"deletable?"_kw, !rm.is_nil()},
                     {"home?"_kw, home},
                     {"host-display-name"_kw, host_name == nullptr ? Value() : Value(host_name)}});
}

// Removal is nil for the home session and for one without an id, "delete" for a session the user
// hosts and "hide" for the rest. For the user's own session the host name is the user's, then the
// host map's, then the passed one, skipping blanks: "   ", " " and "\tPassed " give "Passed".
TEST(SessionCardModel, SituationsAndEdgeCases) {
  struct Case {
    const char* what;
    const char* session;
    const char* viewer;
    Value expected;
  };
  // Several rows pair inputs that a plain comparison would get wrong. A host of 7 with a user id
  // of 7 is not a match, nor are a host map and a viewer that both lack an id. An empty name is
  // kept while an empty location becomes "Unspecified", yet a location of two spaces is kept. A
  // home? of "true" as text is not home, so that session can still be deleted.
  const std::vector<Case> cases = {
      {"current, hosted by the user",
       "{:session/id \"s-1\" :session/name \"Keep\" :session/host \"u-me\" :session/location \"Forest\"}", kViewer,
       model("s-1", "Keep", "Forest", true, true, "delete", false, "Ada")},
      {"current home session: nothing to remove",
       "{:session/id \"s-1\" :session/name \"Home\" :session/host {:user/id \"u-me\"} :session/home? true}", kViewer,
       model("s-1", "Home", "Unspecified", true, true, nullptr, true, "Ada")},
      {"current, another host (the tab's keyword): hidden, the passed host name",
       "{:session/id \"s-1\" :session/name \"Theirs\" :session/host :ui.features.session-context/other-host}", kViewer,
       model("s-1", "Theirs", "Unspecified", true, false, "hide", false, "Passed")},
      {"listed, hosted by the user",
       "{:session/id \"s-2\" :session/name \"Mine\" :session/host {:user/id \"u-me\" :user/display-name \"Old\"}}",
       "{:current-user-id \"u-me\" :current-session-id \"s-1\" :current-user-display-name \"Ada\"}",
       model("s-2", "Mine", "Unspecified", false, true, "delete", false, "Ada")},
      {"listed, another host given as a map",
       "{:session/id \"s-3\" :session/name \"Other\" :session/host {:user/id \"u-2\" :user/display-name \"Bo\"}}",
       "{:current-user-id \"u-me\" :current-session-id \"s-1\"}",
       model("s-3", "Other", "Unspecified", false, false, "hide", false, "Bo")},
      {"listed, another host given as an id: no subtitle",
       "{:session/id \"s-3\" :session/name \"Other\" :session/host \"u-2\"}", "{:current-user-id \"u-me\"}",
       model("s-3", "Other", "Unspecified", false, false, "hide", false, nullptr)},
      {"no id: nothing is current, hosted or removable",
       "{:session/name \"Ghost\" :session/host \"u-me\" :session/home? false :session/location \"Cave\"}", kViewer,
       model(nullptr, "Ghost", "Cave", false, false, nullptr, false, "Passed")},
      {"a host map without :user/id never matches a missing user id",
       "{:session/id \"s-4\" :session/host {:user/display-name \"Nobody\"}}", "{}",
       model("s-4", "Untitled Session", "Unspecified", false, false, "hide", false, "Nobody")},
      {"a host that is a number counts as no host", "{:session/id \"s-4\" :session/host 7}", "{:current-user-id 7}",
       model("s-4", "Untitled Session", "Unspecified", false, false, "hide", false, nullptr)},
      {"an empty name stays empty; false reads as missing",
       "{:session/id \"s-5\" :session/name \"\" :session/location \"\"}", "{}",
       model("s-5", "", "Unspecified", false, false, "hide", false, nullptr)},
      {"a name of false is Untitled; a blank location is kept",
       "{:session/id \"s-5\" :session/name false :session/location \"  \"}", "{}",
       model("s-5", "Untitled Session", "  ", false, false, "hide", false, nullptr)},
      {"home? counts only as the boolean true",
       "{:session/id \"s-6\" :session/name \"N\" :session/host \"u-me\" :session/home? \"true\"}",
       "{:current-user-id \"u-me\"}", model("s-6", "N", "Unspecified", false, true, "delete", false, nullptr)},
      {"the user's own blank name falls back to the host map's, trimmed",
       "{:session/id \"s-7\" :session/name \"N\" :session/host {:user/id \"u-me\" :user/display-name \"  Ada L.  \"}}",
       "{:current-user-id \"u-me\" :current-user-display-name \"   \" :host-display-name \"Passed\"}",
       model("s-7", "N", "Unspecified", false, true, "delete", false, "Ada L.")},
      {"then to the passed host name, trimmed",
       "{:session/id \"s-7\" :session/name \"N\" :session/host {:user/id \"u-me\" :user/display-name \" \"}}",
       "{:current-user-id \"u-me\" :host-display-name \"\\tPassed \"}",
       model("s-7", "N", "Unspecified", false, true, "delete", false, "Passed")},
      {"a non-text location becomes its text", "{:session/id \"s-8\" :session/location :castle}", "{}",
       model("s-8", "Untitled Session", ":castle", false, false, "hide", false, nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both inputs are read from EDN text, so keywords, maps and nil reach the model as real
    // values, not as strings.
    EXPECT_EQ(session_card_model(edn::read(c.session), edn::read(c.viewer)), c.expected);
  }
}

// A host's id is the :user/id of a map or the text itself. Anything else gives nil, even a vector
// holding a valid id.
TEST(SessionCardModel, HostIdAndPresentName) {
  EXPECT_EQ(host_user_id(edn::read("{:user/id \"u-1\" :user/display-name \"A\"}")), Value("u-1"));
  EXPECT_EQ(host_user_id(Value("u-2")), Value("u-2"));
  for (const char* other :
       {"{:user/display-name \"A\"}", ":ui.features.session-context/other-host", "nil", "12", "[\"u-1\"]"})
    EXPECT_EQ(host_user_id(edn::read(other)), Value()) << other;

  EXPECT_EQ(present_name(Value("  Bo \n")), Value("Bo"));
  // Blank text gives nil, not an empty string, which is what lets the subtitle move on to its next
  // fallback.
  EXPECT_EQ(present_name(Value(" \t ")), Value());
  EXPECT_EQ(present_name(Value()), Value());
  // A value that is not text is turned into its text, not dropped.
  EXPECT_EQ(present_name(Value(42)), Value("42"));
}

TEST(SessionCardModel, LocationFrameFallsBackToUnspecified) {
  const Value unspecified = session_card_location_frame(Value("Unspecified"));
  // Has to hold before the comparisons below mean anything: if the fallback were nil, other nil
  // results would equal it and pass.
  ASSERT_TRUE(unspecified.is_map());
  EXPECT_EQ(session_card_location_frame(Value()), unspecified);
  EXPECT_EQ(session_card_location_frame(Value("Qwertyuiop")), unspecified) << "no style of its own";
  // The model passes a blank location through unchanged, so the frame has to handle one itself.
  EXPECT_EQ(session_card_location_frame(Value("   ")), unspecified);
  // The counterpart to the fallbacks: a function that returned the same frame for every location
  // would pass all the checks above, but not this one.
  const Value forest = session_card_location_frame(Value("Forest"));
  EXPECT_TRUE(forest.is_map());
  EXPECT_NE(forest, unspecified);
}

}  // namespace session_card_model_test
}  // namespace zorva::ui::features::session_context
