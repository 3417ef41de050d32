// A scripted recognizer adapter and a fixture for the local recognition manager's tests: every
// adapter call is recorded; each operation answers from a script (a result now, a held future the
// test settles later, a throw, or a failed future), else {:success true}. Time is a ManualLoop's;
// the manager's clock reads milliseconds since the fixture began.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/local_asr_manager.h"
#include "app/audio/local_asr_manager_init.h"
#include "app/audio/local_asr_manager_intake.h"
#include "app/audio/local_asr_manager_internal.h"
#include "app/audio/local_asr_manager_producer.h"
#include "app/audio/local_asr_manager_stop.h"
#include "app/audio/local_asr_manager_stream.h"
#include "core/async.h"
#include "core/async_value.h"
#include "core/error.h"
#include "core/fn.h"
#include "support/value_printing.h"

namespace zorva::app::audio::local_asr_manager::testing {

// Each call first takes the next scripted step of its operation, then obeys hold_all, and
// otherwise answers success. Operations have separate queues, so scripting one does not disturb
// another.
class ScriptedAdapter {
 public:
  // `answer` returns a plain value and `hold` a pending future. `raise` throws during the call
  // itself, while `fail_future` returns normally with a future that has already failed, so the
  // manager's two error paths can be tested apart.
  enum class Mode { answer, hold, raise, fail_future };
  struct Step {
    // Only `answer` reads the answer field, and only the two failing modes read the error text.
    Mode mode = Mode::answer;
    Value answer;
    std::string error;
  };
  struct Call {
    std::string op;
    Value arg;
  };
  struct Held {
    std::string op;
    Value arg;
    async::Completer<Value> completer;
  };

  // The next calls of `op` follow these steps in order; afterwards it answers {:success true}.
  void script(const std::string& op, Step step) { scripts_[op].push_back(std::move(step)); }
  // Steps add up: answer("flush!", x) followed by hold("flush!") makes the first flush answer x,
  // the second wait, and the third succeed.
  void answer(const std::string& op, Value v) { script(op, {Mode::answer, std::move(v), {}}); }
  void hold(const std::string& op) { script(op, {Mode::hold, Value(), {}}); }
  void raise(const std::string& op, std::string message) { script(op, {Mode::raise, Value(), std::move(message)}); }
  void fail_future(const std::string& op, std::string message) {
    script(op, {Mode::fail_future, Value(), std::move(message)});
  }
  // Every later call of `op` is held.
  void hold_all(const std::string& op) { hold_all_.insert({op, true}); }
  // This affects later calls; those already held stay pending until release() settles them.
  void answer_all(const std::string& op) { hold_all_.erase(op); }

  // The adapter map; `with_abort` adds the optional :abort!.
  Value adapter(bool with_abort = false) {
    // The functions in this map keep a pointer to the adapter object, so it must stay in place and
    // outlive any manager made with the map.
    MapBuilder b;
    for (const char* op : {"probe!", "load-model!", "warmup!", "unload-model!", "start-stream!", "submit-audio!",
                           "flush!", "stop-stream!", "dispose!"}) {
      b.assoc(Value::keyword(op), fn(op));
    }
    // Without the flag the key is absent altogether, so the manager meets an adapter that has no
    // such operation.
    if (with_abort) b.assoc("abort!"_kw, fn("abort!"));
    return std::move(b).build();
  }

  std::vector<Call> calls;
  std::vector<Held> held;  // still pending or settled; settle with release()

  std::vector<Call> calls_of(const std::string& op) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.op == op) out.push_back(c);
    return out;
  }
  // Settles the oldest held call of `op` that is still pending.
  void release(const std::string& op, Value result = Value::map({{"success"_kw, true}})) {
    // Settled entries stay in the list and are skipped. With two flushes held, the first release
    // settles the older and the second release the newer.
    for (Held& h : held) {
      if (h.op == op && !h.completer.is_completed()) {
        h.completer.complete(std::move(result));
        // One release settles one call; going on would pass along a result that has already been
        // moved from.
        return;
      }
    }
    // Releasing a call that was never held fails the test at once, instead of leaving it to wait
    // for an answer that cannot come.
    ADD_FAILURE() << "no held call of " << op;
  }
  std::size_t pending(const std::string& op) const {
    std::size_t n = 0;
    for (const Held& h : held) n += h.op == op && !h.completer.is_completed();
    return n;
  }

 private:
  Value fn(const std::string& op) {
    // The name is captured by copy because the parameter refers to a temporary string that is gone
    // once adapter() has moved on.
    return detail::make_fn1(op, [this, op](const Value& arg) -> Value {
      // The call is recorded before its step runs, so calls that throw or fail are in the list
      // too.
      calls.push_back({op, arg});
      Step step;
      // A used-up queue stays in the map, so finding the entry is not enough; it must also have a
      // step left.
      if (auto it = scripts_.find(op); it != scripts_.end() && !it->second.empty()) {
        step = std::move(it->second.front());
        it->second.pop_front();
      } else if (hold_all_.count(op) != 0) {
        step.mode = Mode::hold;
      } else {
        step.answer = Value::map({{"success"_kw, true}});
      }
      switch (step.mode) {
        case Mode::answer:
          return step.answer;
        case Mode::hold: {
          // The entry is stored first and the future taken from it, so a later release() settles
          // the very future the manager is waiting on.
          held.push_back({op, arg, async::Completer<Value>()});
          return async::future_value(held.back().completer.future());
        }
        case Mode::raise:
          throw Error(step.error);
        case Mode::fail_future:
          return async::future_value(async::Future<Value>::failed(std::make_exception_ptr(Error(step.error))));
      }
      return Value();
    });
  }

  std::map<std::string, std::deque<Step>> scripts_;
  std::map<std::string, bool> hold_all_;
};

