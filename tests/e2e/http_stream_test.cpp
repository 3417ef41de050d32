// Streamed replies of the HTTP exchange against the development backend: the status first, the
// body chunk by chunk in order, and the sink's say over when the transfer ends.
#include <gtest/gtest.h>

#include <QString>
#include <stdexcept>

#include "net/http_exchange.h"
#include "support/dev_backend_fixture.h"

namespace zorva::net {
namespace http_stream_test {

using devbackend::Reply;

// Checks how a streamed exchange hands a reply to its sink: first the status, then the body in
// chunks, with either callback able to end the transfer by returning false. start() builds a sink
// that notes what it receives in a Seen, which has to outlive the exchange because the callbacks
// hold a reference to it. The tests script a reply on the backend, run the exchange to its end and
// compare Seen with the response.
class HttpStreamTest : public testing::DevBackendTest {
 protected:
  struct Seen {
    std::vector<int> statuses;
    std::string body;
    int chunks = 0;
    bool chunk_before_status = false;
  };

  // Starts a streamed GET of `path`; `stop_after` ends the transfer after that many chunks.
  std::unique_ptr<HttpExchange> start(const std::string& path, Seen& seen, bool accept_status = true,
                                      int stop_after = -1) {
    HttpBodySink sink;
    sink.on_status = [&seen, accept_status](int status) {
      seen.statuses.push_back(status);
      return accept_status;
    };
    sink.on_chunk = [&seen, stop_after](std::string_view chunk) {
      // Noted at the moment a chunk arrives, since a late status would hide the wrong order from a
      // check made at the end.
      if (seen.statuses.empty()) seen.chunk_before_status = true;
      seen.body.append(chunk);
      // The count is raised before the comparison, so a stop_after of 1 ends the transfer at the
      // first chunk, while -1 matches no count.
      return ++seen.chunks != stop_after;
    };
    HttpRequest r;
    r.method = "GET";
    r.url = url(path);
    return HttpExchange::start_streamed(std::move(r), std::move(sink));
  }

  static std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // The product alone repeats every 256 bytes; the shifted index breaks that up, so swapped or
    // lost blocks show. Byte 0 is 0, while byte 512 has a product whose low byte is 0 and becomes
    // 1.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return s;
  }
};

TEST_F(HttpStreamTest, TheStatusComesFirstThenEveryChunkInOrder) {
  // Larger than the cap on buffered replies would matter for, and than one chunk.
  const std::string body = pattern(3 * 1024 * 1024 + 17);
  backend().set_reply("/blob", Reply::raw(body, 200, "application/octet-stream"));
  Seen seen;
  const std::unique_ptr<HttpExchange> x = start("/blob", seen);
  const HttpResponse r = await<HttpResponse>(x->response());
  EXPECT_EQ(r.status, 200);
  // A streamed body goes to the sink and is not collected in the response as well.
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(seen.statuses, std::vector<int>{200});
  EXPECT_FALSE(seen.chunk_before_status);
  EXPECT_GT(seen.chunks, 1);
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(seen.body == body) << "the chunks do not add up to the body";
}

TEST_F(HttpStreamTest, TheSinkEndsTheTransferAndTheExchangeCompletesWithTheStatus) {
  backend().set_reply("/missing", Reply::raw("not here", 404, "text/plain"));
  Seen refused;
  const std::unique_ptr<HttpExchange> a = start("/missing", refused, false);
  EXPECT_EQ(await<HttpResponse>(a->response()).status, 404);
  EXPECT_EQ(refused.statuses, std::vector<int>{404});
  EXPECT_EQ(refused.chunks, 0);

  // A body that never ends: only the sink's stop lets the exchange complete.
  backend().set_reply("/endless", Reply::raw(pattern(8 << 20), 200, "application/octet-stream").stalled_after(4 << 20));
  Seen stopped;
  // The backend stalls after 4 of the 8 MiB, so waiting for the full body would not finish.
  // Returning false at the first chunk has to complete the exchange as a normal 200.
  const std::unique_ptr<HttpExchange> b = start("/endless", stopped, true, 1);
  EXPECT_EQ(await<HttpResponse>(b->response()).status, 200);
  EXPECT_EQ(stopped.chunks, 1);
}

TEST_F(HttpStreamTest, TheReplyCarriesItsHeadersAlsoWhenTheSinkStopsAtTheStatus) {
  Reply moved = Reply::raw("", 302, "text/plain");
  moved.headers = {{"Location", "/elsewhere?x=1"}, {"X-Extra", "  padded value  "}};
  backend().set_reply("/moved", moved);
  Seen seen;
  const std::unique_ptr<HttpExchange> streamed = start("/moved", seen, false);
  const HttpResponse s = await<HttpResponse>(streamed->response());
  // The redirect itself is the result: it is not followed, so the caller sees the 302 and its
  // Location.
  EXPECT_EQ(s.status, 302);
  EXPECT_EQ(s.header("location"), "/elsewhere?x=1");
  EXPECT_EQ(s.header("X-EXTRA"), "padded value");
  EXPECT_EQ(s.header("x-missing"), std::nullopt);

  HttpRequest r;
  r.method = "GET";
  r.url = url("/moved");
  const std::unique_ptr<HttpExchange> buffered = HttpExchange::start(std::move(r));
  const HttpResponse b = await<HttpResponse>(buffered->response());
  EXPECT_EQ(b.header("Location"), "/elsewhere?x=1");
  // Names are stored in lower case, whatever case the backend sent them in.
  for (const auto& [name, value] : b.headers) EXPECT_EQ(name, QString::fromStdString(name).toLower().toStdString());
}

TEST_F(HttpStreamTest, ASinkThatThrowsFailsTheExchangeWithItsError) {
  backend().set_reply("/blob", Reply::raw(pattern(100000), 200, "application/octet-stream"));
  HttpBodySink sink;
  int calls = 0;
  sink.on_chunk = [&calls](std::string_view) -> bool {
    ++calls;
    throw std::runtime_error("No space left on device");
  };
  HttpRequest r;
  r.method = "GET";
  r.url = url("/blob");
  const std::unique_ptr<HttpExchange> x = HttpExchange::start_streamed(std::move(r), std::move(sink));
  const async::Future<HttpResponse> f = x->response();
  // The future is pumped until ready and read by hand below, so the sink's own exception can be
  // caught and its text compared.
  pump_until([&] { return f.is_ready(); });
  // After the throw the sink is not called again.
  EXPECT_EQ(calls, 1);
  try {
    f.get();
    ADD_FAILURE() << "the exchange succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No space left on device");
  }
}

}  // namespace http_stream_test
}  // namespace zorva::net
