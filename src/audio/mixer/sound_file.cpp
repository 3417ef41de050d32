/*
 * Turns a libsndfile source into stereo frames at the output rate, one small chunk at a time.
 * read() drives it: when stereo_ is used up it calls readSource(), then copies the frames out or
 * passes them through libsamplerate, and stereoOffset_ marks how far they have been consumed. The
 * end comes in two steps: sourceDone_ when the file gives no more, then atEnd_ when nothing is
 * left to hand out, since the converter still holds frames after the last read. seek() resets all
 * of this together, and decodeAll() simply repeats read() until it yields nothing.
 */
#include "audio/mixer/sound_file.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace zorva::audio::mixer {

namespace {

// Source frames decoded per step.
constexpr std::int64_t kChunkFrames = 4096;

// With a null handle, libsndfile answers for the last open that failed, so this must run before
// another open.
std::string describeOpenFailure(SNDFILE* file) {
  std::string reason = sf_strerror(file);
  return reason.empty() ? std::string("The file could not be decoded.") : reason;
}

}  // namespace

std::variant<std::unique_ptr<SoundFileReader>, std::string> SoundFileReader::open(const std::string& path,
                                                                                  int outputRate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return describeOpenFailure(nullptr);
  // A rate of zero would make the constructor divide by zero, so such files are refused here. No
  // reader owns the handle yet, hence the explicit close.
  if (info.channels <= 0 || info.samplerate <= 0 || info.frames <= 0) {
    sf_close(file);
    return std::string("The file holds no audio.");
  }
  return std::make_unique<SoundFileReader>(file, info.samplerate, info.channels, info.frames, outputRate);
}

// Takes ownership of `file`; the destructor closes it. ratio_ must be initialised before
// lengthFrames_, which uses it: 441000 source frames at 44100 Hz become 480000 at 48000 Hz.
SoundFileReader::SoundFileReader(SNDFILE* file, int sourceRate, int sourceChannels, std::int64_t sourceFrames,
                                 int outputRate)
    : file_(file),
      sourceRate_(sourceRate),
      sourceChannels_(sourceChannels),
      outputRate_(outputRate),
      ratio_(static_cast<double>(outputRate) / sourceRate),
      lengthFrames_(static_cast<std::int64_t>(std::llround(static_cast<double>(sourceFrames) * ratio_))) {
  // Samples stay floats in -1..1 whatever the file's integer width.
  sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  if (sourceRate_ != outputRate_) {
    int error = 0;
    resampler_ = src_new(SRC_SINC_FASTEST, kChannels, &error);
    if (resampler_ == nullptr) error_ = src_strerror(error);
  }
  // Room for exactly one chunk, which is why readSource() caps its request at kChunkFrames.
  raw_.resize(static_cast<std::size_t>(kChunkFrames * sourceChannels_));
}

SoundFileReader::~SoundFileReader() {
  if (resampler_ != nullptr) src_delete(resampler_);
  if (file_ != nullptr) sf_close(file_);
}

bool SoundFileReader::readSource(std::int64_t frames) {
  if (sourceDone_) return false;
  frames = std::min(frames, kChunkFrames);
  sf_count_t got = sf_readf_float(file_, raw_.data(), frames);
  if (got <= 0) {
    sourceDone_ = true;
    // libsndfile returns no frames both at the end and on a failure; only its error code tells the
    // two apart.
    if (sf_error(file_) != SF_ERR_NO_ERROR) error_ = sf_strerror(file_);
    return false;
  }
  stereo_.resize(static_cast<std::size_t>(got) * kChannels);
  const int channels = sourceChannels_;
  for (sf_count_t i = 0; i < got; ++i) {
    const float* in = raw_.data() + i * channels;
    float* out = stereo_.data() + i * kChannels;
    if (channels == 1) {
      out[0] = out[1] = in[0];
    } else {
      float left = 0.0f, right = 0.0f;
      // Each side is averaged, not just summed, so it stays within the range of its inputs. With 5
      // channels, left is (0 + 2 + 4) / 3 and right is (1 + 3) / 2.
      for (int c = 0; c < channels; c += 2) left += in[c];
      for (int c = 1; c < channels; c += 2) right += in[c];
      out[0] = left / static_cast<float>((channels + 1) / 2);
      out[1] = right / static_cast<float>(channels / 2);
    }
  }
  stereoOffset_ = 0;
  return true;
}

