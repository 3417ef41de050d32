// Spans join_requests.cpp and live_lines.cpp.
// Join-request messages on the UI entity, and transcript mini-syncs as live lines.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/state/queries_live_transcripts.h"
#include "app/sync/join_requests.h"
#include "app/sync/live_lines.h"
#include "sync_fixture.h"

namespace zorva::app::sync::reconcile {
namespace join_requests_live_lines_test {

using testing::edn;
using testing::set_ui;
using testing::ui;
namespace queries = state::queries;

// Checks two kinds of incoming messages that end in UI state. Join requests go to attributes of
// the UI entity: the list for the current session, and the user's own pending request with its
// error message. Transcript mini-syncs go to two cells outside that entity, one for the local
// user's lines and one for those of other speakers. Which target a message reaches depends on the
// current session and user ids, so the fixtures set these first. The live-line cells outlast a
// single test and are reset before each one.
Value request(const char* id, const char* status, const char* session) {
  return Value::map({{"join-request/id"_kw, id},
                     {"join-request/status"_kw, Value::keyword(status)},
                     {"join-request/session"_kw, Value::map({{"session/id"_kw, session}})},
                     {"join-request/user"_kw, edn("{:user/id \"u2\" :user/display-name \"Bo\"}")}});
}

// The current session is "s1" throughout, so a request for "s2" stands for a session the user is
// not in.
class JoinRequests : public testing::SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    set_ui("ui/current-session-id"_kw, "s1");
  }
};

TEST_F(JoinRequests, TheCurrentSessionsListReplacesTheWholeList) {
  const Value two = Value::vector({request("j1", "pending", "s1"), request("j2", "pending", "s1")});
  // A result that is not nil means the list was taken; nil means the message was dropped.
  EXPECT_FALSE(apply_join_requests(Value::map({{"session-id"_kw, "s1"}, {"join-requests"_kw, two}})).is_nil());
  EXPECT_EQ(ui("ui/join-requests"_kw), two);
  EXPECT_TRUE(
      apply_join_requests(Value::map({{"session-id"_kw, "s2"}, {"join-requests"_kw, Value::vector()}})).is_nil());
  EXPECT_EQ(ui("ui/join-requests"_kw), two) << "another session's list is dropped";
  // The requests arrive here as a list and are stored as a vector, and "j3" replaces the two
  // earlier requests instead of joining them.
  apply_join_requests(
      Value::map({{"session-id"_kw, "s1"}, {"join-requests"_kw, Value::list({request("j3", "pending", "s1")})}}));
  EXPECT_EQ(ui("ui/join-requests"_kw), Value::vector({request("j3", "pending", "s1")}));
  apply_join_requests(Value::map({{"session-id"_kw, "s1"}}));
  EXPECT_EQ(ui("ui/join-requests"_kw), Value()) << "none retracts the attribute";
}

TEST_F(JoinRequests, TheUsersOwnRequestFollowsItsChanges) {
  struct Row {
    const char* name;
    Value stored;  // the own request before
    Value change;
    Value own_after;
    Value error_after;
  };
  // The user's own request is for "s2", as one waits to be let into a session other than the
  // current one.
  const Value mine = request("j1", "pending", "s2");
  // The stored request is matched by its id: the rejection of "j9" leaves "j1" pending and shows
  // no error. For "j1" itself, each of the three closing statuses clears the request, but only a
  // rejection sets the message. A pending request for the current session is not taken as the
  // user's own.
  const std::vector<Row> rows = {
      {"pending for another session", Value(), mine, mine, Value()},
      {"pending for the current session", Value(), request("j1", "pending", "s1"), Value(), Value()},
      {"rejected, mine", mine, request("j1", "rejected", "s2"), Value(), "The host declined your request to join."},
      {"rejected, someone else's", mine, request("j9", "rejected", "s2"), mine, Value()},
      {"approved, mine", mine, request("j1", "approved", "s2"), Value(), Value()},
      {"expired, mine", mine, request("j1", "expired", "s2"), Value(), Value()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Both attributes are reset in each pass, so no row sees the request or the error that an
    // earlier row left.
    set_ui("ui/pending-join-request"_kw, r.stored);
    set_ui("ui/api-error-message"_kw, Value());
    apply_join_request_changed(r.change);
    EXPECT_EQ(ui("ui/pending-join-request"_kw), r.own_after);
    EXPECT_EQ(ui("ui/api-error-message"_kw), r.error_after);
  }
  // The setter itself turns down a request for the current session, and nil reports that nothing
  // was stored.
  EXPECT_TRUE(set_pending_join_request(request("j5", "pending", "s1")).is_nil());
}

class LiveLines : public testing::SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    // Publishing nil restores the empty starting value. Without it, lines from an earlier test
    // would still be in the cells.
    queries::publish_live_user_transcripts(Value());
    queries::publish_remote_live_transcripts(Value());
    set_ui("ui/current-session-id"_kw, "s1");
    set_ui("ui/current-user-id"_kw, "me");
  }
  // The given fields are laid over the defaults, so a test may also override the session. A field
  // given as nil is present in the map with a nil value.
  static Value mini(std::initializer_list<std::pair<Value, Value>> fields) {
    Value m = Value::map({{"message-type"_kw, "transcript-mini-sync"_kw}, {"session-id"_kw, "s1"}});
    for (const auto& [k, v] : fields) m = std::move(m).assoc(k, v);
    return m;
  }
  static Value own_lines() { return queries::live_user_transcripts().get("lines"_kw); }
  static Value remote_lines() { return queries::remote_live_transcripts().get("lines"_kw); }
  // The time comes from the loop's clock and moves when a test advances it, so a start time can be
  // compared for equality.
  Value now() const { return Value(Instant{loop_.clock().wall_now().time_since_epoch().count()}); }
};

