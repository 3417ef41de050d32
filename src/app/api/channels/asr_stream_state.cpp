// The speech stream's state cells, the start operations and the run controller's seat.
#include <utility>

#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "app/async/within.h"
#include "core/edn.h"
#include "core/error.h"

namespace zorva::api::channels::asr_stream {

namespace {

// Stands in for the run controller until one is installed: hears nothing, knows no run.
class NoRunController final : public RunController {
 public:
  Value register_transport_generation(std::int64_t) override { return Value(); }
  Value handle_stream_event(const Value&) override { return Value(); }
  Value report_backend_recovery(const Value&) override { return Value(); }
  Value snapshot() override { return Value::map(); }
};

}  // namespace

State& state() {
  static State s;
  return s;
}

Slot<std::shared_ptr<RunController>>& run_controller_slot() {
  static Slot<std::shared_ptr<RunController>> slot(std::make_shared<NoRunController>());
  return slot;
}

RunController& run_controller() { return *run_controller_slot().get(); }

std::optional<StreamRecord> current_stream(std::int64_t generation) {
  const std::optional<StreamRecord>& r = state().asr_stream;
  if (r && r->generation == generation) return r;
  return std::nullopt;
}

void complete_start(const StreamRecord& record, const Value& result) {
  if (!record.start_completer || record.start_completer->is_completed()) return;
  async::Completer<Value> c = *record.start_completer;  // a handle on the one shared start
  c.complete(result);
}

bool is_asr_stream_active() {
  const std::optional<StreamRecord>& r = state().asr_stream;
  return r && r->phase == "active"_kw;
}

bool is_asr_stream_connected() { return state().asr_stream.has_value(); }

async::Task<Value> within(async::Future<Value> f, async::Duration limit, std::string timeout_text) {
  // Every result waited for here is a map, so nil can only be the fallback of the limit.
  const async::Future<Value> raced = app::async_wait::value_within(std::move(f), limit, Value());
  Value v = co_await raced;
  if (v.is_nil()) throw Error(timeout_text);
  co_return v;
}

std::string error_text(const Value& error) {
  const Value nested = error.get("error"_kw).get("message"_kw);
  if (nested.is_string()) return std::string(nested.as_string());
  const Value message = error.get("message"_kw);
  if (message.is_string()) return std::string(message.as_string());
  return to_text(error);
}

void reset_for_testing() {
  State& s = state();
  s.asr_stream.reset();
  s.asr_stream_generation = 0;
  s.pending_control_requests.clear();
  s.close_operations.clear();
  s.pcm_sender = nullptr;
  run_controller_slot().reset();
}

}  // namespace zorva::api::channels::asr_stream
