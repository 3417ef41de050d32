/*
 * Forwards each call to the one engine it shares ownership of, keeping no playback state of its
 * own. Only ensureInitialized can start that engine, so it has to finish before the other calls
 * are of use.
 */
#include "audio/output/mixer_playback_api.h"

#include <utility>

#include "audio/output/mixer_runtime.h"

namespace zorva::audio {

NativeMixerPlaybackApi::NativeMixerPlaybackApi(std::shared_ptr<PlaybackEngine> engine) : engine_(std::move(engine)) {}

// Goes through the shared start instead of calling the engine's init, so several players asking at
// the same time wait for one start.
async::Future<void> NativeMixerPlaybackApi::ensureInitialized() { return ensureMixerInitialized(engine_); }

async::Future<SoundSource> NativeMixerPlaybackApi::loadFile(std::string path, SourceLoadMode mode) {
  return engine_->loadFile(std::move(path), mode);
}

VoiceHandle NativeMixerPlaybackApi::play(SoundSource source, bool looping, double volume, bool paused) {
  // The order changes here: looping comes before volume in this interface but after it in the
  // engine's call. bool and double convert to each other implicitly, so a mix-up could compile
  // unnoticed, turning volume 0.5 into true and looping false into 0.0.
  return engine_->play(source, volume, looping, paused);
}

async::Future<void> NativeMixerPlaybackApi::stop(VoiceHandle voice) { return engine_->stop(voice); }

async::Future<void> NativeMixerPlaybackApi::disposeSource(SoundSource source) { return engine_->disposeSource(source); }

void NativeMixerPlaybackApi::setVolume(VoiceHandle voice, double volume) { engine_->setVolume(voice, volume); }

void NativeMixerPlaybackApi::setPause(VoiceHandle voice, bool paused) { engine_->setPause(voice, paused); }

bool NativeMixerPlaybackApi::getPause(VoiceHandle voice) const { return engine_->isPaused(voice); }

MixerPlaybackApi::Microseconds NativeMixerPlaybackApi::getPosition(VoiceHandle voice) const {
  return engine_->position(voice);
}

MixerPlaybackApi::Microseconds NativeMixerPlaybackApi::getLength(SoundSource source) const {
  return engine_->length(source);
}

void NativeMixerPlaybackApi::seek(VoiceHandle voice, Microseconds position) { engine_->seek(voice, position); }

void NativeMixerPlaybackApi::setLooping(VoiceHandle voice, bool looping) { engine_->setLooping(voice, looping); }

async::Stream<SourceEvent> NativeMixerPlaybackApi::sourceEvents(SoundSource source) const {
  return engine_->sourceEvents(source);
}

}  // namespace zorva::audio
