/*
 * Plays the mixer's audio through one PulseAudio stream, and lists, chooses and follows the sinks
 * it can play on. open() records a Playback and waits for the client, then connect() creates the
 * stream; its READY state leads to opened(), while a failure, a timeout or a lost server leads to
 * ended(), both on the loop. The stream and its Side are shared with libpulse's thread under the
 * main-loop lock, and the playback's id lets late posts be recognised and dropped. Questions to
 * the server go through ask(), whose callbacks fill a Pending and finish it. chosenSink_ decides
 * between a fixed device and following the default.
 */
#include "audio/pulse/pulse_output.h"

#include <algorithm>

#include "audio/pulse/pulse_question_internal.h"
#include "core/error.h"

namespace zorva::audio::pulse {

namespace {

// One stereo frame: two 4-byte floats, so 8 bytes. Byte counts from libpulse are divided by this
// before they reach render, which counts in frames.
constexpr std::size_t kFrameBytes = 2 * sizeof(float);

// The answer being built by onSinkInfo. defaultSink is filled in before the question is sent, so
// the callback can mark the default without reading anything of the loop's.
struct SinkList {
  std::string defaultSink;
  std::vector<PlaybackDevice> devices;
};

// Called once per question, so it takes over the Pending that ask() released. Without server info
// the value stays empty, which useDefaultTask reads as "default unknown" and moves nothing.
void onDefaultSink(pa_context*, const pa_server_info* info, void* userdata) {
  std::unique_ptr<Pending<std::string>> pending(static_cast<Pending<std::string>*>(userdata));
  if (info != nullptr) pending->value = text(info->default_sink_name);
  pending->finish();
}

// Called once for each sink with eol 0, then a last time with eol positive at the end of the list
// or negative on an error. The Pending must outlive the rows, so it is owned, and freed, in the
// last call alone.
void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* pending = static_cast<Pending<SinkList>*>(userdata);
  SinkList& list = pending->value;
  if (eol == 0 && info != nullptr) {
    PlaybackDevice device;
    // The size before the row is added is its position: the first sink gets 0, the second 1.
    device.id = static_cast<int>(list.devices.size());
    device.name = text(info->description);
    device.sinkName = text(info->name);
    device.isDefault = device.sinkName == list.defaultSink;
    list.devices.push_back(std::move(device));
    return;
  }
  std::unique_ptr<Pending<SinkList>> owned(pending);
  // An error can come after some rows have arrived; a partial list is dropped, so the caller gets
  // an empty one, as when the server does not answer.
  if (eol < 0) list.devices.clear();
  owned->finish();
}

// The result of an operation that only succeeds or fails: the server's words on failure.
void onSuccess(pa_context* c, int success, void* userdata) {
  std::unique_ptr<Pending<std::string>> pending(static_cast<Pending<std::string>*>(userdata));
  // Empty means success, and moveTo() relies on that. The error is read here, inside the callback,
  // because a later operation on the same context can overwrite it.
  pending->value = success != 0 ? std::string() : std::string(pa_strerror(pa_context_errno(c)));
  pending->finish();
}

async::Future<std::string> defaultSinkName(const std::shared_ptr<PulseClient>& client,
                                           std::chrono::milliseconds limit) {
  return ask<std::string>(client, limit, std::string(), [](pa_context* c, Pending<std::string>* pending) {
    return pa_context_get_server_info(c, &onDefaultSink, pending);
  });
}

// The limit applies separately to the wait for the connection and to the two questions, so the
// whole listing can take longer than one limit. No connection and no answer both give an empty
// list.
async::Task<std::vector<PlaybackDevice>> listSinks(std::shared_ptr<PulseClient> client,
                                                   std::chrono::milliseconds limit) {
  bool ready = co_await whenReady(client, limit);
  if (!ready) co_return std::vector<PlaybackDevice>{};
  // Asked before the list, because onSinkInfo compares each row with this name as it arrives. If
  // the name is unknown, no named sink is marked as the default.
  std::string defaultSink = co_await defaultSinkName(client, limit);
  auto issue = [&defaultSink](pa_context* c, Pending<SinkList>* pending) {
    pending->value.defaultSink = defaultSink;
    return pa_context_get_sink_info_list(c, &onSinkInfo, pending);
  };
  async::Future<SinkList> answer = ask<SinkList>(client, limit, SinkList(), issue);
  SinkList list = co_await answer;
  co_return list.devices;
}

}  // namespace

