// Runs with a wake-up detector: a real detector over a recording voice-activity adapter whose
// verdicts the test scripts (speech, silence, failure, or held until released), registered with the
// controller and reporting its events to it as the listening start wires it; and a recording speech
// stream whose :send-audio! and :send-wake-hint! answer from scripts.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/wake_up_vad.h"
#include "app/data/action_result.h"
#include "asr_lifecycle_controller_run_fixture.h"

namespace zorva::app::audio::asr_lifecycle_controller::testing {

// The voice-activity model behind the detector: each accepted frame takes the next scripted
// verdict, else silence at probability 0.1.
class RecordingVad {
 public:
  static Value speech(double p = 0.9) {
    return Value::map({{"success"_kw, true}, {"speech-active"_kw, true}, {"speech-probability"_kw, p}});
  }
  static Value silence(double p = 0.1) {
    return Value::map({{"success"_kw, true}, {"speech-active"_kw, false}, {"speech-probability"_kw, p}});
  }
  static Value failure() {
    return Value::map(
        {{"success"_kw, false},
         {"error"_kw, Value::map({{"code"_kw, "wake-vad-audio-failed"_kw}, {"message"_kw, "model gone"}})}});
  }

  void then(Value verdict) { script_.push_back({false, std::move(verdict)}); }
  void then_hold() { script_.push_back({true, Value()}); }
  // Settles the oldest held frame.
  void release(Value verdict) {
    for (async::Completer<Value>& c : held_)
      if (!c.is_completed()) {
        c.complete(std::move(verdict));
        return;
      }
    ADD_FAILURE() << "no held frame";
  }

  // A fresh detector, started, whose events go to the controller's handle_wake_event().
  Value create() {
    // The detector's own callback names it without owning it (it is inside the detector): the
    // fixture owns every detector it made.
    auto self = std::make_shared<Value>();
    made_.push_back(self);
    vad_ = wake_up_vad::create(Value::map(
        {{"adapter"_kw, adapter()},
         {"callbacks"_kw, Value::map({{"on-event"_kw, make_fn("on-event", [this, weak = std::weak_ptr<Value>(self)](
                                                                              std::span<const Value> a) {
                                         events.push_back(a[0]);
                                         return handle_wake_event(*weak.lock(), a[0]);
                                       })}})}}));
    *self = vad_;
    wake_up_vad::start(vad_);
    return vad_;
  }

  std::vector<Value> frames;  // every frame the model was given, numbered
  std::vector<Value> events;  // every event the detector emitted
  int resets = 0;

 private:
  Value adapter() {
    return Value::map({{"accept-audio!"_kw, make_fn("accept-audio!",
                                                    [this](std::span<const Value> a) {
                                                      frames.push_back(a[0]);
                                                      if (script_.empty()) return silence();
                                                      auto [hold, verdict] = std::move(script_.front());
                                                      script_.pop_front();
                                                      if (!hold) return verdict;
                                                      held_.emplace_back();
                                                      return async::future_value(held_.back().future());
                                                    })},
                       {"reset!"_kw, make_fn("reset!", [this](std::span<const Value>) {
                          ++resets;
                          return Value::map({{"success"_kw, true}});
                        })}});
  }

  Value vad_;
  std::vector<std::shared_ptr<Value>> made_;
  std::deque<std::pair<bool, Value>> script_;
  std::deque<async::Completer<Value>> held_;
};

class WakeRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    register_stream_adapter(adapter());
  }

  void fresh_run() {
    fresh();
    register_stream_adapter(adapter());
    audio_sent.clear();
    hints_sent.clear();
    vad = RecordingVad();
  }

  // The scripted stream with the two audio operations.
  Value adapter() {
    return stream.adapter()
        .assoc(
            "send-audio!"_kw,
            make_fn(
                "send-audio!",
                [this](std::span<const Value> a) {
                  audio_sent.push_back(a[0]);
                  if (send_audio_throws) throw Error("socket gone");
                  return Value::map({{"success"_kw, true}, {"sent"_kw, static_cast<std::int64_t>(audio_sent.size())}});
                }))
        .assoc("send-wake-hint!"_kw, make_fn("send-wake-hint!", [this](std::span<const Value> a) {
                 hints_sent.push_back(a[0]);
                 if (hint_throws) throw Error("hint refused by the socket");
                 if (hint_answers.empty()) return Value::map({{"success"_kw, true}});
                 Value r = std::move(hint_answers.front());
                 hint_answers.pop_front();
                 return r;
               }));
  }

  // The adapter without one of its operations.
  Value adapter_without(const Value& op) { return adapter().dissoc(op); }

  // A detector registered with the controller.
  Value registered_vad() {
    const Value v = vad.create();
    register_wake_vad(v);
    return v;
  }

  // A frame as the microphone hands it: `bytes` bytes at the level (nil: none given).
  static Value frame(std::size_t bytes = 3200, Value level = Value(0.5)) {
    return Value::map({{"audio-bytes"_kw, Value::bytes(std::vector<std::uint8_t>(bytes, 7))},
                       {"speech-level"_kw, std::move(level)},
                       {"pcm-chunk"_kw, "chunk"}});
  }

  Value submit(const Value& f) { return settle(submit_pcm(f)); }

  RecordingVad vad;
  std::vector<Value> audio_sent;
  std::vector<Value> hints_sent;
  std::deque<Value> hint_answers;
  bool send_audio_throws = false;
  bool hint_throws = false;
};

}  // namespace zorva::app::audio::asr_lifecycle_controller::testing
