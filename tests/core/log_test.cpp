// The log line form and the removal of URL secrets from logged texts.
#include "core/log.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/value.h"

namespace zorva::log {
namespace log_test {

TEST(Log, LineIsTheHeadThenTheMapAsEdnWithoutUrlSecrets) {
  Capture capture;
  line("[SESSION] session message failed", Value::map({{"session/id"_kw, "s-1"}, {"attempt"_kw, 2}, {"ok"_kw, false}}));
  line("Retrying speech connection.", Value::map({}));
  // The cut stops at the closing quote of the EDN string, so the map around the URL stays well
  // formed.
  line("[HTTP] request failed", Value::map({{"url"_kw, "https://h/v1/x?key=SECRET"}}));
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "[SESSION] session message failed {:session/id \"s-1\", :attempt 2, :ok false}",
                                 "Retrying speech connection. {}", "[HTTP] request failed {:url \"https://h/v1/x\"}"}));
}

TEST(Log, StripUrlSecrets) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A URL is known by its scheme and "://". Its user info is dropped, and everything from the
  // first ? or # is cut up to a space or double quote. A closing parenthesis does not end a URL,
  // so it goes with the query. An @ marks user info only before the path, and a ? outside a URL
  // stays.
  const Case cases[] = {
      {"GET https://api.example/v1/x?token=abc&b=2 failed", "GET https://api.example/v1/x failed"},
      {"wss://h:443/v1/asr/stream?access_token=t#frag", "wss://h:443/v1/asr/stream"},
      {"https://user:pw@h/p?q", "https://h/p"},
      {"https://h/path#access_token=zzz", "https://h/path"},
      {"two: http://a/?x=1 and \"https://b/c?y=2\"", "two: http://a/ and \"https://b/c\""},
      {"mail a@b.c, at 10:00 ? no url here", "mail a@b.c, at 10:00 ? no url here"},
      {"ends with a scheme ://", "ends with a scheme ://"},
      {"https://h/p?", "https://h/p"},
      {"(see https://h/p?k=v)", "(see https://h/p"},
      {"keeps @ in the path: https://h/a@b?c", "keeps @ in the path: https://h/a@b"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_url_secrets(c.in), c.out) << c.in;
}

TEST(Log, FailureCarriesWhereMessageAndDataWithoutSecrets) {
  Capture capture;
  // The secret is in both the message and the data map, because the two reach the line separately,
  // as :error and :data.
  failure("[LOOP] callback failed", "timer",
          std::make_exception_ptr(
              Error("Request to https://h/x?key=SECRET failed.", Value::map({{"url"_kw, "https://h/x?key=SECRET"}}))));
  // A thrown int has neither message nor data, so :error falls back to a fixed text and :data is
  // left out.
  failure("[LOOP] callback failed", "posted", std::make_exception_ptr(42));
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[LOOP] callback failed {:where \"timer\", :error \"Request to https://h/x failed.\", "
            ":data {:url \"https://h/x\"}}");
  EXPECT_EQ(lines[1], "[LOOP] callback failed {:where \"posted\", :error \"unknown exception\"}");
  for (const std::string& l : lines) EXPECT_EQ(l.find("SECRET"), std::string::npos);
}

TEST(Log, LinesFromManyThreadsNeverInterleave) {
  Capture capture;
  std::vector<std::thread> threads;
  const std::string text(200, 'x');
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) write("Worker step failed: " + text);
    });
  // Joining first means all 4 * 200 = 800 writes are in before lines() is read, and that text
  // outlives the threads using it.
  for (std::thread& t : threads) t.join();
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 800u);
  // The count alone could come out right with mixed lines, so each one is compared whole.
  for (const std::string& l : lines) ASSERT_EQ(l, "Worker step failed: " + text);
}

TEST(Log, CapturesNestAndTheInnermostCollects) {
  Capture outer;
  {
    // While inner lives it takes the lines in place of outer. Its end hands collecting back, and
    // outer is not given what inner took.
    Capture inner;
    write("inner");
    EXPECT_EQ(inner.lines(), std::vector<std::string>{"inner"});
  }
  write("outer");
  EXPECT_EQ(outer.lines(), std::vector<std::string>{"outer"});
}

}  // namespace log_test
}  // namespace zorva::log
