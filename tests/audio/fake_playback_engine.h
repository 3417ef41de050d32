// FakePlaybackEngine: a playback engine that starts when the test says so and keeps a scripted
// device list; it records every device move. Voices and sources are not its business.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/contracts/playback_engine.h"
#include "core/error.h"

namespace zorva::audio::testing {

// Stands in for the playback engine: a start is parked as an open completer, and the other calls
// answer at once, partly from public fields the test sets. init() fills the queue and
// finishStarts() settles it, with `initialized` turning true when a start succeeds. Both device
// calls end in move(), so one switch fails them alike and one list keeps their order. loadFile()
// and play() throw, which exposes a test that strays into sources or voices.
class FakePlaybackEngine final : public PlaybackEngine {
 public:
  // Starts wait for finishStarts unless startAtOnce is set.
  bool startAtOnce = false;
  int inits = 0;
  bool initialized = false;
  std::vector<PlaybackDevice> devices;
  std::vector<std::string> moves;  // "default" or the sink name, in order
  bool failMoves = false;

  void finishStarts(bool ok) {
    // Empties starts_ before settling anything, so an init() called from a continuation parks in
    // the fresh queue for the next finishStarts() and does not grow the vector this loop walks.
    auto pending = std::move(starts_);
    starts_.clear();
    for (auto& c : pending) {
      if (ok) {
        // Set before the completer answers, so code that resumes on the start already finds
        // isInitialized() true.
        initialized = true;
        c.complete();
      } else {
        c.complete_error(std::make_exception_ptr(Error("Connection refused")));
      }
    }
  }

  async::Future<void> init(PlaybackEngineOptions options) override {
    ++inits;
    // A wrong option marks the test failed but lets the start go on; the fatal ASSERT form needs a
    // function that returns void.
    EXPECT_EQ(options.sampleRate, 44100);
    EXPECT_TRUE(options.releaseEndedVoices);
    if (startAtOnce) {
      initialized = true;
      return async::Future<void>::ready();
    }
    starts_.emplace_back();
    return starts_.back().future();
  }
  bool isInitialized() const override { return initialized; }
  void deinit() override { initialized = false; }

  async::Future<std::vector<PlaybackDevice>> playbackDevices() override {
    return async::Future<std::vector<PlaybackDevice>>::ready(devices);
  }
  async::Future<void> useDevice(PlaybackDevice device) override { return move(device.sinkName); }
  async::Future<void> useSystemDefaultDevice() override { return move("default"); }

  async::Future<SoundSource> loadFile(std::string, SourceLoadMode) override { throw Error("no sources here"); }
  async::Future<void> disposeSource(SoundSource) override { return async::Future<void>::ready(); }
  Microseconds length(SoundSource) const override { return {}; }
  async::Stream<SourceEvent> sourceEvents(SoundSource) const override { return events_.stream(); }
  VoiceHandle play(SoundSource, double, bool, bool) override { throw Error("no voices here"); }
  async::Future<void> stop(VoiceHandle) override { return async::Future<void>::ready(); }
  void setPause(VoiceHandle, bool) override {}
  bool isPaused(VoiceHandle) const override { return false; }
  void setVolume(VoiceHandle, double) override {}
  void setLooping(VoiceHandle, bool) override {}
  void seek(VoiceHandle, Microseconds) override {}
  Microseconds position(VoiceHandle) const override { return {}; }
  async::Stream<AudioDeviceStartFailure> audioDeviceStartFailures() const override { return failures_.stream(); }
  async::Future<void> restartAudioDevice() override { return async::Future<void>::ready(); }

 private:
  async::Future<void> move(std::string to) {
    // A refused move returns before the push, so `moves` lists accepted moves only.
    if (failMoves) return async::Future<void>::failed(std::make_exception_ptr(Error("Sink gone")));
    moves.push_back(std::move(to));
    return async::Future<void>::ready();
  }

  std::vector<async::Completer<void>> starts_;
  async::StreamController<SourceEvent> events_;
  async::StreamController<AudioDeviceStartFailure> failures_;
};

}  // namespace zorva::audio::testing
