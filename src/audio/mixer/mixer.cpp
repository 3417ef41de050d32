/*
 * Runs playback from the loop: it keeps the records of sources and voices and steers the audio
 * side, which renders through voices_, by sending it commands. A loader thread opens files and
 * decodes those kept in memory; a reader thread feeds disk voices. Both post back to the loop
 * through weak pointers. Stopping a voice only asks for its removal: the record stays until the
 * audio side and, for a disk voice, the reader have let go. The output is held while no voice is
 * audible, and when nothing renders the loop applies queued commands itself.
 */
#include "audio/mixer/mixer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>

#include "audio/contracts/audio_error.h"
#include "audio/mixer/sound_file.h"

namespace zorva::audio::mixer {

namespace {

// The stream is borrowed: the voice record that owns it is erased only after the detach was
// answered. The handle travels along so that the answer can find the record.
struct ReaderCommand {
  enum class Kind : std::uint8_t { attach, detach };
  Kind kind = Kind::attach;
  DiskStream* stream = nullptr;
  std::int64_t handle = 0;
};

SoundFileUnreadable loadError(const std::string& path, const std::string& reason) {
  return SoundFileUnreadable("Could not load the sound file \"" + path + "\": " + reason);
}

// Wakes the reader thread for one more pass. Releases before a wait coalesce into one pass, which
// is enough: each pass does all there is. A timed wait blocks in the kernel (the standard
// semaphore's timed wait spins and yields, a cost paid a hundred times a second).
class ReaderWake {
 public:
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex, so a release that falls between the waiter's check and its sleep is
      // not lost.
      pending_ = true;
    }
    ready_.notify_one();
  }
  void acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return pending_; });
    pending_ = false;
  }
  // Returns false when the limit passed without a release. Either way the next wait starts with
  // nothing pending.
  bool try_acquire_for(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool woken = ready_.wait_for(lock, limit, [this] { return pending_; });
    pending_ = false;
    return woken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool pending_ = false;
};

}  // namespace

// Outlives its voices: the set keeps a handle until that voice's record is erased, stopped voices
// included, and a source being disposed goes when the set is empty. Each disposeSource() call that
// finds the source adds its own completer.
struct Mixer::Source {
  std::string path;
  SourceLoadMode mode = SourceLoadMode::memory;
  std::int64_t lengthFrames = 0;
  std::shared_ptr<const SoundData> data;  // memory sources only
  async::StreamController<SourceEvent> events;
  std::set<std::int64_t> voices;
  bool disposing = false;
  std::vector<async::Completer<void>> disposed;
};

// Other threads hold raw pointers to the mix and disk objects, so the record may be erased only
// when both released and detached are true. A memory voice has no stream and starts out detached;
// play() clears the flag for a disk voice.
struct Mixer::Voice {
  std::int64_t handle = 0;
  std::uint64_t source = 0;
  std::unique_ptr<MixVoice> mix;
  std::unique_ptr<DiskStream> disk;
  std::shared_ptr<const SoundData> data;  // keeps memory audio alive while the audio side reads it
  bool paused = false;
  bool live = true;       // calls reach it
  bool reported = false;  // its source heard that it is gone
  bool released = false;  // the audio side let go of it
  bool detached = true;   // the reader thread let go of its disk stream
  std::vector<async::Completer<void>> stopped;
};

struct Mixer::LoadResult {
  std::string path;
  // The mode in effect, which can be disk although memory was asked for.
  SourceLoadMode mode = SourceLoadMode::memory;
  std::int64_t lengthFrames = 0;
  std::shared_ptr<const SoundData> data;
  std::string error;  // empty on success
};

// The reader thread: decodes disk voices ahead of playback and passes the audio side's events on
// to the loop. It owns nothing of the loop's: streams come and go by command, and it answers a
// detach by posting it back.
struct Mixer::Reader {
  // A reference into the mixer, so the thread has to be joined before the mixer's members are
  // destroyed.
  VoiceMixer& voices;
  async::Poster poster;
  std::weak_ptr<Mixer> mixer;
  std::chrono::milliseconds interval;
  // Runs on the reader thread at the end of each pass; may be empty.
  std::function<void()> afterPass;
  // At most two commands per voice are ever queued, far below the room.
  SpscQueue<ReaderCommand, 1024> commands;
  ReaderWake wake;
  std::atomic<bool> stopping{false};
  // Set while the output is held: nothing renders, so nothing drains a ring or sends an event,
  // and a pass waits for a wake instead of the interval.
  std::atomic<bool> idle{false};
  std::thread thread;

