// AudioOutputChannel: one playback channel ("music" or "ambience") as the playback logic holds
// it — a load, crossfade or hand-off as its LoadOptions, volumes from 0 to 1 — on an output runtime
// (the process's by default). It fixes the length of fades and crossfades, reports the end of a
// song through onCompleted, and asks a web server for a file's size. Loop thread only; hold it
// in a shared_ptr (create()).
//
// Invariants:
// (1) The channel is created on the runtime at once; every runtime operation waits for it, so
//     calls made before it exists run in the order of their calls, and a failure to create it
//     reaches every caller.
// (2) onCompleted is called only for completions of this channel's handle, and never after
//     dispose.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/contracts/audio_output.h"
#include "audio/output/audio_output_runtime.h"
#include "core/async_future.h"
#include "core/async_stream.h"

namespace zorva::audio {

class AudioOutputChannel final : public std::enable_shared_from_this<AudioOutputChannel> {
 public:
  static constexpr std::chrono::milliseconds kFadeDuration{3000};
  static constexpr std::chrono::seconds kContentLengthLimit{10};

  // `runtime`: none means the process's defaultAudioOutputRuntime().
  static std::shared_ptr<AudioOutputChannel> create(std::string channelName,
                                                    std::shared_ptr<AudioOutputRuntime> runtime = nullptr);

  // Runtime errors reach the caller unchanged.
  async::Future<void> loadUrl(LoadOptions options);
  async::Future<void> play();
  // setVolume(volume), then play().
  async::Future<void> playAndRestoreVolume(double volume);
  // Paused: pause; not paused: play (a completed song starts again from its beginning).
  async::Future<void> setPaused(bool paused);
  async::Future<void> stop();
  async::Future<void> seekMilliseconds(std::int64_t milliseconds);
  async::Future<void> setVolume(double volume);
  // A fade over kFadeDuration.
  async::Future<void> fadeToVolume(double volume);
  // A crossfade over kFadeDuration, whatever fade the options give: its length is the channel's.
  async::Future<void> crossfadeToUrl(LoadOptions options);
  // A hand-off with the options' fade and start.
  async::Future<void> handoffToUrl(LoadOptions options);
  async::Future<void> setLooping(bool looping);
  async::Future<std::int64_t> getCurrentPositionMilliseconds();
  // False once disposed or while the channel does not exist yet.
  bool isPlaying() const;
  bool isCompleted() const;
  // The "content-length" of a HEAD request to `address`, within kContentLengthLimit; nothing for
  // an address that does not parse, any error, the limit, or a missing or non-numeric header.
  // The status is not looked at.
  static async::Future<std::optional<std::int64_t>> contentLength(std::string address);
  // Once: stops reporting completions, then disposes the runtime's channel.
  async::Future<void> dispose();

  // Called for every completion of this channel; set at any time.
  std::function<void()> onCompleted;

  // Use create().
  explicit AudioOutputChannel(std::shared_ptr<AudioOutputRuntime> runtime);
  AudioOutputChannel(const AudioOutputChannel&) = delete;
  AudioOutputChannel& operator=(const AudioOutputChannel&) = delete;

 private:
  // Waits for the handle, then runs `call` with it.
  template <class T>
  async::Task<T> withHandle(std::function<async::Future<T>(const PlaybackHandle&)> call);
  void watch(PlaybackHandle handle);
  async::Task<void> disposeTask();

  std::shared_ptr<AudioOutputRuntime> runtime_;
  async::Future<PlaybackHandle> handleFuture_;
  std::optional<PlaybackHandle> handle_;
  async::Subscription events_;
  bool disposed_ = false;
};

// The "content-length" header's text read as a whole decimal number (an optional sign, then
// digits, surrounding blanks allowed); nothing for anything else.
std::optional<std::int64_t> parseContentLength(const std::string& text);

}  // namespace zorva::audio