std::int64_t SoundFileReader::read(float* out, std::int64_t frames) {
  std::int64_t written = 0;
  while (written < frames && !atEnd_ && error_.empty()) {
    std::size_t available = stereo_.size() / kChannels - stereoOffset_;
    if (available == 0 && !sourceDone_) {
      // Source frames needed for the rest of the request, rounded up with one to spare: 512 output
      // frames from 44100 to 48000 Hz need 470.4, so 472 are asked for.
      std::int64_t want = resampler_ == nullptr ? frames - written
                                                : static_cast<std::int64_t>(std::ceil((frames - written) / ratio_)) + 1;
      // A failed read has set sourceDone_, so the next round drains the converter or sets atEnd_;
      // an error ends the loop through its condition.
      if (!readSource(std::max<std::int64_t>(want, 1))) continue;
      available = stereo_.size() / kChannels - stereoOffset_;
    }
    if (resampler_ == nullptr) {
      if (available == 0) {
        atEnd_ = true;
        break;
      }
      std::size_t n = std::min<std::size_t>(available, static_cast<std::size_t>(frames - written));
      std::copy_n(stereo_.data() + stereoOffset_ * kChannels, n * kChannels, out + written * kChannels);
      stereoOffset_ += n;
      written += static_cast<std::int64_t>(n);
      continue;
    }
    SRC_DATA data{};
    data.data_in = stereo_.data() + stereoOffset_ * kChannels;
    data.input_frames = static_cast<long>(available);
    data.data_out = out + written * kChannels;
    data.output_frames = static_cast<long>(frames - written);
    // Tells the converter to give out the frames it holds back for its filter; without it the tail
    // of the sound would be lost.
    data.end_of_input = sourceDone_ ? 1 : 0;
    data.src_ratio = ratio_;
    if (int error = src_process(resampler_, &data); error != 0) {
      error_ = src_strerror(error);
      break;
    }
    // The converter may take only part of its input; the rest stays in stereo_ for the next round
    // or the next call.
    stereoOffset_ += static_cast<std::size_t>(data.input_frames_used);
    written += data.output_frames_gen;
    // Everything read and the converter drained: the end.
    if (sourceDone_ && data.output_frames_gen == 0 && data.input_frames_used == 0) atEnd_ = true;
  }
  return written;
}

bool SoundFileReader::seek(std::int64_t frame) {
  frame = std::clamp<std::int64_t>(frame, 0, lengthFrames_);
  auto sourceFrame = static_cast<sf_count_t>(std::llround(static_cast<double>(frame) / ratio_));
  // Returns before any state changes, so buffered frames and flags survive a refused seek.
  if (sf_seek(file_, sourceFrame, SEEK_SET) < 0) return false;
  // Clears the converter's history, which would otherwise blend sound from the old place into the
  // new one.
  if (resampler_ != nullptr) src_reset(resampler_);
  stereo_.clear();
  stereoOffset_ = 0;
  sourceDone_ = false;
  atEnd_ = false;
  error_.clear();
  return true;
}

std::variant<DecodedSound, std::string> decodeAll(SoundFileReader& reader) {
  DecodedSound sound;
  // The header's length is a good guess; the decoded length is what counts.
  sound.samples.resize(static_cast<std::size_t>(reader.lengthFrames() + 1) * SoundFileReader::kChannels);
  for (;;) {
    std::size_t room = sound.samples.size() / SoundFileReader::kChannels - static_cast<std::size_t>(sound.frames);
    // Keeps room for at least 1024 frames, so a read of 0 means the end or an error, never a full
    // buffer. A 500-frame file starts with room for 501 and grows to 66037 before its first read.
    if (room < 1024) {
      sound.samples.resize(sound.samples.size() + 65536 * SoundFileReader::kChannels);
      continue;
    }
    std::int64_t got =
        reader.read(sound.samples.data() + sound.frames * SoundFileReader::kChannels, static_cast<std::int64_t>(room));
    sound.frames += got;
    if (got == 0) break;
  }
  // An error after some frames keeps what was decoded as a shorter sound.
  if (reader.failed() && sound.frames == 0) return reader.error();
  sound.samples.resize(static_cast<std::size_t>(sound.frames) * SoundFileReader::kChannels);
  sound.samples.shrink_to_fit();
  return sound;
}

}  // namespace zorva::audio::mixer