  Reader(VoiceMixer& v, async::Poster p, std::weak_ptr<Mixer> m, std::chrono::milliseconds i,
         std::function<void()> after)
      : voices(v), poster(std::move(p)), mixer(std::move(m)), interval(i), afterPass(std::move(after)) {}

  ~Reader() {
    // Set before the wake. The other way round, the thread could wake, still read false and go
    // back to waiting, without a limit when idle.
    stopping.store(true, std::memory_order_release);
    wake.release();
    if (thread.joinable()) thread.join();
  }

  // Called from the loop only, as the queue takes a single producer. The command goes in before
  // the wake, so the pass that follows finds it.
  void push(const ReaderCommand& command) {
    commands.push(command);
    wake.release();
  }

  void run() {
    std::vector<std::pair<std::int64_t, DiskStream*>> streams;
    std::vector<MixerEvent> batch;
    while (!stopping.load(std::memory_order_acquire)) {
      // Commands come first in a pass, so a stream that is being detached is not filled again
      // below.
      while (auto command = commands.pop()) {
        if (command->kind == ReaderCommand::Kind::attach) {
          streams.emplace_back(command->handle, command->stream);
          continue;
        }
        std::erase_if(streams, [&](const auto& s) { return s.second == command->stream; });
        command->stream->close();
        // Posted only after the stream has left the list and its file is closed, because the loop
        // may free the stream as soon as it handles this.
        poster.post([weak = mixer, handle = command->handle] {
          if (auto m = weak.lock()) m->onDetached(handle);
        });
      }
      for (auto& [handle, stream] : streams) stream->fill();
      while (auto event = voices.popEvent()) batch.push_back(*event);
      if (!batch.empty()) {
        poster.post([weak = mixer, events = std::move(batch)] {
          if (auto m = weak.lock()) m->onEvents(events);
        });
        // The vector was moved from; clearing it gives it a known empty state for the next pass.
        batch.clear();
      }
      if (afterPass) afterPass();
      if (idle.load(std::memory_order_acquire)) {
        // Has no time limit: only a wake ends it. Whoever clears idle must therefore also release,
        // as forgetHold() does.
        wake.acquire();
      } else {
        (void)wake.try_acquire_for(interval);
      }
    }
  }
};

// The loader thread: decodes the files asked for, one at a time in the order asked, and posts
// each result back. Jobs are handed over under its mutex, which the loop holds only to push.
struct Mixer::Loader {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;  // under mutex
  bool stopping = false;                   // under mutex
  std::thread thread;

  // The thread member is declared last, so the mutex, the condition and the queue exist before
  // run() touches them.
  Loader() : thread([this] { run(); }) {}

  // A job already running is finished before the join returns, so this can block for as long as
  // one decode takes.
  ~Loader() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
  }

  void push(std::function<void()> job) {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
  }

  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !jobs.empty(); });
        // Tested before the queue, so jobs still waiting at shutdown are dropped and not run.
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      // Runs with the mutex released, so push() does not make the loop wait for a decode.
      job();
    }
  }
};

std::shared_ptr<Mixer> Mixer::create(std::shared_ptr<MixerOutput> output, Options options) {
  auto mixer = std::make_shared<Mixer>(std::move(output), options);
  // The listener is attached here and not in the constructor because a weak pointer needs an
  // object that a shared pointer already owns. Holding it weakly keeps the subscription from
  // prolonging the mixer's life.
  std::weak_ptr<Mixer> weak = mixer;
  mixer->outputFailures_ = mixer->output_->failures().listen([weak](const std::string& reason) {
    if (auto m = weak.lock()) m->onOutputFailure(reason);
  });
  return mixer;
}

Mixer::Mixer(std::shared_ptr<MixerOutput> output, Options options) : output_(std::move(output)), settings_(options) {}

Mixer::~Mixer() {
  outputFailures_.cancel();
  // Nothing renders once the output is closed, and nothing reads a stream once the reader is
  // joined: everything left can be freed here.
  output_->close();
  reader_.reset();
  loader_.reset();
}