// 80 ms of audio unless told otherwise.
inline Value chunk(std::int64_t duration_ms = 80, Value sequence = Value()) {
  // The audio is given as a number in proportion to the duration: 80 ms gives 80 * 32 = 2560.
  Value c = Value::map({{"duration-ms"_kw, duration_ms}, {"audio-bytes"_kw, duration_ms * 32}});
  // Without a sequence the key is left out rather than set to nil.
  if (!sequence.is_nil()) c = std::move(c).assoc("sequence"_kw, std::move(sequence));
  return c;
}

// A result without an error gives nil, so a test can also use this to show that a call succeeded.
inline Value code_of(const Value& result) { return get_in(result, {"error"_kw, "code"_kw}); }
inline Value message_of(const Value& result) { return get_in(result, {"error"_kw, "message"_kw}); }

class ManagerTest : public ::testing::Test {
 protected:
  async::ManualLoop loop;
  // Initialized from `loop`, so it must be declared after it; the manager's clock therefore starts
  // at 0 whatever the loop's own start time is.
  async::TimePoint origin = loop.now();
  ScriptedAdapter adapter;
  std::vector<Value> events;  // every event, as :on-event saw it
  std::vector<Value> sunk;    // events that reached the sink

  std::int64_t clock_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(loop.now() - origin).count();
  }
  void advance_ms(std::int64_t ms) { loop.advance(std::chrono::milliseconds(ms)); }
  // The target is absolute: after advance_ms(30), advance_to_ms(100) moves the clock by 70 ms, not
  // by 100.
  void advance_to_ms(std::int64_t t) { loop.advance_to(origin + std::chrono::milliseconds(t)); }

  // The sink and the :on-event callback record into separate lists, so a test can tell an event
  // that was merely announced from one that was passed on. The manager is created but not
  // initialized.
  ManagerRef make(Value config = Value(), bool with_abort = false) {
    return create_manager(Value::map({
        {"adapter"_kw, adapter.adapter(with_abort)},
        {"event-sink"_kw, Value::map({{"accept-event!"_kw, detail::make_fn1("sink",
                                                                            [this](const Value& e) {
                                                                              sunk.push_back(e);
                                                                              return Value();
                                                                            })}})},
        {"callbacks"_kw, Value::map({{"on-event"_kw, detail::make_fn1("on-event",
                                                                      [this](const Value& e) {
                                                                        events.push_back(e);
                                                                        return Value();
                                                                      })}})},
        {"config"_kw, std::move(config)},
        {"clock-ms"_kw, store_clock()},
    }));
  }

  Value store_clock() {
    // The clock reads the manual loop, so the times the manager sees change when a test advances
    // the loop, not with real time.
    return make_fn("clock", [this](std::span<const Value>) { return Value(clock_ms()); });
  }

  // Runs the loop until idle and returns the future's value. REQUIRES: it settles meanwhile.
  Value settle(const async::Future<Value>& f) {
    // A future that waits on a held adapter call does not settle here; release the call first, or
    // the expectation fails and nil is returned.
    loop.run_until_idle();
    EXPECT_TRUE(f.is_ready());
    return f.is_ready() ? f.get() : Value();
  }

  ManagerRef ready(Value config = Value(), bool with_abort = false) {
    ManagerRef m = make(std::move(config), with_abort);
    // The success check is here because a failed load would otherwise show up later as a puzzling
    // failure in the test itself.
    Value r = settle(initialize(m, Value::map({{"model-path"_kw, "/models/m.bin"}})));
    EXPECT_TRUE(is_success(r)) << edn::print(r);
    return m;
  }

  ManagerRef active(Value config = Value(), bool with_abort = false) {
    ManagerRef m = ready(std::move(config), with_abort);
    // Builds on ready(), since a session needs a loaded model; steps scripted for "start-stream!"
    // must be in place before this call.
    Value r = settle(start_session(m, Value::map({{"session-id"_kw, "s1"}})));
    EXPECT_TRUE(is_success(r)) << edn::print(r);
    return m;
  }

  // The stream's :on-event callback as the adapter received it.
  Value stream_on_event() const {
    // Takes the callback of the latest start, so after a restart events go to the new stream. At
    // least one stream must have been started, because back() on an empty list is undefined.
    auto starts = adapter.calls_of("start-stream!");
    return get_in(starts.back().arg, {"callbacks"_kw, "on-event"_kw});
  }
  Value stream_on_error() const {
    auto starts = adapter.calls_of("start-stream!");
    return get_in(starts.back().arg, {"callbacks"_kw, "on-error"_kw});
  }
  // Plays the recognizer's part by calling the manager directly; no adapter call is recorded for
  // it.
  void recognizer(const Value& event) { detail::call1(stream_on_event(), event); }
  void speech(bool active_now) {
    // Reports speech beginning or ending in the form of an already normalized event, with keyword
    // keys.
    recognizer(Value::map(
        {{"event-type"_kw, "runtime-diagnostic"_kw}, {"vad"_kw, Value::map({{"speech-active"_kw, active_now}})}}));
  }

  // The type is given without its colon, as in events_of("transcript-final"), and the order of
  // arrival is kept.
  std::vector<Value> events_of(const char* type) const {
    std::vector<Value> out;
    for (const Value& e : events)
      if (e.get("event-type"_kw) == Value::keyword(type)) out.push_back(e);
    return out;
  }
  std::vector<Value> sunk_of(const char* type) const {
    std::vector<Value> out;
    for (const Value& e : sunk)
      if (e.get("event-type"_kw) == Value::keyword(type)) out.push_back(e);
    return out;
  }
};

}  // namespace zorva::app::audio::local_asr_manager::testing
