// The backend client's HTTP transport: every backend call over HTTP goes through post(), get()
// or delete_fn(). Bodies travel as EDN text both ways. Loop thread only; the current loop must be
// a QtLoop.
//
// Whatever happens, an operation completes with an action result map and never fails:
//   reply with an EDN map body       → that map plus :http/status
//   reply with the EDN body nil      → {:http/status <code>}
//   reply whose body is not EDN      → {:success false :error {:code :invalid-edn-response
//                                        :message <read error>} :http/status <code>}
//   no complete reply within 15 s    → {:success false :error {:code :http-request-timeout
//                                        :method <:post|:get|:delete> :url <url>}}
//   anything else (refused, malformed URL, a body that is EDN but neither a map nor nil, a
//   failure while reporting an invalidation)
//                                    → {:success false :error {:code :http-request-failed
//                                        :message <text>}}
// The status is not examined; nothing retries; nothing is logged.
//
// A reply that reports a replaced, invalid or expired auth session is handed to the invalidation
// queue, and the caller sees the reply only after that request has completed. The report carries
// the auth generation captured when the request started, so a reply that belongs to an earlier
// sign-in signs nobody out.
//
// Every reply that arrives, whatever its status or body, first tells the backend-reached handler:
// the backend answers, so what says it cannot be reached is over.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async_clock.h"
#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"
#include "net/http_exchange.h"

namespace zorva::api::transport::http {

using net::HttpExchange;
using net::HttpRequest;
using net::HttpResponse;

// {"content-type" "application/edn", "accept" "application/edn"}
const Value& edn_headers();
// The limit on the whole exchange: connecting, sending, and receiving the status and the body.
inline constexpr async::Duration kRequestTimeout = std::chrono::seconds(15);
// The wait that gives the event loop one turn once a reply has arrived.
inline constexpr async::Duration kZeroDuration{0};

// Called once for each reply of the backend, before the reply is read; empty by default. The
// session lifecycle installs it at start.
using BackendReached = std::function<void()>;
Slot<BackendReached>& backend_reached_slot();

// Starts the request on the HTTP client; may throw (a URL that does not parse, for one).
using RequestFn = std::function<std::unique_ptr<HttpExchange>()>;

// {:url :body :headers}: POST with edn_headers() merged under the given headers (given ones win,
// names compared in lower case) and the EDN text of :body ({} when nil or false) as UTF-8.
async::Task<Value> post(Value request);
// {:url :headers}: GET without a body, with "accept" "application/edn" under the given headers.
async::Task<Value> get(Value request);
// {:url :headers}: DELETE without a body, with the headers of get().
async::Task<Value> delete_fn(Value request);

// Starts `request_fn` and waits for its reply under kRequestTimeout: nullopt when the limit
// passed first (the exchange is then abandoned, so its late reply is never seen). A failure of the
// exchange fails the task.
async::Task<std::optional<HttpResponse>> exchange_within_limit(RequestFn request_fn);

// The common core: starts `request_fn`, waits for the reply under the limit, then parses it,
// adds the status and reports an invalidation (see the top of this file).
async::Task<Value> send(Value method, Value url, RequestFn request_fn);

// A finished exchange as the operation's result: the body's map (or nothing) with :http/status, or
// the :invalid-edn-response or :http-request-failed result described at the top of this file.
// Never throws.
Value reply_result(const HttpResponse& response);

// The body read as one EDN value; the :invalid-edn-response result (without :http/status) when
// it is not valid UTF-8, not EDN, or empty.
Value parse_response_body(const HttpResponse& response);

}  // namespace zorva::api::transport::http