// Does nothing when the reader exists. deinit() leaves it running, so a later init() reuses it.
void Mixer::startReader() {
  if (reader_) return;
  reader_ = std::make_unique<Reader>(voices_, async::Loop::current().poster(), weak_from_this(),
                                     settings_.readerInterval, settings_.afterReaderPass);
  // Started only once the Reader is complete and stored, since run() uses its members at once.
  reader_->thread = std::thread([r = reader_.get()] { r->run(); });
}

// --- initialisation and the output ---

async::Future<void> Mixer::init(PlaybackEngineOptions options) {
  if (initialized_) return async::Future<void>::ready();
  // A call made while the output is still opening shares the pending result instead of opening it
  // twice.
  if (opening_) return *opening_;
  // toTime() divides by this rate, so zero must not get through.
  if (options.sampleRate <= 0) {
    return async::Future<void>::failed(std::make_exception_ptr(Error("The sample rate must be positive.")));
  }
  options_ = options;
  startReader();
  async::Completer<void> done;
  opening_ = done.future();
  std::weak_ptr<Mixer> weak = weak_from_this();
  // The render callback holds a plain pointer to the mixer, which is why the destructor closes the
  // output before anything else is freed.
  output_->open(options_.sampleRate, [this](float* out, std::int64_t frames) { voices_.render(out, frames); })
      .then(
          [weak, done]() mutable {
            if (auto m = weak.lock()) {
              m->opening_.reset();
              m->initialized_ = true;
              m->updateHold();
            }
            // Completed even when the mixer is gone, so a caller is not left waiting.
            done.complete();
          },
          [weak, done](std::exception_ptr e) mutable {
            if (auto m = weak.lock()) m->opening_.reset();
            done.complete_error(e);
          });
  return done.future();
}

void Mixer::deinit() {
  if (!initialized_) return;
  // stop() marks the record and sends a command; erasing happens later, in finishIfDone(), so the
  // map does not change under this loop.
  for (auto& [handle, voice] : voiceRecords_) {
    if (voice->live) stop(VoiceHandle{handle});
  }
  std::vector<std::uint64_t> ids;
  // The ids are copied first because disposeSource() erases a source without voices from the map
  // right away.
  for (auto& [id, source] : sources_) ids.push_back(id);
  for (std::uint64_t id : ids) disposeSource(SoundSource{id});
  output_->close();
  initialized_ = false;
  forgetHold();
  // Removals that the closed output did not take are applied from here, so that the stopped voices
  // can still be released.
  driveWhileSilent();
}

void Mixer::onOutputFailure(const std::string& reason) {
  failures_.add(AudioDeviceStartFailure{reason});
  driveWhileSilent();
}

async::Stream<AudioDeviceStartFailure> Mixer::audioDeviceStartFailures() const { return failures_.stream(); }

async::Future<void> Mixer::restartAudioDevice() {
  if (!initialized_) return init(options_);
  output_->close();
  forgetHold();
  // Keeps updateHold() from acting until the new output has settled; the send() below would
  // otherwise reach it.
  reopening_ = true;
  // Numbers the attempt. If a second restart begins before the first has opened, the first finds 2
  // where it expects 1 and leaves the state alone.
  const std::uint64_t attempt = ++reopenAttempt_;
  // Voices stay where the lost output left them; they come back fading in, not at full level.
  MixerCommand fade{MixerCommand::Kind::fadeIn};
  // Milliseconds to frames: 50 ms at 48000 Hz gives 50 * 48000 / 1000 = 2400 frames.
  fade.frame = static_cast<std::int64_t>(settings_.restartFadeIn.count()) * options_.sampleRate / 1000;
  send(fade);
  std::weak_ptr<Mixer> weak = weak_from_this();
  auto opened =
      output_->open(options_.sampleRate, [this](float* out, std::int64_t frames) { voices_.render(out, frames); });
  const auto settle = [weak, attempt](bool ok) {
    auto m = weak.lock();
    if (!m || m->reopenAttempt_ != attempt) return;
    m->reopening_ = false;
    if (ok) m->updateHold();
  };
  opened.then([settle] { settle(true); }, [settle](std::exception_ptr) { settle(false); });
  return opened;
}

async::Future<std::vector<PlaybackDevice>> Mixer::playbackDevices() { return output_->devices(); }