TEST_F(LiveLines, OwnUpdatesFromTheHostedRecognizerOnly) {
  // Own lines are taken from a hosted provider only. With no provider, or with "local" as keyword
  // or text, the update is dropped.
  for (const Value& provider : {Value(), Value("local"_kw), Value("local")}) {
    apply_transcript_mini_sync(
        mini({{"speaker-user-id"_kw, "me"}, {"segment-id"_kw, 1}, {"text"_kw, "hi"}, {"provider"_kw, provider}}));
    EXPECT_TRUE(own_lines().empty()) << to_edn(provider);
  }
  EXPECT_TRUE(remote_lines().empty()) << "the local user's echo is nobody's remote line";
  // Taken before the update so that it can be compared with the stored start time; the loop's
  // clock does not move in between.
  const Value started = now();
  apply_transcript_mini_sync(
      mini({{"speaker-user-id"_kw, "me"}, {"segment-id"_kw, 7}, {"text"_kw, "  hello "}, {"provider"_kw, "soniox"}}));
  // The numeric segment 7 becomes the text key "7", and the text is stored without its outer
  // spaces.
  EXPECT_EQ(own_lines(), Value::map({{"7", Value::map({{"server-transcript-id"_kw, Value()},
                                                       {"started-at"_kw, started},
                                                       {"text"_kw, "hello"},
                                                       {"local-final?"_kw, false},
                                                       {"server-final?"_kw, false}})}}));
  // Without this step a start time that was wrongly renewed would equal the first one and go
  // unnoticed.
  loop_.advance(std::chrono::seconds(3));
  // The same segment as text: replaced in place, first time kept; final without an id.
  apply_transcript_mini_sync(mini({{"speaker-user-id"_kw, "me"},
                                   {"segment-id"_kw, " 7 "},
                                   {"text"_kw, "hello there"},
                                   {"provider"_kw, "soniox"_kw},
                                   {"final?"_kw, false},
                                   {"event"_kw, "transcript-final"}}));
  // The segment " 7 " is trimmed to the same key, so the update lands on the existing line.
  Value line = own_lines().get("7");
  EXPECT_EQ(line.get("started-at"_kw), started);
  EXPECT_EQ(line.get("text"_kw), Value("hello there"));
  EXPECT_EQ(line.get("local-final?"_kw), Value(true)) << "the event text marks it final";
  // The server's finality needs a transcript id, which this update did not have.
  EXPECT_EQ(line.get("server-final?"_kw), Value(false));
  // A final with the id records it; a later non-final without one keeps everything.
  apply_transcript_mini_sync(mini({{"speaker-user-id"_kw, "me"},
                                   {"segment-id"_kw, 7},
                                   {"text"_kw, "hello there."},
                                   {"provider"_kw, "custom"_kw},
                                   {"final?"_kw, true},
                                   {"transcript-id"_kw, "t-9"}}));
  apply_transcript_mini_sync(mini({{"speaker-user-id"_kw, "me"},
                                   {"segment-id"_kw, 7},
                                   {"text"_kw, "late"},
                                   {"provider"_kw, "soniox"_kw},
                                   {"final?"_kw, false}}));
  line = own_lines().get("7");
  // Once set, the id and both final marks survive an update that has no id and says it is not
  // final. The text is not protected in this way and becomes "late".
  EXPECT_EQ(line.get("server-transcript-id"_kw), Value("t-9"));
  EXPECT_EQ(line.get("server-final?"_kw), Value(true));
  EXPECT_EQ(line.get("local-final?"_kw), Value(true));
  EXPECT_EQ(line.get("text"_kw), Value("late"));

  // White space only, or no segment, changes nothing; another session starts the cell afresh.
  const Value before = queries::live_user_transcripts();
  apply_transcript_mini_sync(
      mini({{"speaker-user-id"_kw, "me"}, {"segment-id"_kw, 8}, {"text"_kw, "   "}, {"provider"_kw, "soniox"_kw}}));
  apply_transcript_mini_sync(
      mini({{"speaker-user-id"_kw, "me"}, {"segment-id"_kw, ""}, {"text"_kw, "x"}, {"provider"_kw, "soniox"_kw}}));
  EXPECT_EQ(queries::live_user_transcripts(), before);
  Value elsewhere =
      mini({{"speaker-user-id"_kw, "me"}, {"segment-id"_kw, 1}, {"text"_kw, "x"}, {"provider"_kw, "soniox"_kw}});
  apply_transcript_mini_sync(elsewhere.assoc("session-id"_kw, "s9"));
  EXPECT_EQ(queries::live_user_transcripts().get("session-id"_kw), Value("s9"));
  // The line for segment 7 went with the old session; only the new segment 1 is left.
  EXPECT_EQ(own_lines().count(), 1u);
}