// One playback stream. The loop side is everything but `stream` and `side`, which are guarded by
// the main-loop lock.
struct PulseOutput::Playback {
  // What the stream's callbacks need; freed only under the lock, after they were cleared.
  struct Side {
    // Weak, and locked only inside posted tasks, so libpulse's thread never holds the last
    // reference to the output and never runs its destructor.
    std::weak_ptr<PulseOutput> output;
    // A plain pointer is enough: the output owns the client, and its destructor tears the stream
    // and this Side down before client_ is released.
    PulseClient* client = nullptr;
    std::uint64_t id = 0;
    Render render;
    bool held = false;  // render is not called while set

    // Runs on libpulse's thread and only posts. The id travels by value, so a report that reaches
    // the loop after the stream was replaced is dropped by opened() or ended().
    static void onState(pa_stream* s, void* userdata) {
      auto* side = static_cast<Side*>(userdata);
      pa_stream_state_t state = pa_stream_get_state(s);
      if (state == PA_STREAM_READY) {
        side->client->post([weak = side->output, id = side->id] {
          if (auto o = weak.lock()) o->opened(id);
        });
      } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        // A terminated stream leaves no error in the context, so PA_ERR_KILLED supplies the words.
        // It is not our own closing: teardown() clears this callback before it disconnects.
        int code = state == PA_STREAM_FAILED ? pa_context_errno(pa_stream_get_context(s)) : PA_ERR_KILLED;
        side->client->post([weak = side->output, id = side->id, reason = std::string(pa_strerror(code))] {
          if (auto o = weak.lock()) o->ended(id, "PulseAudio ended the playback stream: " + reason);
        });
      }
    }

    // The mix is rendered straight into the server's buffer.
    static void onWrite(pa_stream* s, std::size_t bytes, void* userdata) {
      auto* side = static_cast<Side*>(userdata);
      // A request can come after the hold, before the server has the cork. It is answered with
      // silence: the server asks for each byte once, and a stream let go plays only once its
      // queue is full again, so one left unanswered kept the stream silent for good.
      while (bytes >= kFrameBytes) {
        void* data = nullptr;
        // In and out: the size wanted goes in, the size of the buffer granted comes out, and that
        // may be smaller or larger. For 17640 bytes wanted and 10000 granted, the first pass
        // writes 1250 frames and leaves 7640 bytes, and the second can write the other 955 frames.
        std::size_t size = bytes;
        if (pa_stream_begin_write(s, &data, &size) < 0 || data == nullptr) return;
        const std::size_t frames = std::min(size, bytes) / kFrameBytes;
        // A buffer smaller than one frame would leave bytes unchanged and the loop would never
        // end. A write that was begun must be cancelled if nothing is written.
        if (frames == 0) {
          pa_stream_cancel_write(s);
          return;
        }
        if (side->held) {
          std::fill_n(static_cast<float*>(data), frames * 2, 0.0f);
        } else {
          // The main-loop lock is held during this call, so a slow render delays the loop thread
          // whenever it needs that lock.
          side->render(static_cast<float*>(data), static_cast<std::int64_t>(frames));
        }
        // No free function is passed because the memory came from pa_stream_begin_write and
        // belongs to libpulse.
        pa_stream_write(s, data, frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        bytes -= frames * kFrameBytes;
      }
    }
  };

  std::uint64_t id = 0;
  int rate = 44100;
  Render render;
  // Settled once: by opened() on success, or by ended() or close() with an error.
  async::Completer<void> opening;
  // Set by opened() and never cleared, even by teardown(). ended() reads it afterwards to decide
  // whether the reason fails the opening or goes out on failures_.
  bool isOpen = false;
  // The loop's own copy of Side::held, so that isRendering() and hold() can check it without
  // taking the lock.
  bool held = false;
  async::Timer openLimit;
  pa_stream* stream = nullptr;
  std::unique_ptr<Side> side;
};

