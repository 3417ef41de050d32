// The speech library's recognizer and wake-up detector, each in a worker thread of its own.
//
// A NativeAsrWorker is the owner side, used on the loop thread only. Its worker thread owns the
// native handles (NativeAsr, NativeVad) and runs one command at a time, in the order sent.
// Commands go to the worker through a single-producer queue; replies come back through the
// loop's Poster. Only plain structs cross: no Value, no exception. The worker answers texts (an
// event's JSON, a failure's message) and the owner decodes them on the loop.
//
// Invariants:
// (1) Request ids start at 0 and are never reused by one worker. A reply settles the pending
//     request of its id; a reply to an id that is not pending (the dispose command's -1, one that
//     arrives after its request failed) is dropped.
// (2) After dispose() no command is sent: a request fails at once with "Native ASR worker
//     stopped." and nothing reaches the worker.
// (3) dispose() fails every pending request, then queues the dispose command; it never waits for
//     the thread. The worker finishes the native call in progress and the commands queued before
//     the dispose command, releases its handles on reading it, and ends by itself.
// (5) Every worker thread is joinable and known to the process: stopAll() disposes the workers
//     still owned, has them drop the commands still queued unrun, and joins every thread, so no
//     native call runs past it (the program calls it before it tears down what the process
//     shares, since a decode in flight would otherwise run on into the exit). Only the native
//     call in progress is waited for.
// (4) Only the two loads have time limits (kit timers, so fake time in tests); a load that runs
//     past its limit disposes the worker, and the load's late reply is dropped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/audio/native_asr.h"
#include "core/async_clock.h"
#include "core/async_future.h"
#include "core/async_loop.h"
#include "core/value.h"

namespace zorva::app::audio {

namespace native_worker {
class CommandQueue;
}

// What a command carries: nothing, a text, or PCM bytes.
using NativeAsrPayload = std::variant<std::monostate, std::string, std::vector<std::uint8_t>>;

// A worker's answer to one command. Intentionally copyable.
struct NativeAsrReply {
  std::int64_t id = 0;
  bool ok = false;
  // The result when ok (none for commands without one), else the failure's message (none when
  // the failure had no text).
  std::optional<std::string> text;
};

inline constexpr async::Duration kModelLoadLimit = std::chrono::seconds(60);
inline constexpr async::Duration kVadLoadLimit = std::chrono::seconds(30);

class NativeAsrWorker final : public NativeAsrRuntime {
 public:
  // Starts a worker and loads the recognizer's model in it, for at most kModelLoadLimit: past it
  // the worker is disposed and the start fails with "Native ASR model loading exceeded the 60
  // second timeout."; any other load failure also disposes the worker and is passed on.
  static async::Task<std::shared_ptr<NativeAsrWorker>> start(std::string model_path);
  // The same for the wake-up detector's model, at most kVadLoadLimit ("Silero wake VAD loading
  // exceeded the 30 second timeout.").
  static async::Task<std::shared_ptr<NativeAsrWorker>> startVad(std::string model_path);
  // A worker with nothing loaded, bound to the library at library_path() (read now, on the
  // loop). start() and startVad() begin with it.
  static std::shared_ptr<NativeAsrWorker> spawn();

  NativeAsrWorker(const NativeAsrWorker&) = delete;
  NativeAsrWorker& operator=(const NativeAsrWorker&) = delete;
  ~NativeAsrWorker() override;  // disposes

  // NativeAsrRuntime: "start", "audio", "flush", "stop".
  async::Future<void> startStream(std::string segment_prefix, std::string language) override;
  async::Future<Value> acceptAudioEvent(std::span<const std::uint8_t> pcm) override;
  async::Future<Value> flushEvent() override;
  async::Future<void> stopStream() override;
  // Ends the worker (see (3)); a second call does nothing. Completes at once.
  async::Future<void> dispose() override;

  // The detector: "vad-audio", answered with its event map ("Silero wake VAD returned an empty
  // event." when the worker answers nothing), and "vad-reset".
  async::Future<Value> acceptVadEvent(std::span<const std::uint8_t> pcm);
  async::Future<void> resetVad();

  // The transport's two halves, which the operations above use. request_ sends one command and
  // answers its reply's text; handleMessage_ settles the request a reply names.
  async::Future<std::optional<std::string>> request_(std::string command, NativeAsrPayload payload = {});
  void handleMessage_(NativeAsrReply reply);

  bool is_stopped() const { return stopped_; }

  // Worker threads of the process that have not ended yet (any thread may ask).
  static int running_threads();
  // Disposes every worker, drops the commands still queued, and joins every worker thread:
  // returns once the native calls in progress have ended and every handle is released. Loop
  // thread; workers spawned later work as before.
  static void stopAll();

 private:
  NativeAsrWorker() = default;

  std::shared_ptr<native_worker::CommandQueue> commands_;
  std::map<std::int64_t, async::Completer<std::optional<std::string>>> pending_;
  std::int64_t nextRequestId_ = 0;
  bool stopped_ = false;
};

}  // namespace zorva::app::audio
