// One HTTP request over a connection of its own: the one HTTP client of the product, under the
// backend transport, the image loader, the audio cache and model downloads alike. Loop thread
// only; the current loop must be a QtLoop.
//
// Built on libcurl's multi interface driven by the loop (socket notifiers and a driver timer,
// each delivered as a loop callback), because QtNetwork sends a request a second time when the
// connection closes before the reply starts, and the backend client must never resend.
//
// Invariants:
// (1) Each exchange has its own connection, opened for it and closed when it ends or is
//     abandoned; nothing is shared or reused between exchanges, and nothing is ever resent.
// (2) Redirects are not followed: a 3xx reply is a reply like any other (its Location is among
//     the response's headers).
// (3) The exchange has no time limit of its own (the caller's kit timer is the limit); curl's
//     internal deadlines run on the real clock, and the driver timer only tells it when to look.
// (4) An HTTP error status is not a failure: any complete reply completes the future.
// (5) A buffered exchange keeps the body, up to kMaxBodyBytes. A streamed exchange keeps nothing:
//     it hands the status, then each chunk of the body in order, to its sink, on the loop thread
//     (inside the exchange's loop callback); no cap applies, the sink decides when to stop. No
//     sink call is made once the exchange has been abandoned.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async_future.h"

namespace zorva::net {

struct HttpRequest {
  std::string method;  // "GET", "HEAD", "POST" or "DELETE"
  std::string url;     // absolute http:// or https:// URL
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as is, for POST
};

struct HttpResponse {
  int status = 0;
  std::string body;  // empty for a streamed exchange
  // The final head's header fields in order, names in lower case, values without surrounding
  // blanks.
  std::vector<std::pair<std::string, std::string>> headers;
  // The first field named `name` (any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

// Where a streamed exchange puts its reply. Both calls run on the loop thread, must not destroy
// the exchange themselves, and end the transfer by returning false (the exchange then completes
// with the status, as if the body had ended there).
struct HttpBodySink {
  // Once, when the final head is complete, before any chunk.
  std::function<bool(int status)> on_status;
  // The same moment with the whole head (status and header fields, no body), for a sink that
  // needs a header such as Content-Length before the body arrives. When set, on_status is not
  // called.
  std::function<bool(const HttpResponse& head)> on_head;
  // Each chunk of the body, in order.
  std::function<bool(std::string_view chunk)> on_chunk;
};

// Why an exchange ended without a complete reply (refused connection, malformed URL, broken
// connection, an oversized body). The message never holds the URL.
class HttpExchangeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpExchange {
 public:
  // A reply body longer than this ends the exchange with an error.
  static constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

  // Starts the request. Throws HttpExchangeError at once for a URL that does not parse or whose
  // scheme is not http or https.
  static std::unique_ptr<HttpExchange> start(HttpRequest request);
  // As start(), with the reply's body handed to `sink` chunk by chunk instead of kept.
  static std::unique_ptr<HttpExchange> start_streamed(HttpRequest request, HttpBodySink sink);

  // Abandons an exchange still running: the transfer stops, its connection closes, its sink is
  // not called again, and its future never completes.
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // Completes with the reply (a streamed one: its status, once the body ended or the sink
  // stopped it), or fails with HttpExchangeError.
  async::Future<HttpResponse> response() const;

  struct State;

 private:
  explicit HttpExchange(std::shared_ptr<State> state);
  static std::unique_ptr<HttpExchange> start_with(HttpRequest request, std::optional<HttpBodySink> sink);
  std::shared_ptr<State> state_;
};

}  // namespace zorva::net
