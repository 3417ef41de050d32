// A flood of live lines on the session stream (another member's recogniser sending thousands of
// provisional updates a second): fed through the stream's own entry, as the socket would.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "app/api/auth/generation.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/state/queries_live_transcripts.h"
#include "app/sync/live_lines.h"
#include "sync_fixture.h"

namespace zorva::app::sync {
namespace live_lines_flood_test {

using namespace literals;
namespace queries = state::queries;
namespace session_sync = api::channels::session_sync;

class LiveLinesFlood : public testing::SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    session_sync::reset_for_testing();
    queries::publish_live_user_transcripts(Value());
    queries::publish_remote_live_transcripts(Value());
    testing::set_ui("ui/current-user-id"_kw, "me");
    testing::set_ui("ui/current-session-id"_kw, "s1");
  }
  void TearDown() override {
    session_sync::reset_for_testing();
    SyncTest::TearDown();
  }

  void receive(const std::string& frame) {
    const session_sync::Cells& c = session_sync::cells();
    session_sync::receive(c.connection_token, c.reconnect_generation, app::auth::generation::current(), Value(frame));
  }
  static std::string mini(int segment, const std::string& text) {
    return "{:message-type :transcript-mini-sync :session-id \"s1\" :speaker-user-id \"user-2\" :provider :soniox"
           " :segment-id " +
           std::to_string(segment) + " :text \"" + text + "\" :final? false}";
  }
  // A sync of "s1" whose stored transcripts are `transcripts` (EDN maps, spoken by user-2).
  static std::string session_frame(int version, const std::string& transcripts) {
    return "{:stage :session-sync :session-id \"s1\" :session-snapshot {:session/id \"s1\" :session/version " +
           std::to_string(version) +
           " :session/members [{:session-membership/id \"m2\" :session-membership/status :present"
           " :session-membership/user {:user/id \"user-2\"}}]"
           " :session/transcripts [" +
           transcripts + "]}}";
  }
  static Value remote_lines() { return queries::remote_live_transcripts().get("lines"_kw); }

  // CPU time of this thread, which the loop runs on: what the messages cost, whatever else the
  // machine does meanwhile.
  static std::chrono::nanoseconds thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
  // Feeds `n` new segments from `first` on and returns the CPU time the loop spent on them.
  std::chrono::nanoseconds feed(int first, int n) {
    const auto start = thread_cpu();
    for (int i = first; i < first + n; ++i) {
      receive(mini(i, "line " + std::to_string(i)));
      loop_.run_until_idle();
    }
    return thread_cpu() - start;
  }
};

// 147 500 live lines in 30 s once held a core for good: each message copied every line kept so far,
// and lines were never let go. The work per message must not grow with the messages before it.
TEST_F(LiveLinesFlood, TheWorkPerMessageStaysFlatAndTheLinesBounded) {
  constexpr int kBatch = 500;
  int next = 0;
  (void)feed(next, kBatch);  // warm up
  next += kBatch;
  auto early = std::chrono::nanoseconds::max();
  for (int i = 0; i < 3; ++i, next += kBatch) early = std::min(early, feed(next, kBatch));
  (void)feed(next, 15000);
  next += 15000;
  auto late = std::chrono::nanoseconds::max();
  for (int i = 0; i < 3; ++i, next += kBatch) late = std::min(late, feed(next, kBatch));
  EXPECT_LT(late, early * 4) << "early " << early.count() / kBatch << " ns, late " << late.count() / kBatch
                             << " ns a message";
  EXPECT_LE(remote_lines().count(), reconcile::kMaxLiveLines);
  // The newest lines are the ones kept.
  EXPECT_TRUE(remote_lines().contains(Value("user-2:" + std::to_string(next - 1))));
  EXPECT_FALSE(remote_lines().contains(Value("user-2:0")));
}

// Lines a stored transcript has replaced were kept for ever, hidden by the overlay. They go once
// the sync that stores them has been applied; the others stay.
TEST_F(LiveLinesFlood, LinesTheStoredTranscriptsReplaceArePruned) {
  receive(mini(1, "The door creaks"));
  receive(mini(2, "Someone is"));
  loop_.run_until_idle();
  ASSERT_EQ(remote_lines().count(), 2u);
  receive(session_frame(2,
                        "{:session-transcript/id \"t1\" :session-transcript/text \"The door creaks open.\""
                        " :session-transcript/final? true :session-transcript/speaker-member"
                        " {:session-membership/id \"m2\"}}"));
  loop_.run_until_idle();
  EXPECT_EQ(remote_lines().count(), 1u) << to_edn(remote_lines());
  EXPECT_TRUE(remote_lines().contains(Value("user-2:2")));
}

}  // namespace live_lines_flood_test
}  // namespace zorva::app::sync
