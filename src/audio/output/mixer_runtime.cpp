/*
 * Holds the process's engine slot and merges overlapping starts of an engine into one. The first
 * caller stores a future in the static InFlight record, later callers for that engine get the same
 * future, and the record is cleared when init ends.
 */
#include "audio/output/mixer_runtime.h"

#include <exception>
#include <optional>

#include "audio/contracts/audio_error.h"

namespace zorva::audio {

namespace {

struct InFlight {
  const PlaybackEngine* engine = nullptr;
  std::uint64_t serial = 0;
  std::optional<async::Future<void>> start;
};

InFlight& inFlight() {
  static InFlight flight;
  return flight;
}

}  // namespace

Slot<std::shared_ptr<PlaybackEngine>>& mixerEngineSlot() {
  static Slot<std::shared_ptr<PlaybackEngine>> slot;
  return slot;
}

PlaybackEngineOptions mixerEngineOptions() {
  PlaybackEngineOptions options;
  options.backend = PlaybackBackend::automatic;
  options.releaseEndedVoices = true;
  options.sampleRate = 44100;
  return options;
}

async::Future<void> ensureMixerInitialized(std::shared_ptr<PlaybackEngine> engine) {
  if (!engine) {
    return async::Future<void>::failed(std::make_exception_ptr(StateError("The mixer is not available.")));
  }
  if (engine->isInitialized()) return async::Future<void>::ready();
  InFlight& flight = inFlight();
  if (flight.start && flight.engine == engine.get()) return *flight.start;

  async::Completer<void> done;
  // Numbers each start so that a late ending clears only its own record: if start 1 ends after
  // start 2 of another engine has replaced it, 1 differs from 2 and the record stays.
  const std::uint64_t serial = ++flight.serial;
  flight.engine = engine.get();
  // Stored before init is called, so a call arriving from within init joins this start.
  flight.start = done.future();
  // Forgotten when it ends, so that a failed start is tried again by the next caller.
  auto forget = [serial] {
    InFlight& f = inFlight();
    if (f.serial != serial) return;
    f.start.reset();
    f.engine = nullptr;
  };
  async::Future<void> init;
  try {
    init = engine->init(mixerEngineOptions());
  } catch (...) {
    init = async::Future<void>::failed(std::current_exception());
  }
  init.then(
      [engine, forget, done]() mutable {
        // Cleared before waiters are told, so one that calls again at once does not receive the
        // finished start.
        forget();
        done.complete();
      },
      [engine, forget, done](std::exception_ptr e) mutable {
        forget();
        done.complete_error(e);
      });
  return done.future();
}

}  // namespace zorva::audio
