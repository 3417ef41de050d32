// The session's history as the development backend keeps it and a member's app shows it: stored
// transcript lines carry the time they were stored, each change of mood, location or scene is a
// change event naming who made it, and the history's lines and its export show both with their
// times (the change events only while "Include Session Change Events" is on).
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/state/queries_history.h"
#include "app/state/queries_members.h"
#include "app/state/queries_session.h"
#include "app/state/queries_transcripts.h"
#include "core/edn.h"
#include "support/catalog_fixture.h"
#include "ui/views/session_history.h"

namespace zorva::app {
namespace session_history_stamps_test {

using namespace literals;
using namespace std::chrono_literals;
namespace session_sync = api::channels::session_sync;

class SessionHistoryStampsTest : public zorva::testing::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    session_sync::reset_for_testing();
    sessions().set_session_intents(true);
    backend().add_account(user_);
    id_ = sessions().host_session(user_, "Den");
    open_session_stream(user_);
    settle_session_inbox();
    ASSERT_EQ(state::queries::current_session_id(), Value(id_));
  }
  void TearDown() override {
    session_sync::disconnect_session_stream();
    session_sync::reset_for_testing();
    CatalogTest::TearDown();
  }
  devbackend::SessionServer& sessions() { return backend().sessions(); }
  void choose(const char* kind, const char* label) {
    const Value reply = sessions().answer_intent(user_, "set-context"_kw,
                                                 Value::map({{"session-id"_kw, id_}, {Value::keyword(kind), label}}));
    ASSERT_EQ(reply.get("success"_kw), Value(true)) << edn::print(reply);
  }
  // Real I/O, drawn frames (storing fetched assets waits for them) and loop time until `done`:
  // the session's changes reached the app's store.
  void until_stored(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      loop().pump_until(done, std::chrono::milliseconds(5));
      frame_drawn();
      loop().advance(1ms);
    }
    ASSERT_TRUE(done()) << edn::print(stored_transcripts()) << "\n" << edn::print(stored_events());
  }
  static Value stored_transcripts() { return state::queries::subscribe_to_active_session_transcripts()->value(); }
  static Value stored_events() { return state::queries::subscribe_to_active_session_history_events()->value(); }
  static std::string export_text(bool events, bool times) {
    return ui::views::session::session_history_text(
        stored_transcripts(), stored_events(),
        Value::map({{"include-session-events?"_kw, events}, {"include-timestamps?"_kw, times}}));
  }

  std::string id_;
};

TEST_F(SessionHistoryStampsTest, StoredLinesAndContextChangesReachTheHistoryWithTheirTimes) {
  // The backend's clock starts at 2024-01-01T00:00:00Z and moves only as the test moves it.
  loop().advance(5s);
  choose("mood", "Tense");
  loop().advance(2s);
  sessions().add_transcript(id_, user_, "We draw our swords.");
  loop().advance(3s);
  choose("location", "Forest");
  choose("location", "Forest");  // the same value again changes nothing
  until_stored([] { return stored_transcripts().count() == 1 && stored_events().count() == 2; });

  const Value events = stored_events();
  ASSERT_EQ(events.count(), 2u) << edn::print(events);
  const Value transcripts = stored_transcripts();
  ASSERT_EQ(transcripts.count(), 1u);
  EXPECT_TRUE(transcripts.nth(0).get("session-transcript/started-at"_kw).is_instant()) << edn::print(transcripts);

  EXPECT_EQ(export_text(true, true),
            "[2024-01-01 00:00:05.000Z] ada changed Mood to Tense\n"
            "[2024-01-01 00:00:07.000Z] ada: We draw our swords.\n"
            "[2024-01-01 00:00:10.000Z] ada changed Location to Forest");
  EXPECT_EQ(export_text(false, true), "[2024-01-01 00:00:07.000Z] ada: We draw our swords.")
      << "without change events only the line is left";
  EXPECT_EQ(export_text(true, false),
            "ada changed Mood to Tense\nada: We draw our swords.\nada changed Location to Forest");
}

// A change the backend's analysis makes at once from a member's words names that member.
TEST_F(SessionHistoryStampsTest, AChangeTheWordsMadeNamesTheirSpeaker) {
  sessions().set_transcript_analysis([](std::string_view) { return edn::read(R"({:mood "mood/tense"})"); });
  loop().advance(1s);
  sessions().add_transcript(id_, user_, "Things turn tense.");
  until_stored([] { return stored_transcripts().count() == 1 && stored_events().count() == 1; });
  EXPECT_EQ(export_text(true, true),
            "[2024-01-01 00:00:01.000Z] ada: Things turn tense.\n"
            "[2024-01-01 00:00:01.000Z] ada changed Mood to Tense");
}

// A renamed user: the members list and the speaker of every line show the new name, as do the
// events made after it; an event keeps the name its actor had when it was made. A member who
// chose a name for this session keeps that one.
TEST_F(SessionHistoryStampsTest, ARenameReachesTheMembersTheSpeakerAndLaterEvents) {
  const devbackend::Account bo{"bo@zorva.test", "bopass", "user-bo", false};
  backend().add_account(bo);
  sessions().place(bo, id_);
  Value bo_member;
  for (const Value& m : sessions().snapshot(id_).get("session/members"_kw).items())
    if (m.get("session-membership/user"_kw).get("user/id"_kw) == Value(bo.user_id))
      bo_member = m.get("session-membership/id"_kw);
  sessions().answer_intent(
      bo, "update-display-name"_kw,
      Value::map({{"session-id"_kw, id_}, {"member-id"_kw, bo_member}, {"member-display-name"_kw, "Bo the Bold"}}));
  loop().advance(5s);
  choose("mood", "Tense");
  loop().advance(2s);
  sessions().add_transcript(id_, user_, "We draw our swords.");
  const Value renamed =
      sessions().answer_intent(user_, "update-user-display-name"_kw, Value::map({{"user-display-name"_kw, "Ada L"}}));
  ASSERT_EQ(renamed.get("success"_kw), Value(true)) << edn::print(renamed);
  sessions().answer_intent(bo, "update-user-display-name"_kw, Value::map({{"user-display-name"_kw, "Bob"}}));
  loop().advance(3s);
  choose("location", "Forest");
  auto names = [] {
    std::set<std::string> out;
    for (const Value& m : state::queries::subscribe_to_session_members()->value().items())
      out.insert(to_text(m.get("display-name"_kw)));
    return out;
  };
  until_stored([&] {
    return stored_transcripts().count() == 1 && stored_events().count() == 2 &&
           names() == std::set<std::string>{"Ada L", "Bo the Bold"};
  });
  EXPECT_EQ(export_text(true, false),
            "ada changed Mood to Tense\nAda L: We draw our swords.\nAda L changed Location to Forest");
}

}  // namespace session_history_stamps_test
}  // namespace zorva::app
