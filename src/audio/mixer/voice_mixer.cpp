/*
 * Renders in slices: each takes the queued commands, clears its part of the buffer, adds the
 * listed voices and scales the sum by any fade-in under way. Commands mostly set targets and flags
 * in a MixVoice; mixVoice() turns them into a gain ramp and chooses the memory or the disk path.
 * Both paths advance voice.frame, which mixVoice() then publishes as the position. A sought disk
 * voice passes through placeDisk() until its stream has caught up with the new place.
 */
#include "audio/mixer/voice_mixer.h"

#include <algorithm>

namespace zorva::audio::mixer {

namespace {

// Disk frames are taken in blocks of this many frames.
constexpr std::int64_t kBlockFrames = 1024;

// Adds `frames` stereo frames of `in` into `out`, the gain starting at `gain` and rising by `step`
// a frame.
void accumulate(float* out, const float* in, std::int64_t frames, float gain, float step) {
  for (std::int64_t i = 0; i < frames; ++i) {
    out[2 * i] += in[2 * i] * gain;
    out[2 * i + 1] += in[2 * i + 1] * gain;
    gain += step;
  }
}

}  // namespace

VoiceMixer::VoiceMixer() : scratch_(static_cast<std::size_t>(kBlockFrames) * kChannels) { voices_.reserve(kMaxVoices); }

void VoiceMixer::applyCommands() {
  while (auto command = commands_.pop()) apply(*command);
}

void VoiceMixer::apply(const MixerCommand& command) {
  // Handled before the voice is dereferenced, because this command carries a null one. A new
  // fade-in replaces one under way and starts again from silence.
  if (command.kind == MixerCommand::Kind::fadeIn) {
    fadeLength_ = std::max<std::int64_t>(command.frame, 0);
    fadeDone_ = 0;
    return;
  }
  MixVoice& voice = *command.voice;
  switch (command.kind) {
    case MixerCommand::Kind::add:
      // Starts at full volume instead of ramping, so the attack of the sound is kept; a paused
      // voice starts at 0 and ramps up when resumed.
      voice.gain = voice.paused ? 0.0f : voice.volume;
      if (voices_.size() < kMaxVoices) voices_.push_back(&voice);
      return;
    case MixerCommand::Kind::remove: {
      auto it = std::find(voices_.begin(), voices_.end(), &voice);
      if (it != voices_.end()) voices_.erase(it);
      events_.push(MixerEvent{MixerEvent::Kind::released, voice.handle});
      return;
    }
    case MixerCommand::Kind::pause:
      voice.paused = command.flag;
      return;
    case MixerCommand::Kind::volume:
      voice.volume = command.volume;
      return;
    case MixerCommand::Kind::looping:
      voice.looping = command.flag;
      return;
    case MixerCommand::Kind::fadeIn:
      return;
    case MixerCommand::Kind::seek:
      if (voice.atEnd) return;  // reported ended; the loop removes it
      voice.frame = std::clamp<std::int64_t>(command.frame, 0, voice.lengthFrames);
      if (voice.disk != nullptr) {
        voice.generation = command.generation;
        // Makes placeDisk() sync the stream to the new generation before it reads. A second seek
        // before the first was served starts its count of owed frames afresh.
        voice.synced = false;
        voice.placing = true;
        voice.owed = 0;
      }
      // Published at once, since a silent paused voice skips the publishing in mixVoice() and
      // would go on showing the old place.
      voice.position.store(voice.frame, std::memory_order_release);
      return;
  }
}

// A request for 1200 frames becomes slices of 512, 512 and 176.
void VoiceMixer::render(float* out, std::int64_t frames) {
  for (std::int64_t done = 0; done < frames; done += kRampFrames) {
    renderSlice(out + done * kChannels, std::min(kRampFrames, frames - done));
  }
}

void VoiceMixer::renderSlice(float* out, std::int64_t frames) {
  applyCommands();
  std::fill_n(out, frames * kChannels, 0.0f);
  for (MixVoice* voice : voices_) mixVoice(*voice, out, frames);
  fadeIn(out, frames);
}

void VoiceMixer::fadeIn(float* out, std::int64_t frames) {
  if (fadeDone_ >= fadeLength_) return;
  const auto length = static_cast<float>(fadeLength_);
  // The fade may end inside a slice: with a length of 1000, the second slice of 512 scales 488
  // frames and leaves the last 24 at full level.
  const std::int64_t n = std::min(frames, fadeLength_ - fadeDone_);
  for (std::int64_t i = 0; i < n; ++i) {
    const float gain = static_cast<float>(fadeDone_ + i) / length;
    out[2 * i] *= gain;
    out[2 * i + 1] *= gain;
  }
  fadeDone_ += n;
}

// Happens once per voice: atEnd makes mixVoice() skip it and seek commands ignore it from then on.
void VoiceMixer::reachEnd(MixVoice& voice) {
  voice.atEnd = true;
  if (voice.releaseAtEnd) events_.push(MixerEvent{MixerEvent::Kind::ended, voice.handle});
}

void VoiceMixer::mixVoice(MixVoice& voice, float* out, std::int64_t frames) {
  const float target = voice.paused ? 0.0f : voice.volume;
  // A voice just paused still has a gain above 0, so it is mixed for one more slice to fade out;
  // after that it is skipped and its frame stands still.
  if (voice.atEnd || (voice.paused && voice.gain == 0.0f) || frames <= 0) {
    voice.gain = target;
    return;
  }
  const float from = voice.gain;
  const float step = (target - from) / static_cast<float>(frames);
  if (voice.memory != nullptr) {
    mixMemory(voice, out, frames, from, step);
  } else {
    mixDisk(voice, out, frames, from, step);
  }
  // Set to the exact target, not the summed steps: rounding could leave a tiny remainder, and a
  // paused voice would then fail the test for a gain of 0 and keep playing.
  voice.gain = target;
  voice.position.store(voice.frame, std::memory_order_release);
}

std::int64_t VoiceMixer::mixMemory(MixVoice& voice, float* out, std::int64_t frames, float from, float step) {
  const SoundData& data = *voice.memory;
  // The smaller of the two lengths, so reading never runs past the decoded samples.
  const std::int64_t length = std::min(voice.lengthFrames, data.frames);
  std::int64_t done = 0;
  while (done < frames) {
    if (voice.frame >= length) {
      // A loop shorter than a slice wraps several times: 200 frames fill 512 as 200, 200 and 112.
      // A length of 0 must end here, or the loop would never finish.
      if (!voice.looping || length <= 0) {
        reachEnd(voice);
        break;
      }
      voice.frame = 0;
    }
    const std::int64_t n = std::min(frames - done, length - voice.frame);
    // The starting gain is offset by the frames already done, so the ramp runs on unbroken across
    // a wrap.
    accumulate(out + done * kChannels, data.samples.data() + voice.frame * kChannels, n,
               from + step * static_cast<float>(done), step);
    voice.frame += n;
    done += n;
  }
  return done;
}

bool VoiceMixer::placeDisk(MixVoice& voice, std::int64_t frames) {
  DiskStream& disk = *voice.disk;
  if (!voice.synced && disk.sync(voice.generation)) voice.synced = true;
  if (voice.synced) {
    // Drops the frames whose time has passed as silence. With 1024 owed and 600 readable, 424 stay
    // owed, and this slice's silence adds its 512 to make 936. voice.frame is not moved here, as
    // it already advanced during the silence.
    while (voice.owed > 0) {
      const std::int64_t n = std::min({voice.owed, disk.readable(voice.generation), kBlockFrames});
      if (n <= 0) break;
      disk.read(scratch_.data(), n);
      voice.owed -= n;
    }
    if (voice.owed == 0 && disk.readable(voice.generation) > 0) {
      voice.placing = false;
      return true;
    }
    // Lets mixDisk() go on, find nothing to read and mark the end.
    if (disk.ended(voice.generation)) return true;  // sent past what the file holds
  }
  // The new place's frames have not come yet: the place moves on as the silence plays.
  voice.owed += frames;
  voice.frame += frames;
  if (voice.looping && voice.lengthFrames > 0) {
    voice.frame %= voice.lengthFrames;
  } else {
    voice.frame = std::min(voice.frame, voice.lengthFrames);
  }
  return false;
}

std::int64_t VoiceMixer::mixDisk(MixVoice& voice, float* out, std::int64_t frames, float from, float step) {
  DiskStream& disk = *voice.disk;
  // Waiting after a seek returns early and so is not counted as an underrun.
  if (voice.placing && !placeDisk(voice, frames)) return 0;
  std::int64_t done = 0;
  while (done < frames) {
    const std::int64_t n = std::min({frames - done, disk.readable(voice.generation), kBlockFrames});
    if (n <= 0) break;
    disk.read(scratch_.data(), n);
    accumulate(out + done * kChannels, scratch_.data(), n, from + step * static_cast<float>(done), step);
    voice.frame += n;
    // Only the reported place wraps; the stream itself is read straight on, without a seek.
    if (voice.looping && voice.lengthFrames > 0) voice.frame %= voice.lengthFrames;
    done += n;
  }
  if (done < frames) {
    // Too few frames mean the end only if the stream says so; otherwise the rest of the slice
    // stays silent and the voice tries again in the next one.
    if (disk.ended(voice.generation)) {
      reachEnd(voice);
    } else {
      underruns_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  return done;
}

}  // namespace zorva::audio::mixer
