/*
 * Queues PCM chunks and hands them one at a time to a send function through a single delivery
 * coroutine. send() checks state, generation and room, appends the chunk and, if no pump is
 * running, schedules deliver(), which loops until the queue is empty or the status leaves
 * connected. close() and dispose() change the status first, then wait for that pump. All of them
 * work on one shared Core, which the coroutines keep alive while they run.
 */
#include "audio/transport/callback_pcm_transport.h"

#include "audio/contracts/audio_error.h"
#include "core/async_loop.h"

namespace zorva::audio {

namespace {

struct PendingFrame {
  PcmChunk chunk;
  async::Completer<PcmTransportResult> result;
};

PcmTransportResult refused(const char* reason, std::exception_ptr error = nullptr) {
  return PcmTransportResult{false, reason, std::move(error)};
}

}  // namespace

// Shared with the delivery task, which may outlive the transport object by a few turns.
struct CallbackPcmTransport::Core {
  SendPcm send;
  std::deque<PendingFrame> pending;
  std::optional<async::Future<void>> pump;
  std::optional<CaptureFormat> format;
  std::optional<std::int64_t> lastGeneration;
  PcmTransportStatus status = PcmTransportStatus::disconnected;
  bool disposed = false;
  std::optional<async::Future<void>> disposing;

  void requireLive() const {
    if (disposed) throw StateError("CallbackPcmTransport has been disposed.");
  }

  void rejectPending(const char* reason, std::exception_ptr error = nullptr) {
    std::deque<PendingFrame> frames = std::move(pending);
    // A moved-from deque has unspecified contents, so it is cleared explicitly before any result
    // completes.
    pending.clear();
    for (PendingFrame& f : frames) {
      if (!f.result.is_completed()) f.result.complete(refused(reason, error));
    }
  }
};

namespace {

async::Task<void> deliver(std::shared_ptr<CallbackPcmTransport::Core> core, async::Completer<void> done) {
  while (!core->pending.empty() && core->status == PcmTransportStatus::connected) {
    PendingFrame frame = std::move(core->pending.front());
    // The frame leaves the queue before it is sent, so a close meanwhile rejects only those behind
    // it and this one still reports its real outcome.
    core->pending.pop_front();
    bool sent = false;
    std::exception_ptr error;
    async::Future<bool> answer;
    try {
      answer = core->send(frame.chunk.bytes());
    } catch (...) {
      error = std::current_exception();
    }
    if (!error) {
      try {
        sent = co_await answer;
      } catch (...) {
        error = std::current_exception();
      }
    }
    if (sent && !error) {
      frame.result.complete(PcmTransportResult{true, "sent", nullptr});
      // A zero-delay kit timer: timers and I/O get their turn before the next frame.
      co_await async::delay(async::Duration::zero());
      continue;
    }
    // With three chunks queued and the first answering false, all three complete with
    // "send-failed" and the other two never reach the send function.
    core->status = PcmTransportStatus::failed;
    frame.result.complete(refused("send-failed", error));
    core->rejectPending("send-failed", error);
    break;
  }
  // Nothing suspends between the loop's last check and this reset, so no send can append a chunk
  // to a pump that has already finished.
  core->pump.reset();
  done.complete();
}

}  // namespace

CallbackPcmTransport::CallbackPcmTransport(SendPcm send) : core_(std::make_shared<Core>()) {
  core_->send = std::move(send);
}

CallbackPcmTransport::~CallbackPcmTransport() = default;

async::Future<void> CallbackPcmTransport::connect() {
  core_->requireLive();
  if (core_->status != PcmTransportStatus::connected) {
    core_->format = CaptureFormat::pcm16Mono16k();
    core_->status = PcmTransportStatus::connected;
  }
  return async::Future<void>::ready();
}

async::Future<PcmTransportResult> CallbackPcmTransport::send(PcmChunk chunk) {
  using Result = async::Future<PcmTransportResult>;
  Core& c = *core_;
  c.requireLive();
  if (c.status == PcmTransportStatus::failed) return Result::ready(refused("failed"));
  if (c.status != PcmTransportStatus::connected) return Result::ready(refused("disconnected"));
  // Equal generations pass: after generation 5 is accepted, 5 and 6 are taken and 4 is refused.
  if (c.lastGeneration && chunk.captureGeneration() < *c.lastGeneration) {
    return Result::ready(refused("stale-generation"));
  }
  if (c.pending.size() >= kMaxPending) return Result::ready(refused("backpressure"));
  // Recorded only once every check has passed, so a chunk refused for backpressure does not raise
  // the bar.
  c.lastGeneration = chunk.captureGeneration();
  async::Completer<PcmTransportResult> result;
  c.pending.push_back(PendingFrame{std::move(chunk), result});
  if (!c.pump) {
    async::Completer<void> done;
    // Set before delivery is scheduled, so later sends only append; a second pump would allow two
    // outstanding sends.
    c.pump = done.future();
    async::Loop::current().schedule([core = core_, done] { deliver(core, done); });
  }
  return result.future();
}

namespace {

async::Task<void> closeNow(std::shared_ptr<CallbackPcmTransport::Core> core) {
  core->status = PcmTransportStatus::disconnected;
  core->format.reset();
  core->rejectPending("disconnected");
  if (core->pump) {
    // Copied because deliver() resets core->pump while this coroutine is suspended on it.
    async::Future<void> pump = *core->pump;
    co_await pump;
  }
  core->pump.reset();
}

async::Task<void> disposeNow(std::shared_ptr<CallbackPcmTransport::Core> core) {
  co_await closeNow(core);
  // Set only after the pump has ended; a send during the wait is answered "disconnected" instead
  // of raising.
  core->disposed = true;
}

}  // namespace

async::Future<void> CallbackPcmTransport::close() {
  core_->requireLive();
  return closeNow(core_);
}

async::Future<void> CallbackPcmTransport::dispose() {
  if (!core_->disposing) core_->disposing = disposeNow(core_).future();
  return *core_->disposing;
}

PcmTransportStatus CallbackPcmTransport::status() const { return core_->status; }

std::optional<CaptureFormat> CallbackPcmTransport::format() const { return core_->format; }

}  // namespace zorva::audio