// The listeners need a weak pointer to the output, which exists only once a shared_ptr owns it, so
// they are attached here and not in the constructor. Being weak, they do not keep the output
// alive.
std::shared_ptr<PulseOutput> PulseOutput::create(std::shared_ptr<PulseClient> client, Options options) {
  auto output = std::make_shared<PulseOutput>(std::move(client), options);
  std::weak_ptr<PulseOutput> weak = output;
  // A lost connection ends the stream even when libpulse reports nothing more for it.
  output->clientEvents_ = output->client_->events().listen([weak](const PulseClient::Event& e) {
    auto o = weak.lock();
    // Before its stream exists, an opening learns of the loss from its own wait.
    if (!o || e.kind != PulseClient::Event::Kind::lost || !o->playback_ || o->playback_->stream == nullptr) return;
    // The stream's own failure may be reported as well. Whichever reaches the loop first ends the
    // playback; the other finds no playback with that id.
    o->ended(o->playback_->id, "PulseAudio went away: " + e.reason);
  });
  PulseClient* pulse = output->client_.get();
  output->serverEvents_ = output->client_->subscribe(
      static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK),
      [weak, pulse](pa_subscription_event_type_t type, std::uint32_t index) {
        // The event type packs the facility (what it concerns) and the kind (new, changed,
        // removed) into one integer, so each is masked out before comparing. New and changed sinks
        // are ignored here.
        const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
          pulse->post([weak] {
            if (auto o = weak.lock()) o->onServerChange();
          });
        } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
          pulse->post([weak, index] {
            if (auto o = weak.lock()) o->onSinkRemoved(index);
          });
        }
      });
  return output;
}

PulseOutput::PulseOutput(std::shared_ptr<PulseClient> client, Options options)
    : client_(std::move(client)), options_(options) {}

// The listeners go first, then the stream, while client_ is still alive to provide the lock. No
// opening is left waiting, since openTask holds the output while it runs.
PulseOutput::~PulseOutput() {
  clientEvents_.cancel();
  client_->unsubscribe(serverEvents_);
  if (playback_) teardown();
}

namespace {

// The output is held (unnamed) for as long as the opening runs. Every failure of the opening
// reaches the caller through this task: `giveUp` drops the playback without failing `opened`.
async::Task<void> openTask(std::shared_ptr<PulseOutput> /*output*/, std::shared_ptr<PulseClient> client,
                           std::chrono::milliseconds limit, async::Future<void> opened, std::function<void()> connect,
                           std::function<void()> giveUp) {
  bool ready = co_await whenReady(client, limit);
  if (!ready) {
    // Does nothing when close() or a newer open() has already replaced this playback.
    giveUp();
    // Closed while it waited: that is the answer.
    if (opened.is_ready()) co_await opened;
    throw Error("PulseAudio is not available: " + client->lastReason());
  }
  // May fail at once. ended() has then already failed `opened`, and the await below throws that
  // error.
  connect();
  co_await opened;
}

}  // namespace

// A previous playback is closed first: if it was still opening, its caller gets an error, and if
// it was open it ends without a report on failures().
async::Future<void> PulseOutput::open(int sampleRate, Render render) {
  close();
  auto playback = std::make_shared<Playback>();
  playback->id = nextPlayback_++;
  playback->rate = sampleRate;
  playback->render = std::move(render);
  playback_ = playback;
  std::weak_ptr<PulseOutput> weak = weak_from_this();
  // A restart should not wait for the client's next scheduled attempt.
  client_->retryNow();
  // The playback is compared by identity because the wait for the client may outlast it: after a
  // close() or another open() this must not create a stream.
  std::function<void()> connect = [weak, playback] {
    auto o = weak.lock();
    if (o && o->playback_ == playback) o->connect(playback);
  };
  std::function<void()> giveUp = [weak, playback] {
    auto o = weak.lock();
    if (o && o->playback_ == playback) o->teardown();
  };
  return openTask(shared_from_this(), client_, options_.openLimit, playback->opening.future(), std::move(connect),
                  std::move(giveUp));
}

