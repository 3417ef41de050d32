/*
 * Joins a native speech recognizer to the generic manager. initialize() has the model files
 * prepared, builds a manager around the functions of operations() and lets it initialize with the
 * model path; load_model() puts the started runtime into the shared cells. Audio passes from
 * submit_audio() to that runtime, and an event it answers goes through normalize_native_event() to
 * the callbacks stored by the last start_stream(). Loading has to come first: without a runtime,
 * starting, submitting and flushing answer a failure result, while stopping and releasing still
 * succeed.
 */
#include "app/audio/linux_local_recognizer.h"

#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "app/api/auth/session.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/local_asr_artifact_store_io.h"
#include "app/audio/local_asr_manager.h"
#include "app/audio/local_asr_manager_init.h"
#include "app/audio/local_asr_manager_internal.h"
#include "app/audio/native_asr_worker.h"
#include "core/async_value.h"
#include "core/log.h"

namespace zorva::app::audio::linux_local_recognizer {

namespace {

namespace manager_api = local_asr_manager;
using manager_api::detail::error_text;
using manager_api::detail::make_fn1;

struct Cells {
  // Filled before the manager's initialization is awaited, so it can hold one that is not ready;
  // initialize_impl() checks the phase before reusing it.
  Value manager;
  // Shared ownership lets an operation that copied the pointer finish its await even when
  // load_model() or release_runtime() has meanwhile emptied or refilled this cell.
  std::shared_ptr<NativeAsrRuntime> runtime;
  // Whatever start_stream() was last given, possibly nil or not a map. It outlives stop_stream()
  // and an unload; only dispose and the test reset clear it.
  Value callbacks;
};

Cells& cells() {
  static Cells c;
  return c;
}

std::int64_t now_ms() { return zorva::api::auth::session::now_ms(); }

Value not_loaded() { return manager_api::failure("native-runtime-not-loaded"_kw, "Native ASR runtime is not loaded."); }

// Only the type is checked, not the content: a number or nil gives the fallback, but an empty
// string is kept, so a segment id of "" does not become "default".
Value text_or(const Value& v, const char* fallback) { return v.is_string() ? v : Value(fallback); }

// Passing no token makes the store use the signed-in session's token for its requests.
async::Future<Value> prepare_with_store() { return local_asr::prepareLocalAsrArtifacts(std::nullopt); }

async::Task<std::shared_ptr<NativeAsrRuntime>> start_worker(std::string model_path) {
  co_return co_await NativeAsrWorker::start(std::move(model_path));
}

// The path may stand at the top level or inside a "model" map. Without a string in either place an
// empty path goes to the start function, which then decides the outcome.
async::Task<Value> load_model(Value arg) {
  Value path = native_value(arg, "model-path"_kw);
  if (path.is_nil() || path == Value(false)) path = native_value(native_value(arg, "model"_kw), "model-path"_kw);
  std::string model_path;
  if (path.is_string()) model_path = path.as_string();
  std::exception_ptr error;
  try {
    // The current runtime stays in its cell until the new one has started, so a failed load leaves
    // it in place. The price is that both can exist for a moment.
    std::shared_ptr<NativeAsrRuntime> loaded = co_await start_runtime_slot().get()(std::move(model_path));
    // One loaded model at a time: the runtime this one replaces is released.
    std::shared_ptr<NativeAsrRuntime> replaced = std::exchange(cells().runtime, std::move(loaded));
    // Not awaited: the answer to the load does not wait for the old runtime to finish, unlike
    // release_runtime(), which does.
    if (replaced) replaced->dispose();
    co_return manager_api::success();
  } catch (...) {
    error = std::current_exception();
  }
  co_return manager_api::failure("native-model-load-failed"_kw, error_text(error));
}

// An exception from the runtime is not turned into a result here, as load_model() does; it reaches
// the caller through the future.
async::Task<Value> start_stream(Value arg) {
  const std::shared_ptr<NativeAsrRuntime> runtime = cells().runtime;
  if (!runtime) co_return not_loaded();
  // Stored before the await, so the callbacks are in place once the runtime has its stream. A
  // missing key stores nil, and later events are then dropped.
  cells().callbacks = native_value(arg, "callbacks"_kw);
  const Value config = native_value(arg, "runtime-config"_kw);
  const Value segment = text_or(native_value(arg, "segment-id"_kw), "default");
  const Value language = text_or(config.is_map() ? native_value(config, "language"_kw) : Value(), "");
  co_await runtime->startStream(std::string(segment.as_string()), std::string(language.as_string()));
  co_return manager_api::success();
}

Value with_latency(std::int64_t ms) { return manager_api::success(Value::map({{"latency-ms"_kw, ms}})); }

async::Task<Value> submit_audio(Value arg) {
  const std::shared_ptr<NativeAsrRuntime> runtime = cells().runtime;
  if (!runtime) co_return not_loaded();
  // Held in the coroutine's frame across the await, which keeps the span passed below valid until
  // the runtime has answered. A value that is not bytes is sent as an empty chunk.
  const Value bytes = native_value(arg, "audio-bytes"_kw);
  const std::int64_t before = now_ms();
  // The runtime takes its own copy of the bytes before it answers.
  const Value event =
      co_await runtime->acceptAudioEvent(bytes.is_bytes() ? bytes.as_bytes() : std::span<const std::uint8_t>());
  // Taken before the event is dispatched, so a slow callback does not count: a request sent at
  // 1000 and answered at 1042 reports 42, however long the callback runs.
  const std::int64_t latency = now_ms() - before;
  if (!event.is_nil()) dispatch_native_event(event);
  co_return with_latency(latency);
}

async::Task<Value> flush_stream() {
  const std::shared_ptr<NativeAsrRuntime> runtime = cells().runtime;
  if (!runtime) co_return not_loaded();
  const Value event = co_await runtime->flushEvent();
  // A nil event means there was nothing to hand on, and the flush still succeeds.
  if (!event.is_nil()) dispatch_native_event(event);
  co_return manager_api::success();
}

// Stopping without a runtime succeeds. The runtime and the callbacks stay in their cells, so
// another stream can start without loading the model again.
async::Task<Value> stop_stream() {
  if (const std::shared_ptr<NativeAsrRuntime> runtime = cells().runtime) co_await runtime->stopStream();
  co_return manager_api::success();
}

async::Task<Value> release_runtime(bool forget_callbacks) {
  // The cell is emptied before the await, so operations that arrive during the disposal answer
  // "not loaded", and a second release finds nothing to dispose twice.
  std::shared_ptr<NativeAsrRuntime> runtime = std::move(cells().runtime);
  cells().runtime.reset();
  if (forget_callbacks) cells().callbacks = Value();
  if (runtime) co_await runtime->dispose();
  co_return manager_api::success();
}

Value adapter_fn(const char* name, std::function<async::Future<Value>(const Value&)> body) {
  return make_fn1(name, [body = std::move(body)](const Value& arg) { return async::future_value(body(arg)); });
}

// For steps that need no work here; they answer a plain result, not a future as adapter_fn() does.
Value at_once(const char* name) {
  return make_fn1(name, [](const Value&) { return manager_api::success(); });
}

// A manager over this recognizer's operations whose events go to the run controller.
manager_api::ManagerRef new_manager() {
  return manager_api::create_manager(Value::map(
      {{"adapter"_kw, operations()},
       {"event-sink"_kw, Value::map({{"accept-event!"_kw, make_fn1("accept-event!",
                                                                   [](const Value& event) {
                                                                     // The manager is taken from the event because it
                                                                     // does not exist yet when this closure is built.
                                                                     // Capturing nothing also keeps the sink from holding
                                                                     // its own manager alive.
                                                                     return async::future_value(
                                                                         asr_lifecycle_controller::handle_local_event(
                                                                             manager_api::event_manager(event), event));
                                                                   })}})},
       {"runtime-info"_kw, runtime_info()},
       {"config"_kw, asr_lifecycle_controller::local_manager_config()}}));
}

Value model_arg(const Value& path) { return Value::map({{"model-path"_kw, path}}); }

void log_initialization(const Value& result, const Value& path) {
  log::line("linux_local_asr_initialization", Value::map({{"success"_kw, result.get("success"_kw)},
                                                          {"error"_kw, get_in(result, {"error"_kw, "code"_kw})},
                                                          {"message"_kw, get_in(result, {"error"_kw, "message"_kw})},
                                                          {"model-path"_kw, path}}));
}

async::Task<Value> initialize_impl() {
  // Only a manager in the ready phase is reused. One that is still initializing for an overlapping
  // call is replaced in the cell by the manager created below.
  const Value stored = cells().manager;
  if (const auto* m = stored.object_if<manager_api::Manager>();
      m != nullptr && m->state.phase == manager_api::Phase::ready)
    co_return register_ready_manager(stored);

  const Value resolved = co_await resolve_artifacts();
  if (!manager_api::is_success(resolved)) co_return resolved;
  const Value path = text_or(native_value(resolved.get("artifacts"_kw), "whisper-path"_kw), "");
  // Leaves before a manager is created, so the cell keeps what it held.
  if (path.as_string().empty())
    co_return manager_api::failure("missing-model-path"_kw, "ZORVA_LOCAL_ASR_MODEL_PATH is not configured.");

  manager_api::ManagerRef manager = new_manager();
  const Value as_value = manager->as_value();
  // Stored before the await so that current_manager() shows it during initialization, and so that
  // the identity test below can tell whether another call has since replaced it.
  cells().manager = as_value;

  const Value result = co_await manager_api::initialize(manager, model_arg(path));
  log_initialization(result, path);
  if (manager_api::is_success(result)) {
    asr_lifecycle_controller::register_local_manager(as_value);
  } else if (cells().manager.identical(as_value)) {
    // Reached only while the cell still holds this call's manager; one stored by a later
    // initialize() during the await is left alone.
    cells().manager = Value();
  }
  co_return result;
}

Value with_artifacts(const Value& artifacts) { return manager_api::success(Value::map({{"artifacts"_kw, artifacts}})); }

async::Task<Value> resolve_artifacts_impl() {
  std::exception_ptr error;
  try {
    co_return with_artifacts(co_await prepare_artifacts_slot().get()());
  } catch (const std::system_error& e) {
    // The files could not be made or written here; a refused or broken download is no news of
    // this kind.
    error = std::current_exception();
    // The text joins the failed step and the system's reason, such as "Cannot write <path>: No
    // space left on device". An empty slot tests false and nothing is told.
    if (const ModelNotStored& tell = model_not_stored_slot().get()) tell(e.what());
  } catch (...) {
    // LocalAsrArtifactException lands here because it derives from std::runtime_error, not
    // std::system_error. This handler has to stay after the narrower one.
    error = std::current_exception();
  }
  co_return manager_api::failure("linux-artifact-preparation-failed"_kw, error_text(error));
}

}  // namespace

const Value& runtime_info() {
  static const Value info = Value::map(
      {{"runtime"_kw, "whispercpp-silero-vad"_kw}, {"accelerator"_kw, "cpu"_kw}, {"platform"_kw, "linux"_kw}});
  return info;
}

async::Future<Value> initialize() { return initialize_impl(); }

Value register_ready_manager(const Value& manager) {
  asr_lifecycle_controller::register_local_manager(manager);
  return manager_api::success(Value::map({{"already-ready?"_kw, true}}));
}

async::Future<Value> resolve_artifacts() { return resolve_artifacts_impl(); }

Value operations() {
  return Value::map({
      {"probe!"_kw, at_once("probe!")},
      {"load-model!"_kw, adapter_fn("load-model!", [](const Value& a) { return load_model(a); })},
      {"warmup!"_kw, at_once("warmup!")},
      {"start-stream!"_kw, adapter_fn("start-stream!", [](const Value& a) { return start_stream(a); })},
      {"submit-audio!"_kw, adapter_fn("submit-audio!", [](const Value& a) { return submit_native_audio(a); })},
      {"flush!"_kw, adapter_fn("flush!", [](const Value& a) { return flush_native_stream(a); })},
      {"stop-stream!"_kw, adapter_fn("stop-stream!", [](const Value&) { return stop_stream(); })},
      {"unload-model!"_kw, adapter_fn("unload-model!", [](const Value&) { return release_runtime(false); })},
      {"dispose!"_kw, adapter_fn("dispose!", [](const Value&) { return release_runtime(true); })},
  });
}

async::Future<Value> submit_native_audio(Value arg) { return submit_audio(std::move(arg)); }

async::Future<Value> flush_native_stream(Value) { return flush_stream(); }

void dispatch_native_event(const Value& event) {
  // A copy, so the handler stays alive if it starts a new stream and thereby replaces the cell
  // while it runs.
  const Value callbacks = cells().callbacks;
  const Value on_event = callbacks.is_map() ? callbacks.get("on-event"_kw) : Value();
  if (on_event.is_nil()) return;
  try {
    // Normalizing happens inside the try block too, so a fault there is logged like one in the
    // handler and does not cost submit_audio() its latency result.
    manager_api::detail::call1(on_event, normalize_native_event(event));
  } catch (...) {
    log::line("linux_local_asr_transcript_event_error",
              Value::map({{"error"_kw, error_text(std::current_exception())}}));
  }
}

// A text type such as "final" becomes the keyword :final, and a type that is not text becomes nil.
// Missing text and prefix become "", so handlers need no nil check for them.
Value normalize_native_event(const Value& event) {
  const Value type = native_value(event, "event"_kw);
  const Value text = native_value(event, "text"_kw);
  const Value prefix = native_value(event, "stable-prefix"_kw);
  return Value::map({{"provider"_kw, "local"_kw},
                     {"event-type"_kw, type.is_string() ? Value::keyword(type.as_string()) : Value()},
                     {"text"_kw, text.is_nil() ? Value("") : text},
                     {"segment-id"_kw, native_value(event, "segment-id"_kw)},
                     {"stable-prefix"_kw, prefix.is_nil() ? Value("") : prefix},
                     {"diagnostics"_kw, normalize_native_diagnostics(event)}});
}

Value normalize_native_diagnostics(const Value& event) {
  const Value diagnostics = native_value(event, "diagnostics"_kw);
  const Value vad = diagnostics.is_map() ? native_value(diagnostics, "vad"_kw) : Value();
  if (!vad.is_map()) return Value();
  return Value::map(
      {{"vad"_kw, Value::map({{"provider"_kw, native_value(vad, "provider"_kw)},
                              {"finalization-reason"_kw, native_value(vad, "finalization-reason"_kw)}})}});
}

// With the key :text and a map holding only "text", the first lookup finds nothing and the second
// returns the value. A false under the keyword is not returned either: the text key then decides.
// The key must have a name, so pass a keyword.
Value native_value(const Value& map, const Value& key) {
  if (!map.is_map()) return Value();
  const Value v = map.get(key);
  if (v.truthy()) return v;
  return map.get(Value(std::string(key.name())));
}

Slot<ModelNotStored>& model_not_stored_slot() {
  static Slot<ModelNotStored> slot;
  return slot;
}

Slot<PrepareArtifacts>& prepare_artifacts_slot() {
  static Slot<PrepareArtifacts> slot(prepare_with_store);
  return slot;
}

Slot<StartRuntime>& start_runtime_slot() {
  static Slot<StartRuntime> slot([](std::string path) -> async::Future<std::shared_ptr<NativeAsrRuntime>> {
    return start_worker(std::move(path));
  });
  return slot;
}

Value current_manager() { return cells().manager; }
std::shared_ptr<NativeAsrRuntime> current_runtime() { return cells().runtime; }
Value current_callbacks() { return cells().callbacks; }

// The disposal is started but not awaited, since this is a plain function. The cells are
// overwritten in place, so references from cells() stay valid.
void reset_for_testing() {
  Cells& c = cells();
  if (c.runtime) c.runtime->dispose();
  c = Cells{};
}

}  // namespace zorva::app::audio::linux_local_recognizer
