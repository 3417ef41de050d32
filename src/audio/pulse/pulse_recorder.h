// PulseRecorder: the capture service on PulseAudio — a record stream of signed 16-bit
// little-endian PCM at the asked rate and channel count (16 kHz mono here: the server resamples),
// delivered in buffers of the asked size, and the server's input devices. Loop thread only; the
// stream's callbacks run on libpulse's thread and post plain bytes to the loop.
//
// Invariants:
// (1) At most one stream runs; starting another stops the first. Each stream has an id, and
//     what its callbacks post after it was stopped or replaced is dropped, so no buffer follows
//     a stop.
// (2) Every delivered buffer holds whole samples: an odd trailing byte waits for the next one.
// (3) A stream ends with an error, then its end, when the server refuses it, loses its source,
//     or goes away; it never hangs: opening has a time limit, and a lost connection ends the
//     stream even if libpulse says nothing more.
// (4) A named device is opened by its source name and never moved to another source; no device
//     opens the server's default source and follows it.
// (5) Microphone permission is granted unless the server refused this client (an unreachable
//     server counts as granted: the start then fails with the server's error text). Nothing
//     prompts.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "audio/input/recorder.h"
#include "audio/pulse/pulse_client.h"

namespace zorva::audio::pulse {

// A failure the server reported, with its libpulse error code. A refusal's text contains
// "Permission denied", which the capture engine reports as a permission error.
class PulseError : public std::runtime_error {
 public:
  PulseError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class PulseRecorder final : public Recorder, public std::enable_shared_from_this<PulseRecorder> {
 public:
  struct Options {
    // How long a stream may take to open, and a device listing to answer.
    std::chrono::milliseconds openLimit{5000};
    std::chrono::milliseconds queryLimit{1500};
  };

  // Starts the client when a stream or a listing needs it.
  static std::shared_ptr<PulseRecorder> create(std::shared_ptr<PulseClient> client, Options options);
  static std::shared_ptr<PulseRecorder> create(std::shared_ptr<PulseClient> client) {
    return create(std::move(client), Options());
  }
  ~PulseRecorder() override;

  async::Future<bool> hasPermission() override;
  async::Future<async::Stream<PcmBytes>> startStream(RecordConfig config) override;
  async::Future<void> stop() override;
  async::Future<void> dispose() override;
  // The server's sources that are not monitors of a sink, in server order; empty without a
  // server or when the limit runs out.
  async::Future<std::vector<RecordInputDevice>> listInputDevices() override;

  bool isCapturing() const;

  struct Capture;
  // Use create().
  PulseRecorder(std::shared_ptr<PulseClient> client, Options options);

 private:
  void open(const std::shared_ptr<Capture>& capture);
  // What the stream's callbacks post, by stream id.
  void opened(std::uint64_t id);
  void received(std::uint64_t id, PcmBytes bytes);
  void ended(std::uint64_t id, int code);
  void fail(std::uint64_t id, std::exception_ptr error);
  void teardown(Capture& capture);

  std::shared_ptr<PulseClient> client_;
  Options options_;
  std::shared_ptr<Capture> capture_;
  std::uint64_t nextCapture_ = 1;
  async::Subscription clientEvents_;
  bool disposed_ = false;
};

}  // namespace zorva::audio::pulse