// Remote lines are keyed by speaker and segment, so segment 1 of "bo" and segment 1 of "cy" stay
// apart as "bo:1" and "cy:1". The number 1 and the text "1" give the same key, so the third update
// replaces the first and the count stays at two.
TEST_F(LiveLines, RemoteUpdatesOfTheCurrentSessionByOtherMembers) {
  apply_transcript_mini_sync(
      mini({{"speaker-user-id"_kw, "bo"}, {"segment-id"_kw, 1}, {"text"_kw, "one"}, {"final?"_kw, true}}));
  apply_transcript_mini_sync(mini({{"speaker-user-id"_kw, "cy"}, {"segment-id"_kw, 1}, {"text"_kw, "uno"}}));
  apply_transcript_mini_sync(
      mini({{"speaker-user-id"_kw, "bo"}, {"segment-id"_kw, "1"}, {"text"_kw, "one!"}, {"final?"_kw, false}}));
  EXPECT_EQ(remote_lines().count(), 2u);
  EXPECT_EQ(remote_lines().get("bo:1").get("text"_kw), Value("one!"));
  EXPECT_EQ(remote_lines().get("bo:1").get("final?"_kw), Value(true)) << "finality only grows";
  EXPECT_EQ(remote_lines().get("bo:1").get("segment-id"_kw), Value("1"));
  EXPECT_EQ(remote_lines().get("cy:1").get("user-id"_kw), Value("cy"));
  const Value before = queries::remote_live_transcripts();
  // A remote update from another session is ignored, whereas one of the user's own lines from
  // another session starts that cell afresh.
  apply_transcript_mini_sync(
      mini({{"speaker-user-id"_kw, "bo"}, {"segment-id"_kw, 2}, {"text"_kw, "x"}}).assoc("session-id"_kw, "s9"));
  apply_transcript_mini_sync(mini({{"segment-id"_kw, 3}, {"text"_kw, "nobody"}}));
  EXPECT_EQ(queries::remote_live_transcripts(), before) << "other sessions and speakerless updates are dropped";
  EXPECT_TRUE(own_lines().empty());
}

TEST_F(LiveLines, PublishingNothingRestoresTheInitialValueAndWatchersSeeIt) {
  int seen = 0;
  queries::live_user_transcripts_cell()->add_watch("test"_kw, [&](const Value&, const Value&, const Value& v) {
    // Only a change to the initial value is counted, so the first publish, which carries a line,
    // does not add to the count.
    if (v == queries::initial_live_line_state()) ++seen;
  });
  queries::publish_live_user_transcripts(edn("{:session-id \"s1\" :lines {\"1\" {:text \"a\"}}}"));
  // False is treated like nil and also restores the initial value.
  queries::publish_live_user_transcripts(Value(false));
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(queries::live_user_transcripts(), edn("{:session-id nil :lines {}}"));
  // The watcher refers to the local counter, and the cell outlives this test, so it must be
  // removed before the counter goes out of scope.
  queries::live_user_transcripts_cell()->remove_watch("test"_kw);
}

}  // namespace join_requests_live_lines_test
}  // namespace zorva::app::sync::reconcile