void PulseOutput::connect(const std::shared_ptr<Playback>& playback) {
  std::weak_ptr<PulseOutput> weak = weak_from_this();
  // Covers a server that accepts the request and then never reports a state. opened() and
  // teardown() both cancel it.
  playback->openLimit = async::Timer::once(options_.openLimit, [weak, id = playback->id] {
    if (auto o = weak.lock()) o->ended(id, "PulseAudio did not open the playback stream in time");
  });
  int error = PA_OK;
  const std::string device = chosenSink_.value_or("");
  bool ready = client_->withContext([&](pa_context* c) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(playback->rate), 2};
    // The sign is tested on the int, because the cast to unsigned turns a negative rate into a
    // huge positive one.
    if (playback->rate <= 0 || !pa_sample_spec_valid(&spec)) {
      error = PA_ERR_INVALID;
      return;
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    pa_stream* s = pa_stream_new_with_proplist(c, "Music and ambience", &spec, nullptr, props);
    pa_proplist_free(props);
    if (s == nullptr) {
      error = pa_context_errno(c);
      return;
    }
    // Stored before connecting, so that when the connect fails, ended() finds the stream and
    // teardown() releases it.
    playback->stream = s;
    playback->side = std::make_unique<Playback::Side>();
    playback->side->output = weak_from_this();
    playback->side->client = client_.get();
    playback->side->id = playback->id;
    playback->side->render = playback->render;
    pa_stream_set_state_callback(s, &Playback::Side::onState, playback->side.get());
    pa_stream_set_write_callback(s, &Playback::Side::onWrite, playback->side.get());
    // Divided down to whole frames before multiplying by the frame size, so the result stays a
    // multiple of 8. At 44100 Hz and 200 ms: 8820 frames, 70560 bytes.
    const auto latencyBytes = static_cast<std::uint32_t>(static_cast<std::int64_t>(playback->rate) *
                                                         options_.latency.count() / 1000 * kFrameBytes);
    pa_buffer_attr attr;
    // The value -1 leaves a field to the server's default; fragsize matters only to record
    // streams.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = latencyBytes;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    // With the 70560 bytes above this is 17640 bytes, or 2205 frames: a request about every 50 ms.
    attr.minreq = latencyBytes / 4;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // A null device means the server's default sink. PA_STREAM_DONT_MOVE is left out, because with
    // it the server would refuse the moves moveTo() asks for.
    if (pa_stream_connect_playback(s, device.empty() ? nullptr : device.c_str(), &attr, PA_STREAM_ADJUST_LATENCY,
                                   nullptr, nullptr) < 0) {
      error = pa_context_errno(c);
    }
  });
  // Without a usable context the lambda sets no error, so one is taken from the client, or a
  // general one, to make sure the opening fails with a reason.
  if (!ready) error = client_->lastError() != PA_OK ? client_->lastError() : PA_ERR_CONNECTIONREFUSED;
  if (error != PA_OK) {
    std::string head = "PulseAudio could not open the playback stream";
    if (!device.empty()) head += " on \"" + device + "\"";
    ended(playback->id, head + ": " + pa_strerror(error));
  }
}

// Ignores a stale id and a second READY. isOpen must be set before onServerChange(), which returns
// at once for a stream that is not open.
void PulseOutput::opened(std::uint64_t id) {
  if (!playback_ || playback_->id != id || playback_->isOpen) return;
  playback_->isOpen = true;
  playback_->openLimit.cancel();
  playback_->opening.complete();
  // The default may have changed while the stream was opening.
  onServerChange();
}

// The one way out for failures. The playback is kept in a local because teardown() empties
// playback_, and the stream is gone before anyone hears the reason, so a listener may call open()
// straight away.
void PulseOutput::ended(std::uint64_t id, const std::string& reason) {
  if (!playback_ || playback_->id != id) return;
  std::shared_ptr<Playback> playback = playback_;
  teardown();
  if (!playback->isOpen) {
    if (!playback->opening.is_completed()) playback->opening.complete_error(std::make_exception_ptr(Error(reason)));
    return;
  }
  failures_.add(reason);
}

