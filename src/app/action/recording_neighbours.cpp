/*
 * Binds each operation the listening actions need to the application's own microphone, session
 * stream, backend client, wake-up detector, background owner and recognizer. The bindings are
 * plain forwarding functions gathered in one table, which neighbours_slot builds on first use and
 * then keeps for the process. The speech stream takes a longer way: its typed adapter is turned
 * into a map of function values, since the run controller calls it by name with dynamic arguments.
 * On that path a connect payload becomes typed options, and futures are wrapped as values on the
 * way back.
 */
#include <span>
#include <utility>

#include "app/action/recording_internal.h"
#include "app/api/audio/microphone.h"
#include "app/api/auth/firebase.h"
#include "app/api/channels/asr_stream.h"
#include "app/api/channels/session_sync.h"
#include "app/api/client.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/linux_local_recognizer.h"
#include "app/audio/wake_up_vad_runtime.h"
#include "audio/background_service.h"
#include "audio/inactivity_notifier.h"
#include "core/async_value.h"
#include "core/fn.h"

namespace zorva::app::action::recording {

namespace {

namespace asr_stream = api::channels::asr_stream;
namespace microphone = api::audio::microphone;

// A missing argument reads as nil, so a function value called with too few arguments does not read
// past the span.
Value arg(std::span<const Value> args, std::size_t i) { return i < args.size() ? args[i] : Value(); }

// The stream's connect options from the controller's payload: its callbacks become the stream's.
asr_stream::ConnectOptions connect_options(const Value& payload) {
  asr_stream::ConnectOptions o;
  // The whole payload is kept, callbacks included, beside the typed callbacks taken from it.
  o.payload = payload;
  // Each callback is set only if the payload holds a function under its key; otherwise the member
  // keeps its default. The lambda owns a copy of the function value, so it does not depend on the
  // payload's lifetime.
  if (const Value f = payload.get("on-message"_kw); is_fn(f)) o.on_message = [f](const Value& m) { call_fn(f, {m}); };
  if (const Value f = payload.get("on-error"_kw); is_fn(f)) o.on_error = [f](const Value& e) { call_fn(f, {e}); };
  if (const Value f = payload.get("on-done"_kw); is_fn(f)) o.on_done = [f] { call_fn(f, {}); };
  return o;
}

// The speech stream's operations as the run controller calls them: function values by name.
Value speech_stream_adapter() {
  // One adapter is fetched for each map and copied into every closure, so the functions stay
  // usable after this call returns.
  const asr_stream::Adapter a = asr_stream::adapter();
  auto later = [](async::Future<Value> f) { return async::future_value(std::move(f)); };
  // Operations that take time answer with a future wrapped as a value. The activity report and the
  // two state queries answer directly, so the controller can use their results without waiting.
  return Value::map(
      {{"connect!"_kw,
        make_fn("connect!",
                [a, later](std::span<const Value> args) { return later(a.connect(connect_options(arg(args, 0)))); })},
       {"close!"_kw,
        make_fn("close!", [a, later](std::span<const Value> args) { return later(a.close(arg(args, 0))); })},
       {"send-audio!"_kw,
        make_fn("send-audio!", [a, later](std::span<const Value> args) { return later(a.send_audio(arg(args, 0))); })},
       {"send-control!"_kw,
        make_fn("send-control!",
                [a, later](std::span<const Value> args) { return later(a.send_control(arg(args, 0), arg(args, 1))); })},
       {"send-wake-hint!"_kw,
        make_fn("send-wake-hint!",
                [a, later](std::span<const Value> args) { return later(a.send_wake_hint(arg(args, 0))); })},
       {"report-vad-activity!"_kw,
        make_fn("report-vad-activity!",
                [a](std::span<const Value> args) { return a.report_vad_activity(arg(args, 0)); })},
       {"send-transcript-candidate!"_kw,
        make_fn("send-transcript-candidate!",
                [a, later](std::span<const Value> args) { return later(a.send_transcript_candidate(arg(args, 0))); })},
       {"send-local-event!"_kw,
        make_fn("send-local-event!",
                [a, later](std::span<const Value> args) { return later(a.send_local_event(arg(args, 0))); })},
       {"active?"_kw, make_fn("active?", [a](std::span<const Value>) { return Value(a.is_active()); })},
       {"connected?"_kw, make_fn("connected?", [a](std::span<const Value>) { return Value(a.is_connected()); })}});
}

// These four coroutines give the calls beneath them the exact result type the table asks for,
// Value or bool. An exception from the awaited call passes through to whoever awaits the future.
async::Task<Value> fetch_policy() { co_return co_await api::client::fetch_asr_policy(); }
async::Task<Value> connect_session() { co_return co_await api::channels::session_sync::connect_session_stream(); }
async::Task<bool> wait_authenticated() { co_return co_await api::channels::session_sync::wait_for_authentication(); }
async::Task<bool> identity_ready() { co_return co_await api::auth::firebase::ensure_initialized(); }

}  // namespace

// Fills every member of the table, so the listening actions can call any of them without testing
// for an empty function. A member added to Neighbours needs a binding here too: calling an empty
// std::function throws std::bad_function_call.
Neighbours application_neighbours() {
  Neighbours n;
  n.stream_adapter = speech_stream_adapter;
  // Asks for the runtime at each call instead of holding it, which lets observe_listening notice
  // that it has been replaced.
  n.input_runtime = [] { return microphone::input_runtime(); };
  n.is_microphone_active = [] { return microphone::is_microphone_active(); };
  n.start_microphone = [](Value options) { return microphone::start(std::move(options)); };
  n.stop_microphone = [] { return microphone::stop(); };
  n.is_microphone_permission_granted = [] { return microphone::is_microphone_permission_granted(); };
  // The task is turned into a future here, so that callers and scripted replacements share one
  // type.
  n.fetch_asr_policy = [] { return async::Future<Value>(fetch_policy()); };
  n.connect_session_stream = [] { return async::Future<Value>(connect_session()); };
  n.wait_for_authentication = [] { return async::Future<bool>(wait_authenticated()); };
  n.initialize_wake_vad = [](Value on_event) {
    return app::audio::wake_up_vad_runtime::initialize(std::move(on_event));
  };
  n.stop_wake_vad = [] { return app::audio::wake_up_vad_runtime::stop(); };
  n.wake_vad = [] { return app::audio::wake_up_vad_runtime::wake_vad(); };
  n.set_listening_active = [](bool active) { return zorva::audio::setZorvaListeningActive(active); };
  n.note_listening_started = [] { zorva::audio::inactivityNotifier().listeningStarted(); };
  n.ensure_identity_initialized = [] { return async::Future<bool>(identity_ready()); };
  n.initialize_local_recognizer = [] { return app::audio::linux_local_recognizer::initialize(); };
  // The future is handed back, but the start body drops it and goes on while the reconnect runs.
  n.reconnect_hosted = [](Value error) {
    return app::audio::asr_lifecycle_controller::reconnect_hosted(std::move(error));
  };
  return n;
}

// The static is built once, on the first call, with the application's table as its default. All
// callers share this one slot, so a replacement installed in it reaches every listening action.
Slot<Neighbours>& neighbours_slot() {
  static Slot<Neighbours> slot(application_neighbours());
  return slot;
}

}  // namespace zorva::app::action::recording
