/*
 * Puts one future, the runtime's handle for the channel, in front of the playback operations:
 * withHandle awaits it and then forwards the call with the handle. The same handle is kept a
 * second time in handle_, filled by watch, so that the synchronous queries can answer without
 * waiting. Completions travel the other way, from the runtime's shared event stream through a
 * listener to onCompleted. Setting disposed_ silences queries and completions at once, while the
 * runtime's channel is released later, when its handle is known. The content-length request stands
 * apart and shares no state with playback.
 */
#include "audio/output/audio_output_channel.h"

#include <charconv>

#include "audio/audio_composition.h"
#include "audio/time_limit.h"
#include "core/best_effort.h"
#include "core/text.h"
#include "net/http_exchange.h"

namespace zorva::audio {

std::shared_ptr<AudioOutputChannel> AudioOutputChannel::create(std::string channelName,
                                                               std::shared_ptr<AudioOutputRuntime> runtime) {
  if (!runtime) runtime = defaultAudioOutputRuntime();
  auto channel = std::make_shared<AudioOutputChannel>(runtime);
  channel->handleFuture_ = runtime->createChannel(std::move(channelName));
  // A strong pointer in the callback would keep the channel alive until the handle arrives, even
  // after its owner has let it go.
  std::weak_ptr<AudioOutputChannel> weak = channel;
  channel->handleFuture_.then(
      [weak](PlaybackHandle handle) {
        if (auto self = weak.lock()) self->watch(std::move(handle));
      },
      [](std::exception_ptr) {});  // every caller sees the failure through its own wait
  return channel;
}

AudioOutputChannel::AudioOutputChannel(std::shared_ptr<AudioOutputRuntime> runtime) : runtime_(std::move(runtime)) {}

void AudioOutputChannel::watch(PlaybackHandle handle) {
  handle_ = handle;
  // When dispose came before the handle, events_ has already been cancelled, and a subscription
  // made now would have nobody left to cancel it.
  if (disposed_) return;
  std::weak_ptr<AudioOutputChannel> weak = weak_from_this();
  events_ = runtime_->events().listen([weak, handle](const PlaybackEvent& event) {
    auto self = weak.lock();
    // The stream carries the events of all the runtime's channels, so the handle has to be
    // compared.
    if (!self || self->disposed_ || event.handle != handle || event.status != PlaybackStatus::completed) return;
    if (self->onCompleted) self->onCompleted();
  });
}

template <class T>
async::Task<T> AudioOutputChannel::withHandle(std::function<async::Future<T>(const PlaybackHandle&)> call) {
  // Keeps the channel alive across both waits, which is what lets the callers' lambdas capture a
  // bare this. If creating the channel failed, the first wait rethrows that failure and `call`
  // does not run.
  const auto self = shared_from_this();
  const PlaybackHandle handle = co_await handleFuture_;
  co_return co_await call(handle);
}

async::Future<void> AudioOutputChannel::loadUrl(LoadOptions options) {
  return withHandle<void>([this, options](const PlaybackHandle& h) { return runtime_->load(h, options); });
}

async::Future<void> AudioOutputChannel::play() {
  return withHandle<void>([this](const PlaybackHandle& h) { return runtime_->play(h); });
}

async::Future<void> AudioOutputChannel::playAndRestoreVolume(double volume) {
  auto self = shared_from_this();
  return withHandle<void>([self, volume](const PlaybackHandle&) -> async::Future<void> {
    // The coroutine gets the channel and volume as parameters because parameters are copied into
    // its frame, while a lambda's captures stay in the lambda object. The volume is awaited first,
    // so playback does not start at the old level, and a failed setVolume means play is not
    // called.
    return [](std::shared_ptr<AudioOutputChannel> channel, double v) -> async::Task<void> {
      co_await channel->setVolume(v);
      co_await channel->play();
    }(self, volume);
  });
}

async::Future<void> AudioOutputChannel::setPaused(bool paused) {
  return withHandle<void>(
      [this, paused](const PlaybackHandle& h) { return paused ? runtime_->pause(h) : runtime_->play(h); });
}

async::Future<void> AudioOutputChannel::stop() {
  return withHandle<void>([this](const PlaybackHandle& h) { return runtime_->stop(h); });
}

async::Future<void> AudioOutputChannel::seekMilliseconds(std::int64_t milliseconds) {
  return withHandle<void>([this, milliseconds](const PlaybackHandle& h) {
    return runtime_->seek(h, std::chrono::milliseconds(milliseconds));
  });
}

async::Future<void> AudioOutputChannel::setVolume(double volume) {
  return withHandle<void>([this, volume](const PlaybackHandle& h) { return runtime_->setVolume(h, volume); });
}

async::Future<void> AudioOutputChannel::fadeToVolume(double volume) {
  return withHandle<void>(
      [this, volume](const PlaybackHandle& h) { return runtime_->fadeVolume(h, kFadeDuration, volume); });
}

async::Future<void> AudioOutputChannel::crossfadeToUrl(LoadOptions options) {
  options.fade = kFadeDuration;
  return withHandle<void>([this, options](const PlaybackHandle& h) { return runtime_->crossfade(h, options); });
}

async::Future<void> AudioOutputChannel::handoffToUrl(LoadOptions options) {
  return withHandle<void>([this, options](const PlaybackHandle& h) { return runtime_->handoff(h, options); });
}

async::Future<void> AudioOutputChannel::setLooping(bool looping) {
  return withHandle<void>([this, looping](const PlaybackHandle& h) { return runtime_->setLooping(h, looping); });
}

async::Future<std::int64_t> AudioOutputChannel::getCurrentPositionMilliseconds() {
  auto self = shared_from_this();
  return withHandle<std::int64_t>([self](const PlaybackHandle& h) -> async::Future<std::int64_t> {
    return [](std::shared_ptr<AudioOutputChannel> channel, PlaybackHandle handle) -> async::Task<std::int64_t> {
      const AudioOutputRuntime::Milliseconds position = co_await channel->runtime_->position(handle);
      co_return position.count();
    }(self, h);
  });
}

bool AudioOutputChannel::isPlaying() const { return !disposed_ && handle_ && runtime_->isPlaying(*handle_); }

bool AudioOutputChannel::isCompleted() const { return !disposed_ && handle_ && runtime_->isCompleted(*handle_); }

std::optional<std::int64_t> parseContentLength(const std::string& text) {
  std::string digits = text::trim(text);
  // from_chars accepts a leading minus but no plus, so the plus is removed here: " +1024 " becomes
  // "1024" and gives 1024.
  if (!digits.empty() && digits.front() == '+') digits.erase(0, 1);
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  // A number followed by other text is refused as a whole: "1024, 1024" stops at the comma, short
  // of the end. A value too large for 64 bits comes back as an error and also gives nothing.
  if (digits.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

namespace {

async::Task<std::optional<std::int64_t>> headContentLength(std::string address) {
  std::unique_ptr<net::HttpExchange> exchange;
  constexpr std::string_view kWhat = "the audio file's size";
  constexpr std::string_view kWhy = "the size is not known";
  try {
    exchange = net::HttpExchange::start(net::HttpRequest{"HEAD", address, {}, std::nullopt});
  } catch (...) {
    best_effort::gave_up(kWhat, kWhy, std::current_exception());
    co_return std::nullopt;
  }
  std::optional<net::HttpResponse> response;
  try {
    response = co_await withinLimit(exchange->response(), AudioOutputChannel::kContentLengthLimit);
  } catch (...) {
    // Leaving abandons an exchange still running.
    best_effort::gave_up(kWhat, kWhy, std::current_exception());
  }
  if (!response) co_return std::nullopt;
  co_return parseContentLength(response->header("content-length").value_or(""));
}

}  // namespace

async::Future<std::optional<std::int64_t>> AudioOutputChannel::contentLength(std::string address) {
  return headContentLength(std::move(address));
}

async::Future<void> AudioOutputChannel::dispose() {
  if (disposed_) return async::Future<void>::ready();
  // Set before any waiting, so a second call returns a ready future at once, without waiting for
  // the first disposal to finish.
  disposed_ = true;
  return disposeTask();
}

async::Task<void> AudioOutputChannel::disposeTask() {
  const auto self = shared_from_this();
  events_.cancel();
  const PlaybackHandle handle = co_await handleFuture_;
  co_await runtime_->disposeChannel(handle);
}

}  // namespace zorva::audio
