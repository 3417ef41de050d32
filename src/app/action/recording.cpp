#include "app/action/recording.h"

#include <utility>

#include "app/data/action_result.h"

namespace zorva::app::action::recording {

namespace {

Value success() { return Value::map({{Value::keyword("success"), true}}); }

class Idle final : public ListeningActions {
 public:
  async::Future<Value> stop_listening_for_control() override { return async::Future<Value>::ready(success()); }
  async::Future<Value> stop_listening() override { return async::Future<Value>::ready(success()); }
};

std::shared_ptr<ListeningActions>& slot() {
  static std::shared_ptr<ListeningActions> a = std::make_shared<Idle>();
  return a;
}

}  // namespace

std::shared_ptr<ListeningActions> install(std::shared_ptr<ListeningActions> actions) {
  if (!actions) actions = std::make_shared<Idle>();
  return std::exchange(slot(), std::move(actions));
}

ListeningActions& installed() { return *slot(); }

async::Future<Value> ListeningActions::start_listening(Value /*session_id*/) {
  return async::Future<Value>::ready(
      action_result::failure("listening-unavailable"_kw, "Listening is not available."));
}

async::Future<Value> start_listening(Value session_id) { return installed().start_listening(std::move(session_id)); }
async::Future<Value> stop_listening_for_control() { return installed().stop_listening_for_control(); }
async::Future<Value> stop_listening() { return installed().stop_listening(); }

async::Task<Value> stop_listening_for_sign_out() {
  async::Future<Value> control = stop_listening_for_control();
  co_await control;
  async::Future<Value> stop = stop_listening();
  Value result = co_await stop;
  co_return result;
}

}  // namespace zorva::app::action::recording
