// The development backend's answers to the context intents: choices stored as context value ids,
// a scene chosen by id, by name or cleared, who may change the context, and a proposed batch
// accepted in part or rejected as a whole, each change raising the version by one; a scene change
// is named in the history by the scene's name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/edn.h"
#include "den_session_fixture.h"
#include "support/value_printing.h"
#include "ui/views/session_history.h"

namespace zorva::app {
namespace context_intents_test {

using namespace literals;

// The tests share one hosted session, id_, which starts at mood/calm and location/tavern with no
// scene. In it user_ may change the context from the start, while bo_ may not until granted
// control.
class ContextIntentsTest : public zorva::testing::DenSessionTest {
 protected:
  // Cuts the snapshot down to the context and its pending batch under short keys, so that a test
  // can compare the whole of it with one EDN map. It takes a new snapshot on every call, so call
  // it again after a change.
  Value context() {
    const Value s = sessions().snapshot(id_);
    return Value::map({{"mood"_kw, s.get("session-context/mood"_kw)},
                       {"location"_kw, s.get("session-context/location"_kw)},
                       {"scene"_kw, s.get("session-context/scene"_kw)},
                       {"pending"_kw, s.get("session/pending-context-changes"_kw)}});
  }
};

// The rows run in order on one session, so each expects what the rows before it left. The label
// "Old Crypt" is stored as location/old-crypt: lower case, a hyphen for the space, its kind in
// front. The scene name "Night Market" likewise gives scene/night-market, while a :scene-id is
// stored as sent.
TEST_F(ContextIntentsTest, ChoicesAreStoredAsContextValueIds) {
  struct Case {
    const char* what;
    const char* payload;
    const char* expected;  // mood, location, scene afterwards
  };
  const std::vector<Case> cases = {
      {"a mood", "{:mood \"Fighting\"}", "[\"mood/fighting\" \"location/tavern\" nil]"},
      {"a location", "{:location \"Old Crypt\"}", "[\"mood/fighting\" \"location/old-crypt\" nil]"},
      {"a scene by id", "{:scene-id \"scene-7\"}", "[\"mood/fighting\" \"location/old-crypt\" \"scene-7\"]"},
      {"a scene by name", "{:scene \"Night Market\"}",
       "[\"mood/fighting\" \"location/old-crypt\" \"scene/night-market\"]"},
      {"no scene", "{:scene nil}", "[\"mood/fighting\" \"location/old-crypt\" nil]"},
      {"an empty label changes nothing", "{:mood \"\"}", "[\"mood/fighting\" \"location/old-crypt\" nil]"},
  };
  // Read once and raised by one per row, so the six rows must end exactly six versions on. The
  // empty-label row counts too: it leaves the context alone but still raises the version.
  std::int64_t version = sessions().version(id_);
  for (const Case& c : cases) {
    const Value reply = ask(user_, "set-context", c.payload);
    // A refusal ends the test here, since the later rows build on this row's result.
    ASSERT_TRUE(reply.get("success"_kw).truthy()) << c.what;
    EXPECT_EQ(sessions().version(id_), ++version) << c.what;
    EXPECT_EQ(reply.get("session-snapshot"_kw), sessions().snapshot(id_)) << c.what;
    const Value ctx = context();
    EXPECT_EQ(Value::vector({ctx.get("mood"_kw), ctx.get("location"_kw), ctx.get("scene"_kw)}), edn::read(c.expected))
        << c.what;
  }
}

TEST_F(ContextIntentsTest, OnlyTheHostAndMembersWithControlChangeTheContext) {
  const std::int64_t version = sessions().version(id_);
  EXPECT_EQ(code_of(ask(bo_, "set-context", "{:mood \"Action\"}")), "forbidden"_kw);
  // The proposal goes straight to the sessions, not through bo_. With a batch waiting, the two
  // refusals below can come only from the missing control, not from there being nothing to answer.
  sessions().propose_context_changes(id_, edn::read("{:mood \"mood/action\"}"));
  EXPECT_EQ(code_of(ask(bo_, "accept-pending-context-changes", "{:accept [:mood]}")), "forbidden"_kw);
  EXPECT_EQ(code_of(ask(bo_, "reject-pending-context-changes", "{}")), "forbidden"_kw);
  // Three refused intents add nothing and the proposal adds one, so a refusal that still touched
  // the session would show here.
  EXPECT_EQ(sessions().version(id_), version + 1) << "only the proposal changed the session";

  // The grant names its target by membership id, not by user id, so bo_'s membership is looked up
  // in the snapshot first.
  Value members = sessions().snapshot(id_).get("session/members"_kw);
  std::string bo_member;
  for (const Value& m : members.items())
    if (m.get("session-membership/user"_kw).get("user/id"_kw) == Value(bo_.user_id))
      bo_member = std::string(m.get("session-membership/id"_kw).as_string());
  ASSERT_TRUE(sessions()
                  .answer_intent(user_, "grant-collaborative-control"_kw,
                                 Value::map({{"session-id"_kw, id_}, {"target-member-id"_kw, bo_member}}))
                  .get("success"_kw)
                  .truthy());
  // The same payload that was refused above now succeeds, so the grant alone makes the difference.
  EXPECT_TRUE(ask(bo_, "set-context", "{:mood \"Action\"}").get("success"_kw).truthy());
  EXPECT_EQ(context().get("mood"_kw), Value("mood/action"));
}

// The session's settings follow the same rule as its context: the host and members with control.
TEST_F(ContextIntentsTest, OnlyTheHostAndMembersWithControlChangeTheSettings) {
  std::string bo_member;
  for (const Value& m : sessions().snapshot(id_).get("session/members"_kw).items())
    if (m.get("session-membership/user"_kw).get("user/id"_kw) == Value(bo_.user_id))
      bo_member = std::string(m.get("session-membership/id"_kw).as_string());
  // The intent's key has no namespace; the session keeps the value under session-settings/, which
  // is the key read back below.
  const char* const prompt = "{:prompt-location-changes? true}";
  const Value setting = "session-settings/prompt-location-changes?"_kw;
  const Value refused = ask(bo_, "update-session-settings", prompt);
  EXPECT_EQ(code_of(refused), "forbidden"_kw);
  EXPECT_TRUE(refused.get("error"_kw).get("message"_kw).is_string());
  // Nil, not false: this setting is absent until an accepted intent writes it, so the refused one
  // left no trace.
  EXPECT_EQ(sessions().snapshot(id_).get(setting), Value());

  const Value target = Value::map({{"session-id"_kw, id_}, {"target-member-id"_kw, bo_member}});
  // The grant's own reply is not checked; the accepted change that follows depends on it.
  sessions().answer_intent(user_, "grant-collaborative-control"_kw, target);
  const Value granted = ask(bo_, "update-session-settings", prompt);
  ASSERT_TRUE(granted.get("success"_kw).truthy()) << edn::print(granted);
  EXPECT_EQ(granted.get("session-snapshot"_kw).get(setting), Value(true));

  sessions().answer_intent(user_, "revoke-collaborative-control"_kw, target);
  // Asks for false while the stored value is true, because a repeated true would look the same
  // whether it was refused or applied.
  EXPECT_EQ(code_of(ask(bo_, "update-session-settings", "{:prompt-location-changes? false}")), "forbidden"_kw);
  EXPECT_EQ(sessions().snapshot(id_).get(setting), Value(true));
  EXPECT_TRUE(ask(user_, "update-session-settings", "{:prompt-location-changes? false}").get("success"_kw).truthy());
}

TEST_F(ContextIntentsTest, AProposedBatchIsAcceptedInPartOrRejectedWhole) {
  const std::string first = sessions().propose_context_changes(
      id_, edn::read("{:mood \"mood/ominous\" :location \"location/crypt\" :scene \"scene-9\"}"));
  // Compares the whole batch, so it must hold its id and the three proposed values and nothing
  // else.
  EXPECT_EQ(context().get("pending"_kw), Value::map({{"session-context-pending-changes/id"_kw, first},
                                                     {"session-context-pending-changes/mood"_kw, "mood/ominous"},
                                                     {"session-context-pending-changes/location"_kw, "location/crypt"},
                                                     {"session-context-pending-changes/scene"_kw, "scene-9"}}));
  // Taken after the proposal, so that the step checked below is the acceptance alone: two values
  // accepted together raise the version once.
  const std::int64_t version = sessions().version(id_);
  ASSERT_TRUE(ask(user_, "accept-pending-context-changes", "{:accept [:mood :scene]}").get("success"_kw).truthy());
  EXPECT_EQ(sessions().version(id_), version + 1);
  // The location left out of :accept is dropped, not kept waiting: it stays location/tavern and
  // the batch is gone. That is why accepting :location afterwards finds nothing pending.
  EXPECT_EQ(context(),
            edn::read("{:mood \"mood/ominous\" :location \"location/tavern\" :scene \"scene-9\" :pending nil}"));
  EXPECT_EQ(code_of(ask(user_, "accept-pending-context-changes", "{:accept [:location]}")),
            "no-pending-context-changes"_kw);
  EXPECT_EQ(code_of(ask(user_, "reject-pending-context-changes", "{}")), "no-pending-context-changes"_kw);

  const std::string second = sessions().propose_context_changes(id_, edn::read("{:location \"location/inn\"}"));
  EXPECT_NE(second, first) << "each batch is new";
  ASSERT_TRUE(ask(user_, "reject-pending-context-changes", "{}").get("success"_kw).truthy());
  // The same context as before the second batch: rejecting it discards location/inn and clears the
  // pending entry.
  EXPECT_EQ(context(),
            edn::read("{:mood \"mood/ominous\" :location \"location/tavern\" :scene \"scene-9\" :pending nil}"));
}

// A scene change once named the scene by its id in the history ("ada changed Scene to af79…"):
// the event's label is the scene's name, and a scene no catalog knows has none, which the history
// shows as "Unknown".
TEST_F(ContextIntentsTest, ASceneChangeIsNamedInTheHistoryByItsSceneNotItsId) {
  // Gives user_ a scene of their own, so that the first row's name can be found only among that
  // user's scenes.
  backend().catalog().set_user_scenes(
      user_, edn::read(R"([{:scene/id "af792330-aecd-4b1e-9c3f-0a1b2c3d4e5f" :scene/name "Heist Night"}])"));
  struct Case {
    const char* payload;
    const char* shown;
  };
  // The rows name a scene by the user's own id, by a preset's id, by name, and by an id without a
  // known scene. The last is still accepted, so an unknown id affects the label and not the
  // success of the intent.
  const std::vector<Case> cases = {
      {"{:scene-id \"af792330-aecd-4b1e-9c3f-0a1b2c3d4e5f\"}", " changed Scene to Heist Night"},
      {"{:scene-id \"preset-city-market\"}", " changed Scene to City Market"},
      {"{:scene \"Forest Path\"}", " changed Scene to Forest Path"},
      {"{:scene-id \"scene-nobody-knows\"}", " changed Scene to Unknown"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ask(user_, "set-context", c.payload).get("success"_kw).truthy()) << c.payload;
    // The newest event is at the back of the list, so this is the one the intent just caused.
    const Value event = sessions().snapshot(id_).get("session/history-events"_kw).items().back();
    EXPECT_EQ(event.get("session-history-event/type"_kw), "scene-changed"_kw);
    const std::string text = ui::views::session::session_history_event_text(event);
    // Only the ending is compared, because the text begins with who made the change.
    EXPECT_TRUE(text.ends_with(c.shown)) << c.payload << ": " << text;
  }
}

// With the intents off the answer is plain nil, not an error map with a code, and the context
// keeps its starting mood.
TEST_F(ContextIntentsTest, OffWithTheSessionIntents) {
  sessions().set_session_intents(false);
  EXPECT_EQ(ask(user_, "set-context", "{:mood \"Action\"}"), Value());
  EXPECT_EQ(context().get("mood"_kw), Value("mood/calm"));
}

}  // namespace context_intents_test
}  // namespace zorva::app
