#include "app/action/recording.h"

#include <utility>

namespace zorva::app::action::recording {

namespace {

Value success() { return Value::map({{Value::keyword("success"), true}}); }

class Idle final : public ListeningActions {
 public:
  async::Future<Value> stop_listening_for_control() override { return async::Future<Value>::ready(success()); }
  async::Future<Value> stop_listening() override { return async::Future<Value>::ready(success()); }
};

}  // namespace

Slot<std::shared_ptr<ListeningActions>>& actions_slot() {
  static Slot<std::shared_ptr<ListeningActions>> slot(std::make_shared<Idle>());
  return slot;
}

ListeningActions& installed() { return *actions_slot().get(); }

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
