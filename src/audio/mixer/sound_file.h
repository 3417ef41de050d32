// SoundFileReader: one sound file decoded with libsndfile (the format is read from the file's
// contents: WAV, FLAC, Ogg Vorbis, Opus, MP3) into interleaved stereo float frames at the mixer's
// rate, resampled with libsamplerate's fastest sinc converter. Mono is doubled; more channels are
// mixed down (even channels left, odd channels right). Used by one thread at a time: a loader
// thread, or the mixer's disk reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

typedef struct sf_private_tag SNDFILE;
typedef struct SRC_STATE_tag SRC_STATE;

namespace zorva::audio::mixer {

class SoundFileReader {
 public:
  static constexpr int kChannels = 2;

  // The reader, or libsndfile's reason why `path` cannot be decoded (missing, empty, not audio).
  static std::variant<std::unique_ptr<SoundFileReader>, std::string> open(const std::string& path, int outputRate);
  ~SoundFileReader();
  SoundFileReader(const SoundFileReader&) = delete;
  SoundFileReader& operator=(const SoundFileReader&) = delete;

  // The file's length in output frames, as its header says.
  std::int64_t lengthFrames() const { return lengthFrames_; }
  int sourceRate() const { return sourceRate_; }
  int sourceChannels() const { return sourceChannels_; }

  // Decodes up to `frames` frames into `out` (kChannels floats each); returns how many. Fewer
  // than asked only at the end of the file or on a read error (then failed() says so).
  std::int64_t read(float* out, std::int64_t frames);
  bool atEnd() const { return atEnd_; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  // Continues from output frame `frame` (clamped to the file). False when the file cannot seek.
  bool seek(std::int64_t frame);

  SoundFileReader(SNDFILE* file, int sourceRate, int sourceChannels, std::int64_t sourceFrames, int outputRate);

 private:
  // Fills stereo_ with up to `frames` source frames; false at the end or on an error.
  bool readSource(std::int64_t frames);

  SNDFILE* file_ = nullptr;
  SRC_STATE* resampler_ = nullptr;  // none when the rates are equal
  int sourceRate_;
  int sourceChannels_;
  int outputRate_;
  double ratio_;  // output frames per source frame
  std::int64_t lengthFrames_;
  bool atEnd_ = false;
  bool sourceDone_ = false;
  std::string error_;
  std::vector<float> raw_;        // source frames as read
  std::vector<float> stereo_;     // source frames in stereo, not yet resampled
  std::size_t stereoOffset_ = 0;  // frames of stereo_ already used
};

// The whole file decoded into memory: interleaved stereo frames at the mixer's rate.
struct DecodedSound {
  std::vector<float> samples;
  std::int64_t frames = 0;
};

// Decodes what is left of `reader`. Fails (a text) on a read error before any audio came.
std::variant<DecodedSound, std::string> decodeAll(SoundFileReader& reader);

}  // namespace zorva::audio::mixer
