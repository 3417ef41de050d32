// Runs that start, fail and recover, on a ManualLoop: a scripted speech stream adapter, a local
// manager over the scripted recognizer adapter, a run context whose listening the test switches,
// and the run ids the controller went through.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/local_asr_manager_init.h"
#include "asr_lifecycle_controller_fixture.h"
#include "core/async_value.h"
#include "core/log.h"
#include "local_asr_manager_fixture.h"

namespace zorva::app::audio::asr_lifecycle_controller::testing {

// The speech stream as the controller drives it. Every connect payload is recorded; a connect
// answers from its script (a result now, or held until the test releases it), else with a start
// reply that names the requested provider with provider generation 1. A close records its reason
// and answers its script, else success.
class ScriptedStream {
 public:
  void answer(Value result) { connects_script_.push_back({false, std::move(result)}); }
  void hold() { connects_script_.push_back({true, Value()}); }
  // Every later connect answers `result` (nil: back to the default reply).
  void answer_all(Value result) { answer_all_ = std::move(result); }
  void answer_close(Value result) { closes_script_.push_back(std::move(result)); }
  void release(Value result) {
    for (async::Completer<Value>& c : held_) {
      if (!c.is_completed()) {
        c.complete(std::move(result));
        return;
      }
    }
    ADD_FAILURE() << "no held connect";
  }

  // The start reply as the backend's speech service sends it.
  static Value reply(const Value& provider, const Value& provider_generation = Value(1)) {
    return Value::map(
        {{"success"_kw, true},
         {"action-result"_kw,
          Value::map({{"data"_kw, Value::map({{"tx-result"_kw,
                                               Value::map({{"stream-id"_kw, "stream-1"},
                                                           {"asr-provider"_kw, provider},
                                                           {"provider-generation"_kw, provider_generation}})}})}})}});
  }
  static Value refusal(const char* code, const char* message, Value details = Value()) {
    Value error = Value::map({{"code"_kw, Value::keyword(code)}, {"message"_kw, message}});
    if (!details.is_nil()) error = std::move(error).assoc("details"_kw, std::move(details));
    return Value::map({{"success"_kw, false}, {"error"_kw, error}});
  }

  Value adapter() {
    return Value::map({{"connect!"_kw, make_fn("connect!",
                                               [this](std::span<const Value> args) {
                                                 const Value payload = args.empty() ? Value() : args[0];
                                                 connects.push_back(payload);
                                                 connect_times.push_back(async::Loop::current().now());
                                                 if (!connects_script_.empty()) {
                                                   auto [held, result] = std::move(connects_script_.front());
                                                   connects_script_.pop_front();
                                                   if (!held) return result;
                                                   held_.emplace_back();
                                                   return async::future_value(held_.back().future());
                                                 }
                                                 if (!answer_all_.is_nil()) return answer_all_;
                                                 return reply(payload.get("asr-provider"_kw));
                                               })},
                       {"close!"_kw, make_fn("close!", [this](std::span<const Value> args) {
                          closes.push_back(args.empty() ? Value() : args[0].get("reason"_kw));
                          if (closes_script_.empty()) return Value::map({{"success"_kw, true}});
                          Value r = std::move(closes_script_.front());
                          closes_script_.pop_front();
                          return r;
                        })}});
  }

  // The :asr-provider of each connect, in order.
  std::vector<Value> providers() const {
    std::vector<Value> out;
    for (const Value& p : connects) out.push_back(p.get("asr-provider"_kw));
    return out;
  }

  std::vector<Value> connects;
  std::vector<async::TimePoint> connect_times;
  std::vector<Value> closes;  // the :reason of each close

 private:
  std::deque<std::pair<bool, Value>> connects_script_;
  std::deque<Value> closes_script_;
  std::deque<async::Completer<Value>> held_;
  Value answer_all_;
};

// Sets the custom provider switch for one scope.
class CustomProvider {
 public:
  explicit CustomProvider(bool on) : previous_(detail::custom_provider_switch()) {
    detail::custom_provider_switch() = on;
  }
  ~CustomProvider() { detail::custom_provider_switch() = previous_; }
  CustomProvider(const CustomProvider&) = delete;
  CustomProvider& operator=(const CustomProvider&) = delete;

 private:
  bool previous_;
};

class RunTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    register_stream_adapter(stream.adapter());
    store::core::listen(state::connection::conn(), "record-run-ids"_kw, [this](const Value&) {
      const Value id = stored().get("run-id"_kw);
      if (!id.is_nil() && (run_ids.empty() || run_ids.back() != id)) run_ids.push_back(id);
    });
  }

  // Empty controller cells and a fresh stored snapshot, for the next case of a table.
  void fresh() {
    detail::reset_for_testing();
    make_current(initial_snapshot());
    register_stream_adapter(stream.adapter());
    run_ids.clear();
    stream.connects.clear();
    stream.connect_times.clear();
    stream.closes.clear();
    listening = true;
  }

  // A run context for session-1 whose :listening? answers `listening`.
  Value context(const Value& requested, std::initializer_list<std::pair<Value, Value>> extra = {}) {
    Value c = Value::map(
        {{"requested-provider"_kw, requested},
         {"session-id"_kw, "session-1"},
         {"participant-id"_kw, "participant-ada"},
         {"language"_kw, "en"},
         {"wake-vad-available?"_kw, true},
         {"listening?"_kw, make_fn("listening?", [this](std::span<const Value>) { return Value(listening); })}});
    for (const auto& [k, v] : extra) c = std::move(c).assoc(k, v);
    return c;
  }

  // Registers a manager over the scripted recognizer; `ready` walks it to :ready first.
  Value register_manager(bool ready = true) {
    local_asr_manager::ManagerRef m =
        local_asr_manager::create_manager(Value::map({{"adapter"_kw, recognizer.adapter()}}));
    if (ready) settle(local_asr_manager::initialize(m, Value::map({{"model-path"_kw, "/models/m.bin"}})));
    const Value manager = m->as_value();
    register_local_manager(manager);
    return manager;
  }

  // Runs the loop until nothing is left at this time and returns the future's value.
  Value settle(const async::Future<Value>& f) {
    loop.run_until_idle();
    EXPECT_TRUE(f.is_ready());
    return f.is_ready() ? f.get() : Value("pending");
  }

  Value start(const Value& run_context) { return settle(start_asr(run_context)); }

  ScriptedStream stream;
  local_asr_manager::testing::ScriptedAdapter recognizer;
  bool listening = true;
  std::vector<Value> run_ids;  // each run the snapshot went through, in order
};

}  // namespace zorva::app::audio::asr_lifecycle_controller::testing
