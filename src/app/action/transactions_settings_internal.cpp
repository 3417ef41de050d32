/*
 * Sends appearance intents to the backend without letting a failure reach the caller, and keeps
 * the cells that remember what was already applied or uploaded. Both the slot and the cells are
 * function-local statics, created at first use.
 */
#include "app/action/transactions_settings_internal.h"

#include <exception>
#include <utility>

#include "app/api/client.h"
#include "core/log.h"

namespace zorva::app::state::transactions::settings_internal {

Slot<SubmitIntent>& submit_intent_slot() {
  static Slot<SubmitIntent> slot([](Value intent, Value payload) -> async::Future<Value> {
    return api::client::submit_intent(std::move(intent), std::move(payload));
  });
  return slot;
}

async::Task<void> publish_intent(Value intent, Value payload) {
  try {
    // The intent is copied because the log line below needs it, while the payload can be moved.
    // The call stands inside the try so that an error raised before a future exists is caught as
    // well.
    async::Future<Value> sent = submit_intent_slot().get()(intent, std::move(payload));
    co_await sent;
  } catch (...) {
    // The local state already holds the change; the backend catches up at the next publish.
    log::line("[SETTINGS] publish failed",
              Value::map({{Value::keyword("intent"), intent},
                          {Value::keyword("error"), log::describe(std::current_exception())}}));
  }
}

AppearanceCells& appearance_cells() {
  static AppearanceCells cells;
  return cells;
}

void reset_appearance_cells() { appearance_cells() = AppearanceCells(); }

}  // namespace zorva::app::state::transactions::settings_internal
