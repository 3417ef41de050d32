/*
 * Each source buffer is converted, put through a one-time byte-rate check, then numbered and sent
 * out on the pcm stream. The capture ends when the source finishes, the check fails or stop() is
 * called; after a failure or a stop, stopped_ silences whatever the source still delivers. For an
 * error, a failure or the source's end, the engine's callback runs before the pcm stream gets the
 * same news.
 */
#include "audio/input/record_input_session.h"

#include <cmath>

#include "audio/contracts/audio_error.h"

namespace zorva::audio {

std::exception_ptr translateCaptureError(std::exception_ptr error) {
  // Null and errors that are already AudioDeviceError pass straight through, so translating an
  // error twice changes nothing.
  if (!error || asAudioDeviceError(error) != nullptr) return error;
  std::string text = errorText(error);
  if (text.find("NotAllowedError") != std::string::npos || text.find("Permission denied") != std::string::npos) {
    return std::make_exception_ptr(
        AudioDeviceError("microphone-permission-denied", "Zorva needs microphone permission to listen."));
  }
  return error;
}

std::shared_ptr<RecordInputSession> RecordInputSession::create(async::Stream<PcmBytes> source,
                                                               std::function<PcmBytes(const PcmBytes&)> convert,
                                                               Clock clock, AudioTargetRef target,
                                                               std::int64_t captureGeneration, Callbacks callbacks) {
  auto session = std::make_shared<RecordInputSession>(std::move(convert), std::move(clock), std::move(target),
                                                      captureGeneration, std::move(callbacks));
  // The session owns the subscription, so handlers holding a shared_ptr would form a cycle and
  // keep the session alive for good. Listening starts here rather than in the constructor because
  // a weak_ptr needs the finished shared_ptr.
  std::weak_ptr<RecordInputSession> weak = session;
  session->source_ = source.listen(
      [weak](const PcmBytes& b) {
        if (auto s = weak.lock()) s->onBuffer(b);
      },
      [weak](std::exception_ptr e) {
        if (auto s = weak.lock()) s->onSourceError(e);
      },
      [weak] {
        if (auto s = weak.lock()) s->onSourceDone();
      });
  return session;
}

// startedAt_ is read by calling clock_, which works because the class declares clock_ first; with
// the two fields swapped, an empty function would be called.
RecordInputSession::RecordInputSession(std::function<PcmBytes(const PcmBytes&)> convert, Clock clock,
                                       AudioTargetRef target, std::int64_t captureGeneration, Callbacks callbacks)
    : convert_(std::move(convert)),
      clock_(std::move(clock)),
      startedAt_(clock_()),
      target_(std::move(target)),
      generation_(captureGeneration),
      callbacks_(std::move(callbacks)) {}

void RecordInputSession::onBuffer(const PcmBytes& source) {
  // A source that ends closes pcm_ without setting stopped_, so both are tested.
  if (stopped_ || pcm_.is_closed()) return;
  PcmBytes buffer = convert_ ? convert_(source) : source;
  std::chrono::microseconds offset = clock_() - startedAt_;
  // The check sees the converted length, since the expected rate is that of the output format. It
  // runs before a number is taken, so the buffer that fails it uses up no sequence number.
  if (checkByteRate(buffer.size(), offset)) return;
  std::int64_t sequence = sequence_++;
  pcm_.add(PcmChunk(std::move(buffer), CaptureFormat::pcm16Mono16k(), offset, sequence, generation_));
}

bool RecordInputSession::checkByteRate(std::size_t length, std::chrono::microseconds offset) {
  if (rateChecked_) return false;
  if (!firstBlockOffset_) {
    firstBlockOffset_ = offset;
    return false;
  }
  // The first buffer's bytes are left out because they were recorded before the measured time
  // began. With 60,000 bytes after exactly 2 s the rate is 30,000 B/s, a deviation of 0.0625,
  // which passes; 96,000 bytes give 48,000 B/s and 0.5, which fails.
  bytesSinceFirstBlock_ += static_cast<std::int64_t>(length);
  std::chrono::microseconds elapsed = offset - *firstBlockOffset_;
  if (elapsed < kRateWindow) return false;
  double rate = static_cast<double>(bytesSinceFirstBlock_) * 1'000'000.0 / static_cast<double>(elapsed.count());
  double deviation = std::abs(rate - kBytesPerSecond) / kBytesPerSecond;
  // A NaN deviation fails too: it is not "within 10 %".
  if (!(deviation <= 0.1)) {
    fail();
    return true;
  }
  rateChecked_ = true;
  return false;
}

void RecordInputSession::fail() {
  // Set before the callback, so a stop() made from inside it finds the session already stopped and
  // leaves the rest to this method.
  stopped_ = true;
  auto error = std::make_exception_ptr(
      AudioDeviceError("capture-format-mismatch", "Capture byte rate does not match the requested PCM format."));
  if (callbacks_.failed) callbacks_.failed(*this, error);
  pcm_.add_error(error);
  source_.cancel();
  pcm_.close();
}

// An error does not end the capture: stopped_ stays false and later buffers still become chunks.
void RecordInputSession::onSourceError(std::exception_ptr error) {
  if (stopped_) return;
  std::exception_ptr translated = translateCaptureError(error);
  if (callbacks_.error) callbacks_.error(*this, translated);
  if (!pcm_.is_closed()) pcm_.add_error(translated);
}

void RecordInputSession::onSourceDone() {
  if (stopped_) return;
  if (callbacks_.ended) callbacks_.ended(*this);
  pcm_.close();
}

// Calls none of the callbacks, and does nothing on a second call or after a failed rate check.
async::Future<void> RecordInputSession::stop() {
  if (!stopped_) {
    stopped_ = true;
    source_.cancel();
    pcm_.close();
  }
  return async::Future<void>::ready();
}

}  // namespace zorva::audio
