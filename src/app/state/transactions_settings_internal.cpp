/*
 * Sends setting intents through a replaceable submit function and holds the one shared set of
 * appearance cells. publish_intent calls whatever function the slot holds at that moment, by
 * default a forwarder to api::client::submit_intent, and turns a failure into a log line.
 */
#include "app/state/transactions_settings_internal.h"

#include <exception>
#include <utility>

#include "app/api/client.h"
#include "core/log.h"

namespace zorva::app::state::transactions::settings_internal {

namespace {

SubmitIntent facade() {
  return [](Value intent, Value payload) -> async::Future<Value> {
    return api::client::submit_intent(std::move(intent), std::move(payload));
  };
}

SubmitIntent& submit_slot() {
  static SubmitIntent s = facade();
  return s;
}

}  // namespace

// An empty function puts the default back, so the slot stays callable. The previous function is
// returned so that a caller can reinstall it later.
SubmitIntent install_submit_intent(SubmitIntent submit) {
  if (!submit) submit = facade();
  return std::exchange(submit_slot(), std::move(submit));
}

async::Task<void> publish_intent(Value intent, Value payload) {
  try {
    // The intent is copied because the log entry below needs it. The call and the await both sit
    // in the try, so an immediate throw and a failed future end alike.
    async::Future<Value> sent = submit_slot()(intent, std::move(payload));
    co_await sent;
  } catch (...) {
    // The local state already holds the change; the backend catches up at the next publish.
    log::line("[SETTINGS] publish failed", Value::map({{Value::keyword("intent"), intent},
                                                     {Value::keyword("error"), log::describe(std::current_exception())}}));
  }
}

AppearanceCells& appearance_cells() {
  static AppearanceCells cells;
  return cells;
}

// Assigns into the same object, so references obtained from appearance_cells() stay valid.
void reset_appearance_cells() { appearance_cells() = AppearanceCells(); }

}  // namespace zorva::app::state::transactions::settings_internal
