/*
 * Builds the application's detector in awaited steps, first the model file, then the worker that
 * loads it, and joins the two sides with an adapter. Audio then passes from the detector through
 * the adapter's function to the worker, and the worker's event comes back with its text keys
 * turned into keywords. One static value holds the detector: initialize() fills it or restarts
 * what it finds there, and stop() disposes of it and clears it.
 */
#include "app/audio/wake_up_vad_runtime.h"

#include <array>
#include <exception>
#include <utility>

#include "app/api/auth/session.h"
#include "app/audio/local_asr_artifact_store_io.h"
#include "app/audio/local_asr_manager.h"
#include "app/audio/local_asr_manager_internal.h"
#include "app/audio/native_asr_worker.h"
#include "app/audio/wake_up_vad.h"
#include "core/async_value.h"
#include "core/error.h"
#include "core/fn.h"
#include "core/log.h"

namespace zorva::app::audio::wake_up_vad_runtime {

namespace detail = local_asr_manager::detail;
using local_asr_manager::failure;
using local_asr_manager::success;

namespace {

// The recognizer's worker, started with the detector's model alone.
class WorkerWakeVad final : public NativeWakeVad {
 public:
  explicit WorkerWakeVad(std::shared_ptr<NativeAsrWorker> worker) : worker_(std::move(worker)) {}
  async::Future<Value> acceptVadEvent(std::span<const std::uint8_t> pcm) override {
    return worker_->acceptVadEvent(pcm);
  }
  async::Future<void> resetVad() override { return worker_->resetVad(); }
  async::Future<void> dispose() override { return worker_->dispose(); }

