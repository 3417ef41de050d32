// PulseOutput: the mixer's output on PulseAudio — one playback stream of interleaved stereo
// float32 frames on the shared client, and the server's sinks as playback devices. Loop thread
// only; the stream's callbacks run on libpulse's thread, where the write callback renders the
// mix and everything else is posted to the loop as plain values.
//
// Invariants:
// (1) At most one stream exists. Each has an id; what its callbacks post after it was closed or
//     replaced is dropped. Its callbacks are cleared under the main-loop lock before it is
//     released, so render is never called after close() returns.
// (2) In system-default mode the stream follows the server's default sink: after every server
//     change it compares the two and moves itself when the server did not. Choosing a device
//     moves the stream to that sink and keeps it there.
// (3) An open stream that fails, loses its server, or loses its chosen sink is closed and
//     published once on failures(); opening has a time limit and fails with the server's words.
// (4) A held stream is corked: the server neither mixes nor asks for it, and its write callback
//     renders nothing. What the server asked before the cork reached it is answered with
//     silence: it is asked once, and an uncorked stream plays only on a full queue. Letting it
//     go plays the silence still queued first, so what starts then is heard as late as what
//     starts on a stream that played on. A new stream starts unheld.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/mixer/mixer_output.h"
#include "audio/pulse/pulse_client.h"

namespace zorva::audio::pulse {

class PulseOutput final : public mixer::MixerOutput, public std::enable_shared_from_this<PulseOutput> {
 public:
  struct Options {
    // How long opening may take (the connection included), and a query may take to answer.
    std::chrono::milliseconds openLimit{5000};
    std::chrono::milliseconds queryLimit{1500};
    // How much audio the server keeps queued ahead of the speakers; it asks for a quarter of it
    // at a time, so a longer latency wakes the stream (and the server) less often. The mixer
    // ramps in slices of its own, so this does not lengthen fades, but every change (a press, a
    // fade's step) is heard this much later: a fifth of a second still feels immediate.
    std::chrono::milliseconds latency{200};
  };

  static std::shared_ptr<PulseOutput> create(std::shared_ptr<PulseClient> client, Options options);
  static std::shared_ptr<PulseOutput> create(std::shared_ptr<PulseClient> client) {
    return create(std::move(client), Options());
  }
  ~PulseOutput() override;

  async::Future<void> open(int sampleRate, Render render) override;
  void close() override;
  bool isRendering() const override;
  void hold(bool held) override;
  async::Stream<std::string> failures() const override { return failures_.stream(); }

  // The server's sinks in server order: id = position, name = description.
  async::Future<std::vector<PlaybackDevice>> devices() override;
  async::Future<void> useDevice(std::string sinkName) override;
  async::Future<void> useSystemDefault() override;

  // The sink the stream plays on now, or "" without a stream (tests and diagnostics).
  std::string currentSink() const;
  // The server's index of the stream, or none without an open one (tests and diagnostics).
  std::optional<std::uint32_t> streamIndex() const;

  struct Playback;
  // Use create().
  PulseOutput(std::shared_ptr<PulseClient> client, Options options);

 private:
  void connect(const std::shared_ptr<Playback>& playback);
  void opened(std::uint64_t id);
  void ended(std::uint64_t id, const std::string& reason);
  void teardown();
  void onServerChange();
  void onSinkRemoved(std::uint32_t index);
  async::Future<void> moveTo(std::string sinkName);

  std::shared_ptr<PulseClient> client_;
  Options options_;
  std::shared_ptr<Playback> playback_;
  std::uint64_t nextPlayback_ = 1;
  std::optional<std::string> chosenSink_;  // none: the system default
  async::StreamController<std::string> failures_;
  async::Subscription clientEvents_;
  std::uint64_t serverEvents_ = 0;
};

}  // namespace zorva::audio::pulse