async::Future<void> Mixer::useDevice(PlaybackDevice device) { return output_->useDevice(device.sinkName); }

async::Future<void> Mixer::useSystemDefaultDevice() { return output_->useSystemDefault(); }

// --- commands to the audio side ---

void Mixer::send(const MixerCommand& command) {
  // Goes through the overflow even when there is room, so a new command cannot overtake older ones
  // still waiting.
  overflow_.push_back(command);
  flushOverflow();
  // Comes before the silent drive: a command that makes a voice audible first lifts the hold, and
  // only then is it decided who applies the commands.
  updateHold();
  driveWhileSilent();
}

// Resets the bookkeeping only and does not tell the output; updateHold() does that itself before
// calling this. Idle is cleared before the wake, so the reader returns to timed waits.
void Mixer::forgetHold() {
  held_ = false;
  holdTimer_.cancel();
  if (reader_) {
    reader_->idle.store(false, std::memory_order_release);
    reader_->wake.release();
  }
}

// Goes by the loop's own records. Volume plays no part: a voice at volume 0 still keeps the output
// running.
bool Mixer::anyAudible() const {
  return std::any_of(voiceRecords_.begin(), voiceRecords_.end(),
                     [](const auto& entry) { return entry.second->live && !entry.second->paused; });
}

void Mixer::updateHold() {
  if (!initialized_ || reopening_) return;
  if (anyAudible()) {
    holdTimer_.cancel();
    if (held_) {
      output_->hold(false);
      forgetHold();
    }
    return;
  }
  // A running timer is left alone, so further commands during silence do not postpone the hold.
  if (held_ || holdTimer_.is_active()) return;
  std::weak_ptr<Mixer> weak = weak_from_this();
  holdTimer_ = async::Timer::once(settings_.holdAfter, [weak] {
    auto m = weak.lock();
    // The state is tested again when the timer fires, as it may have changed since the timer was
    // set.
    if (!m || !m->initialized_ || m->reopening_ || m->held_ || m->anyAudible()) return;
    m->held_ = true;
    m->output_->hold(true);
    // An output that cannot pause still renders, and its events still need passing on.
    if (m->reader_ && !m->output_->isRendering()) m->reader_->idle.store(true, std::memory_order_release);
    // Held, the output renders no more: what is still queued is applied here.
    m->driveWhileSilent();
  });
}

void Mixer::flushOverflow() {
  while (!overflow_.empty() && voices_.push(overflow_.front())) overflow_.pop_front();
  // One retry timer at a time is enough, since each retry pushes as many commands as fit and sets
  // the next one if some are left.
  if (overflow_.empty() || overflowRetry_.is_active()) return;
  // The audio side is behind: try again shortly rather than wait for the next command.
  std::weak_ptr<Mixer> weak = weak_from_this();
  overflowRetry_ = async::Timer::once(std::chrono::milliseconds(5), [weak] {
    if (auto m = weak.lock()) m->flushOverflow();
  });
}

void Mixer::driveWhileSilent() {
  // While the output renders, the audio side takes the commands itself; the loop may stand in for
  // it only when nothing renders.
  if (output_->isRendering()) return;
  // Applying makes room, so the whole overflow goes through.
  while (!overflow_.empty()) {
    while (!overflow_.empty() && voices_.push(overflow_.front())) overflow_.pop_front();
    voices_.applyCommands();
  }
  // Needed even with an empty overflow: commands pushed earlier may still sit in the queue.
  voices_.applyCommands();
  // Applying can produce events, and an idle reader would not pass them on without a wake.
  if (reader_) reader_->wake.release();
}

void Mixer::requireInitialized() const {
  if (!initialized_) throw PlaybackEngineNotInitialized();
}

Mixer::Voice* Mixer::liveVoice(VoiceHandle voice) const {
  auto it = voiceRecords_.find(voice.value);
  if (it == voiceRecords_.end() || !it->second->live) return nullptr;
  return it->second.get();
}

std::int64_t Mixer::toFrames(Microseconds position) const { return position.count() * options_.sampleRate / 1000000; }

PlaybackEngine::Microseconds Mixer::toTime(std::int64_t frames) const {
  // Multiplies before dividing to keep precision, and rounds down. At 44100 Hz frame 1 becomes 22
  // microseconds, and toFrames() turns 22 back into frame 0, so a round trip can lose a frame.
  return Microseconds(frames * 1000000 / options_.sampleRate);
}

