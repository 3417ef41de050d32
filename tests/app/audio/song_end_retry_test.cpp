// The song-end retry loop on its own: attempts, waits between them, throwing attempts and the
// retry check.
#include "app/audio/song_end_retry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async.h"
#include "core/error.h"
#include "support/value_printing.h"

namespace zorva {
namespace song_end_retry_test {

namespace retry = app::audio::song_end_retry;

// One Script both drives a run and records it. The callbacks built by request_for keep a reference
// to it, so it has to outlive the loop's run; the tests read its counters once the loop is idle.
struct Script {
  std::vector<std::string> outcomes;  // per attempt: "ok", "fail" or "throw"; the last repeats
  std::vector<std::int64_t> waited{};
  int attempts = 0;
  int checks = 0;
  int allowed_checks = 1000;
};

retry::RetryRequest request_for(Script& s, std::optional<std::vector<std::int64_t>> delays = std::nullopt) {
  retry::RetryRequest r;
  r.submit = [&s] {
    // The index stops at the last entry: with {"throw", "ok"} attempts 0 and 1 read their own
    // entries and a third would read "ok" again. The list must not be empty, or size() - 1 wraps
    // around.
    const std::string& o = s.outcomes[std::min<std::size_t>(s.attempts, s.outcomes.size() - 1)];
    // Counted before the throw, so a throwing attempt counts too and the first reply carries
    // attempt 1.
    ++s.attempts;
    if (o == "throw") throw Error("socket https://h/x?token=1 closed");
    return async::Future<Value>::ready(Value::map({{"success"_kw, o == "ok"}, {"attempt"_kw, s.attempts}}));
  };
  r.retry = [&s] { return ++s.checks <= s.allowed_checks; };
  // Without a list the loop uses its own delays, which the first test spells out; an empty list
  // means no retry.
  r.delays_ms = std::move(delays);
  r.wait = [&s](std::int64_t ms) {
    s.waited.push_back(ms);
    return async::Future<void>::ready();
  };
  return r;
}

TEST(SongEndRetry, AttemptsWaitsAndTheLastReply) {
  async::ManualLoop loop;
  struct Case {
    const char* name;
    std::vector<std::string> outcomes;
    int allowed_checks;
    int attempts;
    std::vector<std::int64_t> waited;
    Value success;
  };
  // Nine failing attempts have eight waits between them. The check runs after a wait: with one
  // allowed check, attempt 1 fails, 1000 passes, the check agrees, attempt 2 fails, 2000 passes
  // and the check refuses, giving two attempts and two waits.
  const std::vector<Case> cases = {
      {"first succeeds", {"ok"}, 1000, 1, {}, true},
      {"five failures then a success",
       {"fail", "fail", "fail", "fail", "fail", "ok"},
       1000,
       6,
       {1000, 2000, 4000, 8000, 16000},
       true},
      {"always failing", {"fail"}, 1000, 9, {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}, false},
      {"the check says no after the second wait", {"fail"}, 1, 2, {1000, 2000}, false},
      {"a throwing attempt is a failure and retried", {"throw", "ok"}, 1000, 2, {1000}, true},
  };
  for (const Case& c : cases) {
    Script s{c.outcomes, {}, 0, 0, c.allowed_checks};
    const async::Future<Value> done = retry::submit(request_for(s)).future();
    loop.run_until_idle();
    ASSERT_TRUE(done.is_ready()) << c.name;
    EXPECT_EQ(s.attempts, c.attempts) << c.name;
    EXPECT_EQ(s.waited, c.waited) << c.name;
    EXPECT_EQ(done.get().get("success"_kw), c.success) << c.name;
  }
}

TEST(SongEndRetry, AThrowingLastAttemptAnswersSubmitThrewWithoutTheUrlsQuery) {
  async::ManualLoop loop;
  Script s{{"throw"}};
  const async::Future<Value> done = retry::submit(request_for(s, std::vector<std::int64_t>{})).future();
  loop.run_until_idle();
  EXPECT_EQ(s.attempts, 1);
  // Only the query is cut from the address; the text after it stays in the message.
  EXPECT_EQ(done.get(), Value::map({{"success"_kw, false},
                                    {"error"_kw, Value::map({{"code"_kw, "submit-threw"_kw},
                                                             {"message"_kw, "socket https://h/x closed"}})}}));
}

TEST(SongEndRetry, TheDefaultWaitIsAKitTimer) {
  async::ManualLoop loop;
  const async::Future<void> waited = retry::wait_ms(1500);
  loop.advance(std::chrono::milliseconds(1499));
  EXPECT_FALSE(waited.is_ready());
  loop.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(waited.is_ready());
}

}  // namespace song_end_retry_test
}  // namespace zorva
