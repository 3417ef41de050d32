#include "app/api/auth/invalidation.h"

#include <utility>
#include <vector>

#include "app/api/auth/generation.h"
#include "app/api/auth/invalidation_internal.h"
#include "app/data/action_result.h"
#include "core/slot.h"
#include "core/text.h"

namespace zorva::app::auth::invalidation {

namespace {

// Installed by register_handler(), which also replays the queue.
Slot<Handler>& handler_slot() {
  static Slot<Handler> slot;
  return slot;
}

std::vector<Value> pending_reasons;

}  // namespace

bool is_replacement_error(const Value& m) {
  Value code = m.get("error"_kw).get("code"_kw);
  if (!code.truthy()) code = m.get("message-type"_kw);
  return code == "auth-session-replaced"_kw || code == "auth-session-invalid"_kw || code == "auth-session-expired"_kw;
}

Value replacement_message(const Value& report) {
  for (const Value& text : {report.get("error"_kw).get("message"_kw), report.get("message"_kw)})
    if (text.is_string() && !text::trim(text.as_string()).empty()) return text;
  return Value(kReplacedMessage);
}

async::Task<Value> request(Value reason) {
  const Value generation = reason.get("auth-generation"_kw);
  if (!generation.is_nil() && !generation::is_current(generation))
    co_return action_result::success(Value::map({{"stale?"_kw, true}}));
  if (handler_slot().get()) {
    // Copied: the handler may be replaced while this call waits.
    Handler h = handler_slot().get();
    co_return co_await h(std::move(reason));
  }
  pending_reasons.push_back(std::move(reason));
  co_return action_result::success(Value::map({{"queued?"_kw, true}}));
}

bool register_handler(Handler h) {
  handler_slot().install(std::move(h));
  std::vector<Value> replay = std::exchange(pending_reasons, {});
  for (Value& reason : replay) {
    // Not awaited: an asynchronous failure reaches the loop boundary when its future is dropped;
    // a synchronous one must not stop the replay of the others.
    try {
      Handler call = handler_slot().get();
      call(std::move(reason));
    } catch (...) {
      async::Loop::report_failure("auth invalidation replay", std::current_exception());
    }
  }
  return true;
}

void reset_for_testing() {
  handler_slot().reset();
  pending_reasons.clear();
}

}  // namespace zorva::app::auth::invalidation
