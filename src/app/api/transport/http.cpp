#include "app/api/transport/http.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/auth/generation.h"
#include "app/api/auth/invalidation.h"
#include "app/data/action_result.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"

namespace zorva::api::transport::http {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const Value& accept_header() {
  static const Value h = Value::map({{"accept", "application/edn"}}).make_immortal();
  return h;
}

// The defaults, then the given headers over them (names compared in lower case).
Headers merge_headers(const Value& defaults, const Value& given) {
  Headers out;
  auto put = [&out](const Value& name, const Value& value) {
    std::string n = text::ascii_lower(to_text(name));
    std::string v = to_text(value);
    for (auto& [have, val] : out) {
      if (have == n) {
        val = std::move(v);
        return;
      }
    }
    out.emplace_back(std::move(n), std::move(v));
  };
  for (const MapEntry& e : defaults.entries()) put(e.key, e.val);
  if (given.is_map())
    for (const MapEntry& e : given.entries()) put(e.key, e.val);
  return out;
}

std::string url_text(const Value& url) {
  if (!url.is_string()) throw Error("The request URL is not a text.");
  return std::string(url.as_string());
}

Value with_status(Value parsed, int status) {
  if (parsed.is_nil()) return Value::map({{"http/status"_kw, status}});
  if (!parsed.is_map())
    throw Error("The response body is neither a map nor nil but a " + std::string(type_name(parsed)) + ".");
  return std::move(parsed).assoc("http/status"_kw, status);
}

}  // namespace

async::Task<std::optional<HttpResponse>> exchange_within_limit(RequestFn request_fn) {
  // The exchange and every completer of the result belong to the limit's timer and the
  // exchange's reply, never to this frame, which waits on them: when the loop goes away with the
  // request in flight (a quit), it drops the timer, the exchange is abandoned (its connection
  // closes) and the result can no longer complete, so this frame and its callers are destroyed.
  async::Future<std::optional<HttpResponse>> result;
  async::Timer limit;
  {
    std::shared_ptr<HttpExchange> exchange = request_fn();
    async::Completer<std::optional<HttpResponse>> done;
    result = done.future();
    exchange->response().then(
        [done](HttpResponse r) mutable {
          if (!done.is_completed()) done.complete(std::move(r));
        },
        [done](std::exception_ptr e) mutable {
          if (!done.is_completed()) done.complete_error(std::move(e));
        });
    limit = async::Loop::current().start_timer(kRequestTimeout, [done, exchange]() mutable {
      if (!done.is_completed()) done.complete(std::nullopt);
      exchange.reset();
    });
  }
  co_return co_await result;
}

const Value& edn_headers() {
  static const Value h =
      Value::map({{"content-type", "application/edn"}, {"accept", "application/edn"}}).make_immortal();
  return h;
}

Slot<BackendReached>& backend_reached_slot() {
  static Slot<BackendReached> slot;
  return slot;
}

namespace {

// The reply stands whatever the handler does.
void tell_backend_reached() {
  const BackendReached& reached = backend_reached_slot().get();
  if (!reached) return;
  try {
    reached();
  } catch (...) {
    async::Loop::report_failure("backend reached", std::current_exception());
  }
}

}  // namespace

Value parse_response_body(const HttpResponse& response) {
  try {
    return edn::read(response.body);
  } catch (const Error& e) {
    return action_result::failure("invalid-edn-response"_kw, e.message());
  }
}

Value reply_result(const HttpResponse& response) {
  try {
    return with_status(parse_response_body(response), response.status);
  } catch (...) {
    return action_result::failure("http-request-failed"_kw, log::describe(std::current_exception()));
  }
}

async::Task<Value> send(Value method, Value url, RequestFn request_fn) {
  const std::int64_t generation = app::auth::generation::current();
  try {
    std::optional<HttpResponse> response = co_await exchange_within_limit(std::move(request_fn));
    if (!response) {
      co_return action_result::failure_with_error(
          Value::map({{"code"_kw, "http-request-timeout"_kw}, {"method"_kw, method}, {"url"_kw, url}}));
    }
    co_await async::delay(kZeroDuration);
    tell_backend_reached();
    Value result = reply_result(*response);
    if (app::auth::invalidation::is_replacement_error(result)) {
      // The report carries the generation of the sign-in the request was made under, so that a
      // late reply to an earlier sign-in does not sign out the current one, and the words the
      // sign-in screen then shows: without them the user lands on an empty form.
      co_await app::auth::invalidation::request(
          result.assoc("auth-generation"_kw, generation)
              .assoc("message"_kw, app::auth::invalidation::replacement_message(result)));
    }
    co_return result;
  } catch (...) {
    co_return action_result::failure("http-request-failed"_kw, log::describe(std::current_exception()));
  }
}

async::Task<Value> post(Value request) {
  Value url = request.get("url"_kw);
  Value headers = request.get("headers"_kw);
  Value body = request.get("body"_kw);
  return send("post"_kw, url, [url, headers, body] {
    HttpRequest r;
    r.method = "POST";
    r.url = url_text(url);
    r.headers = merge_headers(edn_headers(), headers);
    r.body = edn::print(body.truthy() ? body : Value::map());
    return HttpExchange::start(std::move(r));
  });
}

namespace {

async::Task<Value> without_body(const char* method, Value method_kw, Value request) {
  Value url = request.get("url"_kw);
  Value headers = request.get("headers"_kw);
  return send(std::move(method_kw), url, [method, url, headers] {
    HttpRequest r;
    r.method = method;
    r.url = url_text(url);
    r.headers = merge_headers(accept_header(), headers);
    return HttpExchange::start(std::move(r));
  });
}

}  // namespace

async::Task<Value> get(Value request) { return without_body("GET", "get"_kw, std::move(request)); }

async::Task<Value> delete_fn(Value request) { return without_body("DELETE", "delete"_kw, std::move(request)); }

}  // namespace zorva::api::transport::http