 private:
  // The adapter's functions hold this object and it holds the worker, so the worker lives at least
  // as long as a detector that can still call it.
  std::shared_ptr<NativeAsrWorker> worker_;
};

async::Task<NativeWakeVadPtr> start_worker(std::string model_path) {
  std::shared_ptr<NativeAsrWorker> worker = co_await NativeAsrWorker::startVad(std::move(model_path));
  co_return std::make_shared<WorkerWakeVad>(std::move(worker));
}

// Allocated once and never freed, so no destructor runs on it at program exit, when what it refers
// to may already be gone.
Value& held() {
  static Value* vad = new Value();
  return *vad;
}

const Value& linux_kw() {
  static const Value k = Value::keyword("linux").make_immortal();
  return k;
}

// Without a :clock-ms the detector stamps its events with the loop's wall clock. Settings not
// named here come from wake_up_vad::default_config().
Value detector_options(NativeWakeVadPtr native, Value on_event) {
  return Value::map({{"adapter"_kw, adapter(linux_kw(), std::move(native))},
                     {"config"_kw, Value::map({{"pre-roll-ms"_kw, 500}, {"speech-probability-threshold"_kw, 0.5}})},
                     {"callbacks"_kw, Value::map({{"on-event"_kw, std::move(on_event)}})}});
}

// Being signed out is no error here: the model file is then asked for without a token.
std::optional<std::string> current_token() {
  const Value token = api::auth::session::id_token();
  if (!token.is_string()) return std::nullopt;
  return std::string(token.as_string());
}

std::string vad_path_of(const Value& artifact) {
  const Value path = artifact.get(Value("vad-path"));
  // Thrown inside the try block of initialize_impl(), so a missing path ends as the unavailable
  // result.
  if (!path.is_string()) throw Error("The voice-activity model has no path.");
  return std::string(path.as_string());
}

// `on_event` is used only when a detector is built. One that is already held keeps the callback it
// was created with, and the new one is dropped.
async::Task<Value> initialize_impl(Value on_event) {
  if (!held().is_nil()) {
    const Value vad = held();
    if (wake_up_vad::snapshot(vad).get("phase"_kw) == "active"_kw) {
      co_return success(Value::map({{"already-active?"_kw, true}}));
    }
    co_return wake_up_vad::start(vad);
  }
  if (platform() != linux_kw()) co_return unsupported();

  std::exception_ptr error;
  try {
    const Value artifact = co_await prepare_vad_artifact_slot().get()(current_token());
    const std::string path = vad_path_of(artifact);
    NativeWakeVadPtr native = co_await load_runtime(linux_kw(), path, Value());
    const Value vad = wake_up_vad::create(detector_options(std::move(native), on_event));
    // Nothing waits between create() and start(), so no other code on the loop can find a held
    // detector that was not started yet.
    held() = vad;
    co_return wake_up_vad::start(vad);
  } catch (...) {
    error = std::current_exception();
  }
  // The caller gets the same successful, skipped answer as on another platform, so this line is
  // the only trace of the cause. Nothing is held after a failure, and the next initialize() begins
  // again with the model file.
  log::line("wake_vad_initialization_failed", Value::map({{"error"_kw, log::describe(error)}}));
  co_return unsupported();
}

async::Task<Value> stop_impl() {
  // A copy, because held() may change during the wait: it keeps this detector alive and is what
  // the comparison afterwards needs.
  const Value vad = held();
  if (!vad.is_nil()) {
    co_await wake_up_vad::dispose(vad);
    // A detector initialized while this one was released stays held.
    if (held().identical(vad)) held() = Value();
  }
  co_return success();
}

async::Task<Value> accept_impl(NativeWakeVadPtr native, Value frame) {
  try {
    // The worker is given a view into these bytes, so `bytes` has to stay in the coroutine's frame
    // until the event is back.
    const Value bytes = frame.get("audio-bytes"_kw);
    const Value event = co_await native->acceptVadEvent(bytes.as_bytes());
    co_return success(normalize_vad_event(event));
  } catch (...) {
    // The detector takes this answer as a failed frame: it moves to :failed and emits
    // :wake-vad-failed.
    co_return failure("wake-vad-audio-failed"_kw, log::describe(std::current_exception()));
  }
}

// Errors are not caught here or in dispose_impl(); they reach the detector's call_quietly(), which
// logs them.
async::Task<Value> reset_impl(NativeWakeVadPtr native) {
  co_await native->resetVad();
  co_return success();
}

async::Task<Value> dispose_impl(NativeWakeVadPtr native) {
  co_await native->dispose();
  co_return success();
}

// Wraps the operation's future in a Value, the form in which the detector recognizes that it has
// to wait.
Value async_op(std::string name, std::function<async::Future<Value>(const Value&)> op) {
  return detail::make_fn1(std::move(name),
                          [op = std::move(op)](const Value& arg) { return async::future_value(op(arg)); });
}

}  // namespace

Slot<PlatformReport>& platform_slot() {
  static Slot<PlatformReport> slot([] { return linux_kw(); });
  return slot;
}

Slot<PrepareVadArtifact>& prepare_vad_artifact_slot() {
  static Slot<PrepareVadArtifact> slot(
      [](std::optional<std::string> token) { return local_asr::prepareLocalAsrVadArtifact(std::move(token)); });
  return slot;
}

Slot<StartVad>& start_vad_slot() {
  static Slot<StartVad> slot(
      [](std::string path) { return async::Future<NativeWakeVadPtr>(start_worker(std::move(path))); });
  return slot;
}

async::Future<Value> initialize(Value on_event) { return initialize_impl(std::move(on_event)); }
async::Future<Value> stop() { return stop_impl(); }
Value wake_vad() { return held(); }
// The slot is read at each call, so a replaced report takes effect at once.
Value platform() { return platform_slot().get()(); }

Value unsupported() { return success(Value::map({{"skipped?"_kw, true}, {"reason"_kw, "wake-vad-unavailable"_kw}})); }

async::Future<NativeWakeVadPtr> load_runtime(Value platform, std::string model_path, Value) {
  if (platform != linux_kw()) {
    // The error travels in the future instead of being thrown, so a caller meets it where it
    // awaits. initialize() has tested the platform before; this covers direct calls.
    return async::Future<NativeWakeVadPtr>::failed(
        std::make_exception_ptr(Error("The wake VAD is not available on this platform.")));
  }
  return start_vad_slot().get()(std::move(model_path));
}

// Each function captures the shared pointer and passes it on by value, so a coroutine still
// running has its own hold on the native detector even if the adapter map is gone.
Value adapter(Value, NativeWakeVadPtr native) {
  return Value::map(
      {{"accept-audio!"_kw,
        async_op("accept-audio!",
                 [native](const Value& frame) { return async::Future<Value>(accept_impl(native, frame)); })},
       {"reset!"_kw, async_op("reset!", [native](const Value&) { return async::Future<Value>(reset_impl(native)); })},
       {"dispose!"_kw,
        async_op("dispose!", [native](const Value&) { return async::Future<Value>(dispose_impl(native)); })}});
}

Value normalize_vad_event(const Value& native_event) {
  // Each block's event goes through here: the keys are made once, as text and as keyword.
  static const std::array<std::pair<Value, Value>, 7> keys = [] {
    std::array<std::pair<Value, Value>, 7> out;
    std::size_t i = 0;
    // The list must have exactly as many names as the array has places, because `i` is not
    // checked: an eighth would write past the end, and a sixth as the last would leave a nil key.
    for (const char* key : {"speech-active", "speech-started", "speech-ended", "speech-probability", "speech-threshold",
                            "pre-roll-ms", "post-speech-silence-ms"}) {
      out[i++] = {Value(key).make_immortal(), Value::keyword(key)};
    }
    return out;
  }();
  MapBuilder b(keys.size());
  // Keys outside the list are dropped, and a missing one is present with nil. {"speech-active"
  // true} gives :speech-active true and six nils, which is_wake_event() reads as no event.
  for (const auto& [text, keyword] : keys) b.assoc(keyword, native_event.get(text));
  return std::move(b).build();
}

}  // namespace zorva::app::audio::wake_up_vad_runtime
