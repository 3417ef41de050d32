// The one wake-up detector of the application, bound to the speech library's voice-activity
// model in a worker of its own. Listening calls initialize() and stop(); the run controller reads
// the held detector through wake_vad(). Loop thread only.
//
// Invariants:
// (1) The held detector is set only once the model file is on disk, the model has loaded and the
//     detector exists; a failure on the way leaves nothing held (and a loaded worker is released).
// (2) Only the desktop platform (:linux) loads anything; every other platform keyword is answered
//     with the unavailable result.
// (3) The adapter's :accept-audio! never raises: every failure becomes :wake-vad-audio-failed with
//     the error's text.
// (4) stop() always answers {:success true}; errors of the model's reset and release are swallowed
//     by the detector.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::audio::wake_up_vad_runtime {

// The loaded native detector, as the adapter reaches it (a NativeAsrWorker in the application).
class NativeWakeVad {
 public:
  virtual ~NativeWakeVad() = default;
  // The native event, a map with text keys.
  virtual async::Future<Value> acceptVadEvent(std::span<const std::uint8_t> pcm) = 0;
  virtual async::Future<void> resetVad() = 0;
  virtual async::Future<void> dispose() = 0;
};
using NativeWakeVadPtr = std::shared_ptr<NativeWakeVad>;

// Seams, installed by tests: the platform keyword as the toolkit reports it (:linux here), the
// model file's preparation (the identity token, or nullopt when signed out) and the model's load
// in a worker.
using PlatformReport = std::function<Value()>;
using PrepareVadArtifact = std::function<async::Future<Value>(std::optional<std::string> token)>;
using StartVad = std::function<async::Future<NativeWakeVadPtr>(std::string model_path)>;
Slot<PlatformReport>& platform_slot();
Slot<PrepareVadArtifact>& prepare_vad_artifact_slot();
Slot<StartVad>& start_vad_slot();

// Starts the held detector again when one is held; otherwise, on :linux, prepares the model file,
// loads it, creates the detector with `on_event` as its :on-event and starts it. A failure prints
// "wake_vad_initialization_failed {:error <text>}" and answers unsupported().
async::Future<Value> initialize(Value on_event);
// Disposes of the held detector, if any, and forgets it. {:success true}.
async::Future<Value> stop();
// The held detector, or nil.
Value wake_vad();
Value platform();
// {:success true :skipped? true :reason :wake-vad-unavailable}
Value unsupported();
// On :linux, the worker once it has loaded the model at `model_path`; fails on other platforms.
async::Future<NativeWakeVadPtr> load_runtime(Value platform, std::string model_path, Value unused);
// {:accept-audio! :reset! :dispose!} over the loaded native detector.
Value adapter(Value platform, NativeWakeVadPtr native);
// The native event's seven text keys as keywords, values as they are (nil when missing).
Value normalize_vad_event(const Value& native_event);

}  // namespace zorva::app::audio::wake_up_vad_runtime
