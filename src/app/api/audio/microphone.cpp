#include "app/api/audio/microphone.h"

#include "audio/contracts/audio_error.h"

#include <algorithm>
#include <utility>

#include "app/data/util/text_forms.h"
#include "core/error.h"

namespace zorva::api::audio::microphone {

namespace {

class MicrophoneWithoutCapture final : public Microphone {
 public:
  Value preferred_target_key() const override { return preferred_.key; }
  Value preferred_target_label() const override { return preferred_.label; }
  void set_preferred_target_key(const Value& key, const Value& label) override {
    preferred_ = preferred_target_of(key, label);
  }
  void apply_input_gain_db(double gain_db) override { gain_db_ = gain_db; }

 private:
  PreferredTarget preferred_;
  double gain_db_ = kDefaultInputGainDb;
};

}  // namespace

PreferredTarget preferred_target_of(const Value& key, const Value& label) {
  if (!key.truthy()) return {};
  std::string label_text = util::str(label);
  return {Value(util::str(key)), label_text.empty() ? Value() : Value(label_text)};
}

namespace {

class IdleInputRuntime final : public zorva::audio::AudioInputRuntime {
 public:
  zorva::audio::InputRuntimeSnapshot current() const override { return {}; }
  async::Stream<zorva::audio::InputRuntimeSnapshot> snapshots() const override { return snapshots_.stream(); }
  async::Future<zorva::audio::InputSession> startListening(zorva::audio::InputStartRequest) override {
    return async::Future<zorva::audio::InputSession>::failed(std::make_exception_ptr(
        zorva::audio::AudioDeviceError("capture-unavailable", "No microphone capture is available.")));
  }
  async::Future<void> stopListening() override { return async::Future<void>::ready(); }
  async::Future<zorva::audio::PcmTransportResult> sendHostedPcm(zorva::audio::PcmChunk) override {
    return async::Future<zorva::audio::PcmTransportResult>::ready(zorva::audio::PcmTransportResult{});
  }
  bool dismissEndpointLoss(std::int64_t) override { return false; }
  double gainDb() const override { return gain_; }
  void setGainDb(double gainDb) override { gain_ = gainDb; }
  async::Future<void> dispose() override { return async::Future<void>::ready(); }

 private:
  async::StreamController<zorva::audio::InputRuntimeSnapshot> snapshots_;
  double gain_ = kDefaultInputGainDb;
};

}  // namespace

Slot<std::shared_ptr<zorva::audio::AudioInputRuntime>>& input_runtime_slot() {
  static Slot<std::shared_ptr<zorva::audio::AudioInputRuntime>> slot(std::make_shared<IdleInputRuntime>());
  return slot;
}

std::shared_ptr<zorva::audio::AudioInputRuntime> input_runtime() { return input_runtime_slot().get(); }

Slot<std::shared_ptr<Microphone>>& microphone_slot() {
  static Slot<std::shared_ptr<Microphone>> slot(std::make_shared<MicrophoneWithoutCapture>());
  return slot;
}

Microphone& installed() { return *microphone_slot().get(); }

Value preferred_target_key() { return installed().preferred_target_key(); }
Value preferred_target_label() { return installed().preferred_target_label(); }

void set_preferred_target_key(const Value& key, const Value& label) {
  installed().set_preferred_target_key(key, label);
}

double set_input_gain_db(const Value& gain_db) {
  double v = kDefaultInputGainDb;
  if (gain_db.truthy()) {
    if (!gain_db.is_number()) throw_type_error("number", gain_db);
    v = gain_db.as_number();
  }
  // NaN would pass both bounds untouched; it is no gain at all, so it takes the default.
  if (v != v) v = kDefaultInputGainDb;
  v = std::clamp(v, kMinInputGainDb, kMaxInputGainDb);
  installed().apply_input_gain_db(v);
  return v;
}

}  // namespace zorva::api::audio::microphone