// --- sources ---

async::Future<SoundSource> Mixer::loadFile(std::string path, SourceLoadMode mode) {
  if (!initialized_) return async::Future<SoundSource>::failed(std::make_exception_ptr(PlaybackEngineNotInitialized()));
  const std::uint64_t load = ++nextLoad_;
  async::Completer<SoundSource> done;
  // The completer stays on the loop; the job carries only the load number, by which onLoaded()
  // finds it again.
  loads_.emplace(load, done);
  const int rate = options_.sampleRate;
  // The limit in frames: 10 seconds at 44100 Hz is 441000.
  const std::int64_t memoryLimit = static_cast<std::int64_t>(settings_.memoryLimit.count()) * rate;
  if (!loader_) loader_ = std::make_unique<Loader>();
  loader_->push(
      [poster = async::Loop::current().poster(), weak = weak_from_this(), load, path, mode, rate, memoryLimit] {
        // Runs on the loader thread, so it works on captured copies alone and does not touch the
        // mixer.
        LoadResult result;
        result.path = path;
        result.mode = mode;
        auto opened = SoundFileReader::open(path, rate);
        if (auto* reason = std::get_if<std::string>(&opened)) {
          result.error = *reason;
        } else {
          SoundFileReader& reader = *std::get<std::unique_ptr<SoundFileReader>>(opened);
          result.lengthFrames = reader.lengthFrames();
          // Long audio would fill the memory: it plays from disk whatever was asked.
          if (mode == SourceLoadMode::memory && reader.lengthFrames() > memoryLimit) result.mode = SourceLoadMode::disk;
          if (result.mode == SourceLoadMode::memory) {
            auto decoded = decodeAll(reader);
            if (auto* sound = std::get_if<DecodedSound>(&decoded)) {
              auto data = std::make_shared<SoundData>();
              data->samples = std::move(sound->samples);
              data->frames = sound->frames;
              // Replaces the length the reader announced with the number of frames actually
              // decoded.
              result.lengthFrames = data->frames;
              result.data = std::move(data);
            } else {
              result.error = std::get<std::string>(decoded);
            }
          }
        }
        poster.post([weak, load, result = std::move(result)]() mutable {
          if (auto m = weak.lock()) m->onLoaded(load, std::move(result));
        });
      });
  return done.future();
}

void Mixer::onLoaded(std::uint64_t load, LoadResult result) {
  auto it = loads_.find(load);
  if (it == loads_.end()) return;
  // Taken out of the map before the entry is erased; it is completed last, when the new source can
  // already be found.
  async::Completer<SoundSource> done = std::move(it->second);
  loads_.erase(it);
  if (!result.error.empty()) {
    done.complete_error(std::make_exception_ptr(loadError(result.path, result.error)));
    return;
  }
  auto source = std::make_unique<Source>();
  source->path = std::move(result.path);
  source->mode = result.mode;
  source->lengthFrames = result.lengthFrames;
  source->data = std::move(result.data);
  const std::uint64_t id = ++nextSource_;
  sources_.emplace(id, std::move(source));
  done.complete(SoundSource{id});
}

std::optional<SourceLoadMode> Mixer::loadedMode(SoundSource source) const {
  auto it = sources_.find(source.id);
  if (it == sources_.end()) return std::nullopt;
  return it->second->mode;
}

async::Future<void> Mixer::disposeSource(SoundSource source) {
  auto it = sources_.find(source.id);
  if (it == sources_.end()) return async::Future<void>::ready();
  Source& s = *it->second;
  async::Completer<void> done;
  s.disposed.push_back(done);
  s.disposing = true;
  std::vector<std::int64_t> voices(s.voices.begin(), s.voices.end());
  for (std::int64_t handle : voices) {
    if (Voice* v = liveVoice(VoiceHandle{handle})) retire(*v);
  }
  // With voices left, finishIfDone() does this when the last one goes. Until then the event stream
  // stays open, so listeners still hear that those voices are gone.
  if (s.voices.empty()) {
    s.events.close();
    for (auto& c : s.disposed) c.complete();
    sources_.erase(it);
  }
  return done.future();
}

