/*
 * Runs the microphone capture on the audio layer's input runtime and answers in result maps. A
 * start registers the speech stream's sender, settles the preferred target, gives the runtime a
 * request made of callbacks and records the session; blocks then go from the runtime to the
 * caller's PCM sink, whose verdict goes back. Session, runtime, device list, preference and gain
 * sit in one process-wide record shared by start, stop, listing and the capturing microphone.
 * Before install() the slot holds a microphone that keeps preference and gain to itself, where a
 * start does not see them.
 */
#include "app/api/audio/microphone.h"

#include <algorithm>
#include <utility>

#include "app/api/channels/asr_stream.h"
#include "app/data/util/text_forms.h"
#include "audio/audio_composition.h"
#include "audio/audio_input_permission.h"
#include "audio/contracts/audio_error.h"
#include "core/async_value.h"
#include "core/error.h"
#include "core/fn.h"
#include "core/log.h"

namespace zorva::api::audio::microphone {

namespace {

namespace engine = zorva::audio;
namespace asr_stream = api::channels::asr_stream;

// The capture's cells: what the running capture is, the runtime and lister taken once from the
// composition, the devices last listed, the preferred target and the gain.
struct Capture {
  // A capture recorded by start: its runtime and session. None while no capture runs.
  struct Running {
    std::shared_ptr<engine::AudioInputRuntime> runtime;
    engine::InputSession session;
  };
  // Set once startListening has answered, and cleared by stop or by the runtime's onStopped. Its
  // presence is what is_microphone_active and the early return of startTask test.
  std::optional<Running> microphone;
  std::shared_ptr<engine::AudioInputRuntime> inputRuntime;
  std::shared_ptr<engine::AudioCoordinator> deviceCatalog;
  // Replaced by a listing that succeeds and emptied by one that fails.
  std::vector<AudioTargetRef> knownDevices;
  PreferredTarget preferred;
  double gainDb = kDefaultInputGainDb;
};

// Created on first use and kept until the process ends. reset_capture assigns into the same
// object, so references to it stay valid.
Capture& capture() {
  static Capture cells;
  return cells;
}

constexpr const char* kPermissionDenied =
    "Microphone permission was denied. Allow Zorva to use the microphone in the system's privacy or sound settings.";

Value failure(const Value& code, const std::string& message) {
  return Value::map(
      {{"error"_kw, Value::map({{"code"_kw, code}, {"message"_kw, Value(message)}})}, {"success"_kw, false}});
}

// Calls `f` with one argument. (Outside the coroutines: GCC 12 cannot build a braced argument
// list inside one.)
Value callWith(const Value& f, const Value& arg) { return call_fn(f, {arg}); }

// Carries the audio twice: as the chunk object, which hostedSender can unwrap again, and as plain
// bytes.
Value blockOf(const engine::PcmChunk& chunk, double level) {
  return Value::map({{"speech-level"_kw, Value(level)},
                     {"pcm-chunk"_kw, Value::object(make_ref<PcmChunkObject>(chunk))},
                     {"audio-bytes"_kw, Value::bytes(chunk.bytes())}});
}

// The answer of a function value: awaited when it is a future.
async::Task<Value> answerOf(Value result) {
  // The pointer looks into `result`, a by-value parameter, which therefore lives in the coroutine
  // frame for as long as the future is awaited.
  if (const async::Future<Value>* later = async::as_future(result)) co_return co_await *later;
  co_return result;
}

std::string errorText(const std::exception_ptr& e) { return engine::errorText(e); }

// A capture error as :on-error receives it: a device error keeps its code, so that a refused
// microphone can be told apart; any other error is its text.
Value captureError(const std::exception_ptr& e) {
  if (const engine::AudioDeviceError* device = engine::asAudioDeviceError(e)) {
    return Value::map({{"code"_kw, Value(device->code())}, {"message"_kw, Value(device->message())}});
  }
  return Value(errorText(e));
}

// Has no state of its own: reads and writes go to the shared record, so each instance shows the
// same preference and the next start picks up what was set last.
class CapturingMicrophone final : public Microphone {
 public:
  Value preferred_target_key() const override { return capture().preferred.key; }
  Value preferred_target_label() const override { return capture().preferred.label; }
  void set_preferred_target_key(const Value& key, const Value& label) override {
    capture().preferred = preferred_target_of(key, label);
  }
  void apply_input_gain_db(double gain_db) override {
    // Stored even when there is no runtime yet, because startTask passes it on in its request.
    capture().gainDb = gain_db;
    // A running capture uses it from its next block on.
    if (capture().inputRuntime) capture().inputRuntime->setGainDb(gain_db);
  }
};

// Keeps preference and gain in its own fields and touches neither the shared record nor a runtime;
// the slot starts out with one of these.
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
  // A nil or false key clears the whole preference, the label included. Otherwise both become
  // text, and an empty label becomes nil: "input:a" with "" gives {"input:a", nil}.
  if (!key.truthy()) return {};
  std::string label_text = util::str(label);
  return {Value(util::str(key)), label_text.empty() ? Value() : Value(label_text)};
}

Slot<std::shared_ptr<Microphone>>& microphone_slot() {
  static Slot<std::shared_ptr<Microphone>> slot(std::make_shared<MicrophoneWithoutCapture>());
  return slot;
}

// The reference holds only as long as the slot keeps this microphone, so callers use it at once
// and do not store it across an install.
Microphone& installed() { return *microphone_slot().get(); }

Value preferred_target_key() { return installed().preferred_target_key(); }
Value preferred_target_label() { return installed().preferred_target_label(); }

void set_preferred_target_key(const Value& key, const Value& label) {
  installed().set_preferred_target_key(key, label);
}

Value target_value(const AudioTargetRef& target) {
  if (!target) return Value();
  return Value::object(make_ref<TargetObject>(target));
}

// The inverse of target_value; a value that carries no TargetObject gives nullptr.
AudioTargetRef target_of(const Value& v) {
  const TargetObject* o = v.object_if<TargetObject>();
  return o != nullptr ? o->target() : nullptr;
}

std::shared_ptr<engine::AudioInputRuntime> input_runtime() {
  if (!capture().inputRuntime) capture().inputRuntime = engine::defaultAudioInputRuntime();
  return capture().inputRuntime;
}

std::shared_ptr<engine::AudioCoordinator> device_catalog() {
  if (!capture().deviceCatalog) capture().deviceCatalog = engine::defaultAudioCoordinator();
  return capture().deviceCatalog;
}

// Puts preference, gain, known devices and the running mark back to their defaults without calling
// stopListening. A null runtime or catalog is fetched from the composition at its next use.
void reset_capture(std::shared_ptr<engine::AudioInputRuntime> runtime,
                   std::shared_ptr<engine::AudioCoordinator> catalog) {
  capture() = Capture{};
  capture().inputRuntime = std::move(runtime);
  capture().deviceCatalog = std::move(catalog);
}

Slot<RequestPermission>& request_permission_slot() {
  static Slot<RequestPermission> slot([] { return async::Future<bool>(engine::requestMicrophonePermission()); });
  return slot;
}

bool is_microphone_active() { return capture().microphone.has_value(); }

std::vector<AudioTargetRef> known_devices() { return capture().knownDevices; }

// "input:a" and "route:a" pass; "a" and values that are not strings do not.
bool is_target_key_value(const Value& key) {
  if (!key.is_string()) return false;
  const std::string_view k = key.as_string();
  return k.starts_with("input:") || k.starts_with("route:");
}

// True for a text such as "a", which is not empty yet has neither prefix; startTask then lets the
// caller migrate it. No preference at all is not a legacy one.
bool is_legacy_preference() {
  const Value key = capture().preferred.key;
  return key.is_string() && !key.as_string().empty() && !is_target_key_value(key);
}

engine::PcmSinkResult sink_result(const Value& result) {
  // Success is tested first: {:success false, :dropped? true} is rejected, and so is a map without
  // :success. Only a successful block can count as skipped.
  if (!result.get("success"_kw).truthy()) return engine::PcmSinkResult::rejected;
  if (result.get("dropped?"_kw).truthy()) return engine::PcmSinkResult::skipped;
  return engine::PcmSinkResult::accepted;
}

namespace {

async::Task<Value> discoverTask(bool include_all) {
  std::exception_ptr failed;
  try {
    const bool granted = co_await request_permission_slot().get()();
    // A refusal takes the same path as a failed listing, so it too ends as
    // :microphone-list-failed, with this text as the message.
    if (!granted) throw Error(kPermissionDenied);
    std::vector<AudioTargetRef> devices = co_await device_catalog()->listDevices(include_all);
    capture().knownDevices = devices;
    VectorBuilder list;
    for (const AudioTargetRef& d : devices) list.conj(target_value(d));
    co_return Value::map({{"success"_kw, true}, {"devices"_kw, std::move(list).build()}});
  } catch (...) {
    failed = std::current_exception();
  }
  // The devices of an earlier listing are forgotten. The failure still carries an empty :devices,
  // so that a reader such as the migration in startTask finds a vector either way.
  capture().knownDevices.clear();
  Value result = failure("microphone-list-failed"_kw, errorText(failed));
  co_return std::move(result).assoc("devices"_kw, Value::vector({}));
}

// Holds the runtime by value, which keeps it alive until the send is answered, and converts the
// engine's result into the speech stream's type.
async::Task<asr_stream::PcmTransportResult> sendHosted(std::shared_ptr<engine::AudioInputRuntime> runtime,
                                                       engine::PcmChunk chunk) {
  const engine::PcmTransportResult sent = co_await runtime->sendHostedPcm(std::move(chunk));
  co_return asr_stream::PcmTransportResult{sent.accepted, sent.reason};
}

// Hands one block to the run's PCM sink and reads its verdict.
async::Task<std::optional<engine::PcmSinkResult>> toSink(Value sink, engine::PcmChunk chunk, double level) {
  const Value result = co_await answerOf(callWith(sink, blockOf(chunk, level)));
  co_return sink_result(result);
}

// The speech stream's hosted-audio sender: each chunk to the runtime's transport.
asr_stream::PcmSender hostedSender(std::shared_ptr<engine::AudioInputRuntime> runtime) {
  return [runtime](Value chunk) -> async::Future<asr_stream::PcmTransportResult> {
    const PcmChunkObject* carried = chunk.object_if<PcmChunkObject>();
    // A value that carries no chunk object is refused here and does not reach the runtime.
    if (carried == nullptr) {
      return async::Future<asr_stream::PcmTransportResult>::ready({false, std::string("format-mismatch")});
    }
    return sendHosted(runtime, carried->chunk());
  };
}

// The sender captures nothing, so startTask can answer a reconnect with another one just like it.
engine::SendPcm frameSender() {
  return [](engine::PcmBytes bytes) { return async::Future<bool>::ready(asr_stream::pcm_frame_sender(bytes)); };
}

// Registers the sender, lets the caller migrate an old preference, starts the runtime and records
// the session. Each failure answer after the registration takes the sender away again; after a
// successful start it stays until onStopped or stopTask removes it.
async::Task<Value> startTask(Value options) {
  // A start during a running capture counts as success but ignores its options: the callbacks of
  // the first start remain in force.
  if (capture().microphone) co_return Value::map({{"already-active?"_kw, true}, {"success"_kw, true}});
  const std::shared_ptr<engine::AudioInputRuntime> runtime = input_runtime();
  // Shared with onStopped, which can run before startListening has answered. No capture is
  // recorded at that point, so this flag is the only trace of the stop.
  auto ended = std::make_shared<bool>(false);
  // Done ahead of startListening, so that audio arriving during the start already finds a sender.
  asr_stream::register_pcm_sender(hostedSender(runtime));
  std::exception_ptr failed;
  try {
    const Value migrate = options.get("migrate-preferred!"_kw);
    if (!migrate.is_nil() && is_legacy_preference()) {
      // A failed listing does not end the start: the migration is then called with an empty
      // vector.
      const Value listing = co_await discover_input_devices(true);
      co_await answerOf(callWith(migrate, listing.get("devices"_kw)));
    }
    engine::InputStartRequest request;
    // Read only after the migration, which may have set a new preference. A key still in the old
    // form is not sent, though its label is; without a preference both stay unset.
    const Value key = capture().preferred.key;
    if (is_target_key_value(key) && !key.as_string().empty()) request.targetKey = std::string(key.as_string());
    if (capture().preferred.label.is_string()) request.targetLabel = std::string(capture().preferred.label.as_string());
    request.sendPcm = frameSender();
    request.reconnect = [] { return async::Future<std::optional<engine::SendPcm>>::ready(frameSender()); };
    const Value sink = options.get("runtime-pcm-sink"_kw);
    request.onPcm = [sink](const engine::PcmChunk& chunk,
                           double level) -> async::Future<std::optional<engine::PcmSinkResult>> {
      if (sink.is_nil())
        return async::Future<std::optional<engine::PcmSinkResult>>::ready(engine::PcmSinkResult::skipped);
      // The chunk comes in by reference and is copied into the coroutine, because the sink may
      // answer long after this callback has returned.
      return toSink(sink, chunk, level);
    };
    if (const Value on_level = options.get("on-level"_kw); !on_level.is_nil()) {
      request.onLevel = [on_level](double level) { call_fn(on_level, {Value(level)}); };
    }
    if (const Value on_error = options.get("on-error"_kw); !on_error.is_nil()) {
      request.onError = [on_error](std::exception_ptr e) { call_fn(on_error, {captureError(e)}); };
    }
    const Value on_done = options.get("on-done"_kw);
    request.onStopped = [ended, on_done] {
      *ended = true;
      // With no capture recorded, on-done is not called. That covers a stop during the start,
      // which startTask reports itself, and a stop through stopTask, which clears the record
      // first.
      if (!capture().microphone) return;
      // Cleared before on-done runs, so that the callback sees no active microphone and a start
      // made from it is not turned away as already active.
      capture().microphone.reset();
      asr_stream::unregister_pcm_sender();
      if (!on_done.is_nil()) call_fn(on_done, {});
    };
    request.gainDb = capture().gainDb;
    request.maxQueuedChunks = 8;
    const engine::InputSession session = co_await runtime->startListening(std::move(request));
    // A capture that ended during the start must not be recorded: its onStopped has already run,
    // so nothing but an explicit stop would clear the mark again.
    if (!*ended) {
      capture().microphone = Capture::Running{runtime, session};
      const std::optional<std::string> bound = targets::target_key(session.target);
      const Value remember = options.get("remember-label!"_kw);
      // The label is refreshed only if the runtime bound the preferred target itself. When it
      // bound another one, the preference keeps its label.
      if (!remember.is_nil() && bound && Value(*bound) == capture().preferred.key) {
        co_await answerOf(callWith(remember, target_value(session.target)));
      }
      co_return Value::map({{"target-key"_kw, bound ? Value(*bound) : Value()}, {"success"_kw, true}});
    }
    // onStopped returned early without a recorded capture and left the sender registered, so it is
    // removed here.
    asr_stream::unregister_pcm_sender();
    co_return failure("input-capture-ended"_kw, "The microphone stopped while listening was starting.");
  } catch (...) {
    failed = std::current_exception();
  }
  asr_stream::unregister_pcm_sender();
  // A device error keeps its own code as the keyword, so callers can tell such errors apart; the
  // rest share :input-start-failed.
  if (const engine::AudioDeviceError* device = engine::asAudioDeviceError(failed)) {
    co_return failure(Value::keyword(device->code()), device->message());
  }
  co_return failure("input-start-failed"_kw, errorText(failed));
}

async::Task<Value> stopTask() {
  // Cleared before the wait, so that an onStopped caused by stopListening finds nothing recorded
  // and leaves on-done uncalled. The sender goes last, so that audio delivered while the runtime
  // is stopping still has one. With no capture running, the runtime is asked to stop all the same.
  capture().microphone.reset();
  co_await input_runtime()->stopListening();
  asr_stream::unregister_pcm_sender();
  co_return Value::map({{"success"_kw, true}});
}

async::Task<bool> permissionTask() {
  const bool granted = co_await engine::microphonePermissionGranted();
  co_return granted;
}

}  // namespace

async::Future<Value> start(Value options) { return startTask(std::move(options)); }
async::Future<Value> stop() { return stopTask(); }
async::Future<Value> discover_input_devices(bool include_all) { return discoverTask(include_all); }
async::Future<Value> list_input_devices(bool include_all) { return discoverTask(include_all); }
async::Future<bool> is_microphone_permission_granted() { return permissionTask(); }

namespace {

// The member name alone: "awaitingFirstPcm" of ListeningReadiness.awaitingFirstPcm.
template <class E>
Value memberKeyword(E value) {
  const std::string text = engine::toString(value);
  // For a text without a "." find returns npos, and npos + 1 wraps round to 0, so the whole text
  // becomes the keyword.
  return Value::keyword(text.substr(text.find('.') + 1));
}

}  // namespace

// Readiness and generation are in each result. The other keys appear only when the snapshot has
// that part, so an absent key means absent, not nil.
Value input_runtime_snapshot_value(const engine::InputRuntimeSnapshot& snapshot) {
  Value out =
      Value::map({{"readiness"_kw, memberKeyword(snapshot.readiness)}, {"generation"_kw, Value(snapshot.generation)}});
  if (snapshot.failure) {
    // :stage comes from the failure's own readiness, not from the snapshot's.
    out = std::move(out).assoc("failure"_kw, Value::map({{"stage"_kw, memberKeyword(snapshot.failure->readiness)},
                                                         {"message"_kw, Value(snapshot.failure->message)}}));
  }
  if (snapshot.target) {
    out = std::move(out).assoc("target"_kw, target_value(snapshot.target));
    out = std::move(out).assoc("target-key"_kw, Value(snapshot.target->key()));
  }
  if (const engine::AudioBindingRef& b = snapshot.binding) {
    out = std::move(out).assoc("binding"_kw, Value::map({{"target-key"_kw, Value(b->selection().targetKey)},
                                                         {"status"_kw, memberKeyword(b->status())},
                                                         {"verification"_kw, memberKeyword(b->verification())},
                                                         {"generation"_kw, Value(b->generation())}}));
  }
  if (snapshot.format) {
    out = std::move(out).assoc("format"_kw,
                               Value::map({{"encoding"_kw, "pcm16"_kw},
                                           {"sample-rate"_kw, Value(snapshot.format->sampleRate)},
                                           {"channels"_kw, Value(snapshot.format->channels)},
                                           {"bytes-per-sample"_kw, Value(snapshot.format->bytesPerSample)}}));
  }
  if (snapshot.endpointLoss) {
    out = std::move(out).assoc("endpoint-loss"_kw,
                               Value::map({{"generation"_kw, Value(snapshot.endpointLoss->generation)},
                                           {"route"_kw, target_value(snapshot.endpointLoss->route)}}));
  }
  return out;
}

std::shared_ptr<Microphone> capture_microphone() { return std::make_shared<CapturingMicrophone>(); }

// Preference and gain set earlier stay in the microphone being replaced and are not carried over,
// so this has to come before the stored settings are applied.
void install() { microphone_slot().install(capture_microphone()); }

// Returns the gain actually applied: a request above kMaxInputGainDb gives back kMaxInputGainDb.
// Nil and false mean the default, and any other value that is not a number raises the type error
// before the gain changes.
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