// Releases the stream and reports nothing; ended() and close() do the reporting. It may be called
// with no playback.
void PulseOutput::teardown() {
  std::shared_ptr<Playback> playback = std::move(playback_);
  playback_.reset();
  if (!playback) return;
  playback->openLimit.cancel();
  client_->locked([&] {
    if (playback->stream != nullptr) {
      // Cleared before disconnecting, since the disconnect changes the stream's state and would
      // otherwise call onState.
      pa_stream_set_state_callback(playback->stream, nullptr, nullptr);
      pa_stream_set_write_callback(playback->stream, nullptr, nullptr);
      pa_stream_state_t state = pa_stream_get_state(playback->stream);
      // A failed or terminated stream has no server side left to disconnect.
      if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(playback->stream);
      pa_stream_unref(playback->stream);
      playback->stream = nullptr;
    }
    // Last, because the callbacks used it as their userdata. Render's copy for libpulse's thread
    // is destroyed here, under the lock.
    playback->side.reset();
  });
}

// A wanted end, so nothing goes to failures(); only a caller still waiting for the opening gets an
// error. Calling it again does nothing.
void PulseOutput::close() {
  std::shared_ptr<Playback> playback = playback_;
  if (!playback) return;
  teardown();
  if (!playback->isOpen && !playback->opening.is_completed()) {
    playback->opening.complete_error(
        std::make_exception_ptr(Error("The playback stream was closed before it opened.")));
  }
}

// True as soon as the stream exists, even before the server reports it ready.
bool PulseOutput::isRendering() const { return playback_ && playback_->stream != nullptr && !playback_->held; }

void PulseOutput::hold(bool held) {
  if (!playback_ || playback_->held == held) return;
  playback_->held = held;
  client_->locked([&] {
    pa_stream* s = playback_->stream;
    if (s == nullptr || !playback_->side) return;
    // Set under the lock, so a write callback already running finishes first, and no render starts
    // after hold(true) returns.
    playback_->side->held = held;
    if (pa_stream_get_state(s) != PA_STREAM_READY) return;
    // The silence queued before the hold is played, not dropped: dropped, what starts now would be
    // heard a latency sooner than what starts on a stream that played on (or not, when a voice's
    // frames come only after the first request), and outputs that start together heard apart.
    if (pa_operation* o = pa_stream_cork(s, held ? 1 : 0, nullptr, nullptr)) pa_operation_unref(o);
  });
}

std::optional<std::uint32_t> PulseOutput::streamIndex() const {
  std::optional<std::uint32_t> index;
  if (!playback_ || !playback_->isOpen) return index;
  client_->locked([&] {
    if (playback_->stream != nullptr) {
      const std::uint32_t i = pa_stream_get_index(playback_->stream);
      if (i != PA_INVALID_INDEX) index = i;
    }
  });
  return index;
}

std::string PulseOutput::currentSink() const {
  std::string name;
  if (!playback_ || !playback_->isOpen) return name;
  client_->locked([&] {
    // Copied while the lock is held, because the string belongs to the stream.
    if (playback_->stream != nullptr) name = text(pa_stream_get_device_name(playback_->stream));
  });
  return name;
}

async::Future<std::vector<PlaybackDevice>> PulseOutput::devices() { return listSinks(client_, options_.queryLimit); }

// Succeeds without doing anything when there is no stream; useDevice() then just leaves its choice
// for the next open().
async::Future<void> PulseOutput::moveTo(std::string sinkName) {
  std::uint32_t index = PA_INVALID_INDEX;
  client_->locked([&] {
    if (playback_ && playback_->stream != nullptr) index = pa_stream_get_index(playback_->stream);
  });
  if (index == PA_INVALID_INDEX) return async::Future<void>::ready();
  // The fallback is not empty, so a server that stays silent counts as a failed move, with "no
  // answer" as the reason.
  auto failure = ask<std::string>(
      client_, options_.queryLimit, std::string("no answer"), [&](pa_context* c, Pending<std::string>* pending) {
        return pa_context_move_sink_input_by_name(c, index, sinkName.c_str(), &onSuccess, pending);
      });
  async::Completer<void> done;
  failure.then([done, sinkName](const std::string& why) mutable {
    if (why.empty()) {
      done.complete();
    } else {
      done.complete_error(std::make_exception_ptr(
          Error("PulseAudio could not move the playback stream to \"" + sinkName + "\": " + why)));
    }
  });
  return done.future();
}