PlaybackEngine::Microseconds Mixer::length(SoundSource source) const {
  requireInitialized();
  auto it = sources_.find(source.id);
  if (it == sources_.end()) return Microseconds(0);
  return toTime(it->second->lengthFrames);
}

async::Stream<SourceEvent> Mixer::sourceEvents(SoundSource source) const {
  auto it = sources_.find(source.id);
  if (it == sources_.end()) {
    // An unknown source has nothing to say: a stream that is already closed.
    async::StreamController<SourceEvent> none;
    none.close();
    return none.stream();
  }
  return it->second->events.stream();
}

// --- voices ---

VoiceHandle Mixer::play(SoundSource source, double volume, bool looping, bool paused) {
  requireInitialized();
  auto it = sources_.find(source.id);
  if (it == sources_.end() || it->second->disposing) throw Error("The sound source is not loaded.");
  // Counts records, not audible voices: a stopped voice takes up a place until the audio side and
  // the reader have let go of it.
  if (voiceRecords_.size() >= VoiceMixer::kMaxVoices) throw Error("Too many voices are playing.");
  Source& s = *it->second;
  auto voice = std::make_unique<Voice>();
  voice->handle = ++nextVoice_;
  voice->source = source.id;
  voice->paused = paused;
  voice->mix = std::make_unique<MixVoice>();
  MixVoice& mix = *voice->mix;
  mix.handle = voice->handle;
  mix.lengthFrames = s.lengthFrames;
  mix.releaseAtEnd = options_.releaseEndedVoices;
  mix.volume = static_cast<float>(std::clamp(volume, 0.0, 1.0));
  mix.paused = paused;
  mix.looping = looping;
  if (s.data) {
    voice->data = s.data;
    mix.memory = s.data.get();
  } else {
    // The ring's size in frames, at least 4096. At 48000 Hz, 500 ms gives 24000, while 50 ms would
    // give 2400 and is raised to 4096.
    const std::int64_t ahead = std::max<std::int64_t>(
        4096, static_cast<std::int64_t>(settings_.diskAhead.count()) * options_.sampleRate / 1000);
    voice->disk = std::make_unique<DiskStream>(s.path, options_.sampleRate, ahead, looping);
    voice->detached = false;
    mix.disk = voice->disk.get();
    // The reader learns of the stream before the audio side gets the voice, so decoding can begin
    // early. reader_ is set here because init() starts it before the mixer counts as initialized.
    reader_->push(ReaderCommand{ReaderCommand::Kind::attach, voice->disk.get(), voice->handle});
  }
  const VoiceHandle handle{voice->handle};
  s.voices.insert(voice->handle);
  // Read out before the record is moved into the map. The object it points to stays where it is.
  MixVoice* raw = voice->mix.get();
  voiceRecords_.emplace(handle.value, std::move(voice));
  send(MixerCommand{MixerCommand::Kind::add, raw});
  return handle;
}

// Call this once, on a live voice: the callers test the flag so that a second remove is not sent.
// The flag drops before send(), whose updateHold() must no longer count the voice.
void Mixer::retire(Voice& voice) {
  voice.live = false;
  send(MixerCommand{MixerCommand::Kind::remove, voice.mix.get()});
}

async::Future<void> Mixer::stop(VoiceHandle voice) {
  auto it = voiceRecords_.find(voice.value);
  if (it == voiceRecords_.end()) return async::Future<void>::ready();
  Voice& v = *it->second;
  async::Completer<void> done;
  // Completed in onEvents() when the audio side lets go. Stopping a voice that is already on its
  // way out only adds another waiter.
  v.stopped.push_back(done);
  if (v.live) retire(v);
  return done.future();
}

void Mixer::setPause(VoiceHandle voice, bool paused) {
  Voice* v = liveVoice(voice);
  if (v == nullptr) return;
  // Recorded before send(), because updateHold() reads it there to decide whether the output may
  // rest.
  v->paused = paused;
  MixerCommand c{MixerCommand::Kind::pause, v->mix.get()};
  c.flag = paused;
  send(c);
}

bool Mixer::isPaused(VoiceHandle voice) const {
  requireInitialized();
  Voice* v = liveVoice(voice);
  return v != nullptr && v->paused;
}

