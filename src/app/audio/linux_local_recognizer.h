// The on-device recognizer of the Linux build: prepares the local model files, creates a local
// recognition manager over an adapter that drives a native recognizer worker, and registers the
// ready manager with the run controller. Its cells (the last manager, the loaded runtime and the
// last stream callbacks) are process-wide: a manager created by a later initialize() drives the
// same runtime. Loop thread only.
//
// Invariants:
// (1) At most one runtime is loaded: loading a model disposes the runtime it replaces.
// (2) No fault of preparation or loading escapes as an exception: initialize() answers a failure
//     result. A fault while handing an event to the manager is logged and swallowed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/audio/native_asr.h"
#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::audio::linux_local_recognizer {

// {:runtime :whispercpp-silero-vad :accelerator :cpu :platform :linux}
const Value& runtime_info();

// The answer of initialize():
//   {:success true :already-ready? true} with a ready manager from an earlier call (registered again);
//   resolve_artifacts()'s failure when the model files could not be prepared;
//   :missing-model-path when the prepared files name no speech model;
//   otherwise the manager's initialization result, unchanged (the manager is registered on success,
//   forgotten on failure).
async::Future<Value> initialize();
// Registers the manager with the run controller. {:success true :already-ready? true}
Value register_ready_manager(const Value& manager);
// {:success true :artifacts <the preparation's map, text keys>}, or
// {:success false :error {:code :linux-artifact-preparation-failed :message <text>}}.
async::Future<Value> resolve_artifacts();

// The recognizer adapter: the nine operations of the manager's contract.
Value operations();
// Sends the chunk's :audio-bytes to the runtime and hands its event on.
// {:success true :latency-ms <the request's round trip>}, or :native-runtime-not-loaded.
async::Future<Value> submit_native_audio(Value arg);
// Ends the open utterance and hands its final on. {:success true}, or :native-runtime-not-loaded.
async::Future<Value> flush_native_stream(Value arg);
// Hands the normalized event to the last stream callbacks' :on-event; dropped without one.
void dispatch_native_event(const Value& event);
// {:provider :local :event-type :text :segment-id :stable-prefix :diagnostics}
Value normalize_native_event(const Value& event);
// {:vad {:provider :finalization-reason}} when the event's diagnostics hold a vad map, else nil.
Value normalize_native_diagnostics(const Value& event);
// The value under the keyword, else (when that is nil or false) under the keyword's name as text.
Value native_value(const Value& map, const Value& key);

// The seams: how model files are prepared (completes with the preparation's map; may fail) and
// how a model path becomes a loaded runtime (may fail).
using PrepareArtifacts = std::function<async::Future<Value>()>;
using StartRuntime = std::function<async::Future<std::shared_ptr<NativeAsrRuntime>>(std::string model_path)>;
Slot<PrepareArtifacts>& prepare_artifacts_slot();
Slot<StartRuntime>& start_runtime_slot();
// Told, with the file system's words, when a preparation failed because the model files could not
// be written here (a full disk, a read-only folder): the user is to hear why listening goes to the
// hosted service. Empty by default.
using ModelNotStored = std::function<void(const std::string& reason)>;
Slot<ModelNotStored>& model_not_stored_slot();

// The cells, for tests and for the run's diagnostics.
Value current_manager();
std::shared_ptr<NativeAsrRuntime> current_runtime();
Value current_callbacks();
// Empties the three cells (the runtime is disposed). Tests only.
void reset_for_testing();

}  // namespace zorva::app::audio::linux_local_recognizer