namespace {

// A sink that is not listed fails before choose(), so an earlier choice stays. Choosing comes
// before moving, so a default change during the move is no longer followed; the choice also
// remains if the move fails.
async::Task<void> useDeviceTask(std::shared_ptr<PulseOutput> output, std::string sinkName, std::function<void()> choose,
                                std::function<async::Future<void>()> move) {
  std::vector<PlaybackDevice> devices = co_await output->devices();
  bool present =
      std::any_of(devices.begin(), devices.end(), [&](const PlaybackDevice& d) { return d.sinkName == sinkName; });
  if (!present) throw Error("The playback device \"" + sinkName + "\" is not available.");
  choose();
  co_await move();
}

// Moves only when both names are known and differ. An empty current name means no open stream, and
// an empty wanted one that the server did not say.
async::Task<void> useDefaultTask(std::shared_ptr<PulseClient> client, std::chrono::milliseconds limit,
                                 std::function<std::string()> current,
                                 std::function<async::Future<void>(std::string)> move) {
  std::string wanted = co_await defaultSinkName(client, limit);
  std::string now = current();
  if (wanted.empty() || now.empty() || wanted == now) co_return;
  co_await move(wanted);
}

}  // namespace

async::Future<void> PulseOutput::useDevice(std::string sinkName) {
  std::weak_ptr<PulseOutput> weak = weak_from_this();
  return useDeviceTask(
      shared_from_this(), sinkName,
      [weak, sinkName] {
        if (auto o = weak.lock()) o->chosenSink_ = sinkName;
      },
      [weak, sinkName] {
        auto o = weak.lock();
        return o ? o->moveTo(sinkName) : async::Future<void>::ready();
      });
}

// The choice is dropped at once, before the server answers, so the next open() uses the default
// whatever becomes of the move.
async::Future<void> PulseOutput::useSystemDefault() {
  chosenSink_.reset();
  std::weak_ptr<PulseOutput> weak = weak_from_this();
  return useDefaultTask(
      client_, options_.queryLimit,
      [weak] {
        auto o = weak.lock();
        return o ? o->currentSink() : std::string();
      },
      [weak](std::string sink) {
        auto o = weak.lock();
        // Checked again because useDevice() may have chosen a sink while the question was out;
        // that choice wins.
        return o && !o->chosenSink_ ? o->moveTo(std::move(sink)) : async::Future<void>::ready();
      });
}

void PulseOutput::onServerChange() {
  if (chosenSink_ || !playback_ || !playback_->isOpen) return;
  // Following the default is best effort: a failed move is tried again at the next change.
  useSystemDefault().then([] {}, [](std::exception_ptr) {});
}

// The event names the sink by index while the choice is a name, so the sinks are listed afresh and
// searched by name.
void PulseOutput::onSinkRemoved(std::uint32_t) {
  if (!chosenSink_ || !playback_ || !playback_->isOpen) return;
  std::weak_ptr<PulseOutput> weak = weak_from_this();
  const std::uint64_t id = playback_->id;
  devices().then([weak, id](const std::vector<PlaybackDevice>& devices) {
    auto o = weak.lock();
    // The listing takes time: by now the choice may be dropped or the stream replaced, and a newer
    // stream must not be ended for this removal.
    if (!o || !o->chosenSink_ || !o->playback_ || o->playback_->id != id) return;
    const std::string chosen = *o->chosenSink_;
    if (std::any_of(devices.begin(), devices.end(), [&](const PlaybackDevice& d) { return d.sinkName == chosen; })) {
      return;
    }
    // The chosen device is gone: the stream stops and reports it; the next open plays on the
    // system default.
    o->chosenSink_.reset();
    // The choice is cleared first, so a listener that reopens on this failure already gets the
    // default. The name was copied earlier because the message still needs it.
    o->ended(id, "The playback device \"" + chosen + "\" was removed.");
  });
}

}  // namespace zorva::audio::pulse
