// The microphone as the settings, the sign-in flow and the listening actions reach it: the
// preferred input target that the next capture binds, the input gain, and the capture itself —
// a start builds one request for the input runtime, hands every processed block to the run's
// PCM sink and each level to the caller, registers the hosted-audio sender with the speech
// stream while a capture runs, and reports a capture that ended by itself. Start-up installs the
// capturing microphone; until then one without capture keeps the same values in memory. Loop
// thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/state/audio_targets.h"
#include "audio/audio_coordinator.h"
#include "audio/contracts/audio_input_runtime.h"
#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::api::audio::microphone {

inline constexpr double kDefaultInputGainDb = -5.0;
inline constexpr double kMinInputGainDb = -50.0;
inline constexpr double kMaxInputGainDb = 0.0;

class Microphone {
 public:
  virtual ~Microphone() = default;
  // The preferred target's key and label (texts), each nil when there is none.
  virtual Value preferred_target_key() const = 0;
  virtual Value preferred_target_label() const = 0;
  // Sets the preferred target to {:key <text form of key> :label <text form of label, nil when
  // absent or empty>}, or clears it when the key is nil.
  virtual void set_preferred_target_key(const Value& key, const Value& label) = 0;
  // Keeps the gain for the next capture and applies it to a running one.
  // REQUIRES: kMinInputGainDb <= gain_db <= kMaxInputGainDb.
  virtual void apply_input_gain_db(double gain_db) = 0;
};

// The microphone in force. Default: one without capture. Never empty.
Slot<std::shared_ptr<Microphone>>& microphone_slot();
Microphone& installed();

Value preferred_target_key();
Value preferred_target_label();
// The one-argument form passes no label.
void set_preferred_target_key(const Value& key, const Value& label = Value());
// Nil (or false) means kDefaultInputGainDb; a number is clamped into the gain range; anything
// else is a TypeError. Returns the gain applied.
double set_input_gain_db(const Value& gain_db);

// The preferred target as the microphone takes it from (key, label).
struct PreferredTarget {
  Value key;    // text, or nil: no preferred target
  Value label;  // text, or nil
};
PreferredTarget preferred_target_of(const Value& key, const Value& label);

// --- capture -------------------------------------------------------------------------------------

// An engine-layer value carried through a Value map: a target, or a processed PCM block.
class TargetObject final : public Object {
 public:
  explicit TargetObject(AudioTargetRef target) : target_(std::move(target)) {}
  const AudioTargetRef& target() const { return target_; }
  std::string_view type_name() const override { return "AudioTarget"; }

 private:
  AudioTargetRef target_;
};
class PcmChunkObject final : public Object {
 public:
  explicit PcmChunkObject(zorva::audio::PcmChunk chunk) : chunk_(std::move(chunk)) {}
  const zorva::audio::PcmChunk& chunk() const { return chunk_; }
  std::string_view type_name() const override { return "PcmChunk"; }

 private:
  zorva::audio::PcmChunk chunk_;
};
Value target_value(const AudioTargetRef& target);
// The target a value carries, or nullptr.
AudioTargetRef target_of(const Value& v);

// The input runtime and the device lister: on first use the audio composition's, kept after.
std::shared_ptr<zorva::audio::AudioInputRuntime> input_runtime();
std::shared_ptr<zorva::audio::AudioCoordinator> device_catalog();
// Puts these in the two cells (tests; nullptr lets the next use take the composition's). Also
// clears the capture state, the known devices, the preferred target and the gain.
void reset_capture(std::shared_ptr<zorva::audio::AudioInputRuntime> runtime,
                   std::shared_ptr<zorva::audio::AudioCoordinator> catalog);
// Asks for microphone permission; by default requestMicrophonePermission.
using RequestPermission = std::function<async::Future<bool>()>;
Slot<RequestPermission>& request_permission_slot();

// Options (all optional): :runtime-pcm-sink (a function of {:speech-level :pcm-chunk
// :audio-bytes} answering a result map, maybe later), :on-level (of the level), :on-error (of the
// error: {:code <text> :message <text>} for an AudioDeviceError, else its text), :on-done (no arguments),
// :remember-label! (of the bound target), :migrate-preferred! (of the listed input targets). Answers {:success true
// :target-key …},
// {:already-active? true :success true}, or {:success false :error {:code … :message …}}.
async::Future<Value> start(Value options);
// {:success true}.
async::Future<Value> stop();
bool is_microphone_active();
// {:success true :devices [targets…]}, or {:success false :error {:code :microphone-list-failed
// :message …} :devices []}.
async::Future<Value> discover_input_devices(bool include_all = false);
async::Future<Value> list_input_devices(bool include_all = false);
// The input targets of the last listing; empty after a failed one.
std::vector<AudioTargetRef> known_devices();
async::Future<bool> is_microphone_permission_granted();
// Starts with "input:" or "route:".
bool is_target_key_value(const Value& key);
// The preferred key is set, not empty, and not a target key.
bool is_legacy_preference();
// rejected for a nil/false :success, skipped for a truthy :dropped?, else accepted.
zorva::audio::PcmSinkResult sink_result(const Value& result);
// The input runtime's snapshot as the store keeps it under :ui/listening-readiness: {:readiness
// :awaitingFirstPcm (the value's own name) :generation n}, with :failure {:stage <readiness>
// :message …}, :target, :target-key, :binding {:target-key :status :verification :generation},
// :format {:encoding :sample-rate :channels :bytes-per-sample} and :endpoint-loss {:generation
// :route} when the snapshot has them.
Value input_runtime_snapshot_value(const zorva::audio::InputRuntimeSnapshot& snapshot);

// The microphone whose preferred target and gain are the capture's.
std::shared_ptr<Microphone> capture_microphone();
// Start-up: installs capture_microphone().
void install();

}  // namespace zorva::api::audio::microphone