void Mixer::setVolume(VoiceHandle voice, double volume) {
  Voice* v = liveVoice(voice);
  if (v == nullptr) return;
  MixerCommand c{MixerCommand::Kind::volume, v->mix.get()};
  c.volume = static_cast<float>(std::clamp(volume, 0.0, 1.0));
  send(c);
}

void Mixer::setLooping(VoiceHandle voice, bool looping) {
  Voice* v = liveVoice(voice);
  if (v == nullptr) return;
  // A disk voice needs the setting in two places: fill() reads this flag to rewind the file, and
  // the command below tells the audio side.
  if (v->disk) v->disk->setLooping(looping);
  MixerCommand c{MixerCommand::Kind::looping, v->mix.get()};
  c.flag = looping;
  send(c);
  // Lets a stream that already reached its end start over without waiting out the reader's
  // interval.
  if (v->disk) reader_->wake.release();
}

void Mixer::seek(VoiceHandle voice, Microseconds position) {
  Voice* v = liveVoice(voice);
  if (v == nullptr) return;
  MixerCommand c{MixerCommand::Kind::seek, v->mix.get()};
  // Keeps the target within the sound: with 48000 frames at 48000 Hz, a seek to 2 seconds asks for
  // 96000 and lands on 48000.
  c.frame = std::clamp<std::int64_t>(toFrames(position), 0, v->mix->lengthFrames);
  if (v->disk) {
    // Asked for before the command is sent, so the command can carry the generation that the audio
    // side has to wait for.
    v->disk->requestSeek(c.frame);
    c.generation = v->disk->requested();
  }
  send(c);
  if (v->disk) reader_->wake.release();
}

PlaybackEngine::Microseconds Mixer::position(VoiceHandle voice) const {
  requireInitialized();
  Voice* v = liveVoice(voice);
  if (v == nullptr) return Microseconds(0);
  return toTime(v->mix->position.load(std::memory_order_acquire));
}

// --- what comes back ---

void Mixer::onEvents(const std::vector<MixerEvent>& events) {
  for (const MixerEvent& event : events) {
    auto it = voiceRecords_.find(event.handle);
    if (it == voiceRecords_.end()) continue;
    Voice& v = *it->second;
    if (event.kind == MixerEvent::Kind::ended) {
      report(v);
      // An ended voice still has to be removed from the audio side. One that was stopped meanwhile
      // is no longer live, and its remove was already sent.
      if (v.live) retire(v);
      continue;
    }
    v.released = true;
    report(v);
    for (auto& c : v.stopped) c.complete();
    v.stopped.clear();
    // The reader is told only now, after the audio side let go, because the stream must outlast
    // the last read from its ring. Its answer arrives in onDetached().
    if (!v.detached) {
      reader_->push(ReaderCommand{ReaderCommand::Kind::detach, v.disk.get(), v.handle});
    }
    // Erases a memory voice at once; a disk voice waits for the reader's answer.
    finishIfDone(event.handle);
  }
}

void Mixer::onDetached(std::int64_t handle) {
  auto it = voiceRecords_.find(handle);
  if (it == voiceRecords_.end()) return;
  it->second->detached = true;
  finishIfDone(handle);
}

void Mixer::report(Voice& voice) {
  // A voice that ends by itself comes through here twice, at its end and at its release; the flag
  // keeps it to one event for the source.
  if (voice.reported) return;
  voice.reported = true;
  auto it = sources_.find(voice.source);
  if (it != sources_.end() && !it->second->events.is_closed()) {
    it->second->events.add(SourceEvent{VoiceHandle{voice.handle}});
  }
}

void Mixer::finishIfDone(std::int64_t handle) {
  auto it = voiceRecords_.find(handle);
  // Called after the release and after the detach; whichever comes last finds both flags set and
  // erases the record.
  if (it == voiceRecords_.end() || !it->second->released || !it->second->detached) return;
  // Copied out first, since the record is gone after the erase.
  const std::uint64_t sourceId = it->second->source;
  voiceRecords_.erase(it);
  auto s = sources_.find(sourceId);
  if (s == sources_.end()) return;
  s->second->voices.erase(handle);
  if (s->second->disposing && s->second->voices.empty()) {
    s->second->events.close();
    for (auto& c : s->second->disposed) c.complete();
    sources_.erase(s);
  }
}

}  // namespace zorva::audio::mixer
