#include "app/action/recording.h"

#include <utility>

#include "app/data/action_result.h"

namespace zorva::app::action::recording {

namespace {

class Idle final : public ListeningActions {
 public:
  async::Future<Value> stop_listening_for_control() override {
    return async::Future<Value>::ready(action_result::success());
  }
  async::Future<Value> stop_listening() override { return async::Future<Value>::ready(action_result::success()); }
};

}  // namespace

Slot<std::shared_ptr<ListeningActions>>& listening_actions_slot() {
  static Slot<std::shared_ptr<ListeningActions>> slot(std::make_shared<Idle>());
  return slot;
}

ListeningActions& installed() { return *listening_actions_slot().get(); }

namespace {

async::Future<Value> unavailable() {
  return async::Future<Value>::ready(action_result::failure("listening-unavailable"_kw, "Listening is not available."));
}

}  // namespace

async::Future<Value> ListeningActions::start_listening(Value /*session_id*/) { return unavailable(); }
async::Future<Value> ListeningActions::toggle_listening() { return unavailable(); }
async::Future<Value> ListeningActions::respond_to_input_endpoint_loss(std::int64_t /*generation*/, bool /*accept*/) {
  return unavailable();
}

async::Future<Value> toggle_listening() { return installed().toggle_listening(); }
async::Future<Value> respond_to_input_endpoint_loss(std::int64_t generation, bool accept) {
  return installed().respond_to_input_endpoint_loss(generation, accept);
}

bool is_microphone_permission_required(const Value& error_text, const Value& readiness) {
  return error_text.is_string() && error_text.as_string() == kMicrophonePermissionMessage && readiness != "active"_kw;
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
