#include "audio/pulse/pulse_recorder.h"

#include <list>
#include <map>
#include <optional>

#include "audio/contracts/audio_error.h"
#include "audio/pulse/pulse_question_internal.h"

namespace zorva::audio::pulse {

namespace {

// The server's words for `code`, said as a refusal when it is one, so that the capture engine
// reports it as a permission error.
std::string describe(const std::string& head, int code) {
  std::string why = pa_strerror(code);
  if (code == PA_ERR_ACCESS) return "Permission denied: " + head + " (" + why + ")";
  return head + ": " + why;
}

}  // namespace

// One record stream. The loop side is everything but `stream` and `side`, which are guarded by
// the main-loop lock.
struct PulseRecorder::Capture {
  // What the stream's callbacks need; freed only under the lock, after they were cleared.
  struct Side {
    std::weak_ptr<PulseRecorder> recorder;
    PulseClient* client = nullptr;
    std::uint64_t id = 0;

    static void onState(pa_stream* s, void* userdata) {
      auto* side = static_cast<Side*>(userdata);
      pa_stream_state_t state = pa_stream_get_state(s);
      if (state == PA_STREAM_READY) {
        side->client->post([weak = side->recorder, id = side->id] {
          if (auto r = weak.lock()) r->opened(id);
        });
      } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        int code = state == PA_STREAM_FAILED ? pa_context_errno(pa_stream_get_context(s)) : PA_ERR_KILLED;
        side->client->post([weak = side->recorder, id = side->id, code] {
          if (auto r = weak.lock()) r->ended(id, code);
        });
      }
    }

    static void onRead(pa_stream* s, std::size_t, void* userdata) {
      auto* side = static_cast<Side*>(userdata);
      PcmBytes bytes;
      const void* data = nullptr;
      std::size_t length = 0;
      while (pa_stream_peek(s, &data, &length) == 0 && length > 0) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        // A hole (no data) is audio the server lost: silence keeps the timing.
        if (p != nullptr) {
          bytes.insert(bytes.end(), p, p + length);
        } else {
          bytes.insert(bytes.end(), length, 0);
        }
        pa_stream_drop(s);
      }
      if (bytes.empty()) return;
      side->client->post([weak = side->recorder, id = side->id, bytes = std::move(bytes)]() mutable {
        if (auto r = weak.lock()) r->received(id, std::move(bytes));
      });
    }
  };

  std::uint64_t id = 0;
  RecordConfig config;
  async::Completer<async::Stream<PcmBytes>> opening;
  async::StreamController<PcmBytes> buffers;
  bool isOpen = false;
  std::optional<std::uint8_t> carry;
  async::Timer openLimit;
  pa_stream* stream = nullptr;
  std::unique_ptr<Side> side;
};

std::shared_ptr<PulseRecorder> PulseRecorder::create(std::shared_ptr<PulseClient> client, Options options) {
  auto recorder = std::make_shared<PulseRecorder>(std::move(client), options);
  std::weak_ptr<PulseRecorder> weak = recorder;
  // A lost connection ends the stream even when libpulse reports nothing more for it.
  recorder->clientEvents_ = recorder->client_->events().listen([weak](const PulseClient::Event& e) {
    auto r = weak.lock();
    if (!r || e.kind != PulseClient::Event::Kind::lost || !r->capture_ || !r->capture_->stream) return;
    r->fail(r->capture_->id,
            std::make_exception_ptr(SoundServerLost("PulseAudio ended the microphone stream: " + e.reason)));
  });
  return recorder;
}

PulseRecorder::PulseRecorder(std::shared_ptr<PulseClient> client, Options options)
    : client_(std::move(client)), options_(options) {}

PulseRecorder::~PulseRecorder() {
  if (capture_) teardown(*capture_);
}

bool PulseRecorder::isCapturing() const { return capture_ && capture_->isOpen; }

async::Future<bool> PulseRecorder::hasPermission() {
  return async::Future<bool>::ready(client_->lastError() != PA_ERR_ACCESS);
}

namespace {

async::Task<std::optional<RecordDevice>> microphoneInsteadOfDefault(std::shared_ptr<PulseClient> client,
                                                                    std::chrono::milliseconds limit);

// The recorder is held (unnamed) for as long as the start runs.
async::Task<async::Stream<PcmBytes>> startTask(std::shared_ptr<PulseRecorder> /*recorder*/,
                                               std::shared_ptr<PulseRecorder::Capture> capture,
                                               std::shared_ptr<PulseClient> client, std::chrono::milliseconds limit,
                                               std::function<void()> open) {
  bool connected = co_await whenReady(client, limit);
  if (!connected) {
    throw PulseError(client->lastError(), "PulseAudio is not available: " + client->lastReason());
  }
  if (!capture->config.device) {
    // Named before awaiting: GCC 12 destroys temporaries inside a co_await expression twice.
    auto chosen = microphoneInsteadOfDefault(client, limit);
    capture->config.device = co_await chosen;
  }
  open();
  co_return co_await capture->opening.future();
}

}  // namespace

async::Future<async::Stream<PcmBytes>> PulseRecorder::startStream(RecordConfig config) {
  if (disposed_) {
    return async::Future<async::Stream<PcmBytes>>::failed(
        std::make_exception_ptr(StateError("PulseRecorder has been disposed.")));
  }
  stop();
  auto capture = std::make_shared<Capture>();
  capture->id = nextCapture_++;
  capture->config = std::move(config);
  capture_ = capture;
  std::weak_ptr<PulseRecorder> weak = weak_from_this();
  std::uint64_t id = capture->id;
  capture->openLimit = async::Timer::once(options_.openLimit, [weak, id] {
    if (auto r = weak.lock()) {
      r->fail(id,
              std::make_exception_ptr(PulseError(PA_ERR_TIMEOUT, "PulseAudio did not open the microphone in time")));
    }
  });
  std::function<void()> open = [weak, capture] {
    auto r = weak.lock();
    if (r && r->capture_ == capture) r->open(capture);
  };
  return startTask(shared_from_this(), capture, client_, options_.openLimit, std::move(open));
}

void PulseRecorder::open(const std::shared_ptr<Capture>& capture) {
  const RecordConfig& config = capture->config;
  int error = PA_OK;
  bool ready = client_->withContext([&](pa_context* c) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(config.sampleRate),
                        static_cast<std::uint8_t>(config.numChannels)};
    if (config.sampleRate <= 0 || config.numChannels <= 0 || !pa_sample_spec_valid(&spec)) {
      error = PA_ERR_INVALID;
      return;
    }
    pa_stream* s = pa_stream_new(c, "Microphone", &spec, nullptr);
    if (s == nullptr) {
      error = pa_context_errno(c);
      return;
    }
    capture->stream = s;
    capture->side = std::make_unique<Capture::Side>();
    capture->side->recorder = weak_from_this();
    capture->side->client = client_.get();
    capture->side->id = capture->id;
    pa_stream_set_state_callback(s, &Capture::Side::onState, capture->side.get());
    pa_stream_set_read_callback(s, &Capture::Side::onRead, capture->side.get());
    // The fragment size is the buffer size the engine asked for, in bytes.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(config.streamBufferSize);
    int flags = PA_STREAM_ADJUST_LATENCY;
    if (config.device) flags |= PA_STREAM_DONT_MOVE;
    const char* device = config.device ? config.device->id.c_str() : nullptr;
    if (pa_stream_connect_record(s, device, &attr, static_cast<pa_stream_flags_t>(flags)) < 0) {
      error = pa_context_errno(c);
    }
  });
  if (!ready) error = client_->lastError() != PA_OK ? client_->lastError() : PA_ERR_CONNECTIONREFUSED;
  if (error != PA_OK) {
    std::string head = "PulseAudio could not open the microphone";
    if (config.device) head += " \"" + config.device->id + "\"";
    fail(capture->id, std::make_exception_ptr(PulseError(error, describe(head, error))));
  }
}

void PulseRecorder::opened(std::uint64_t id) {
  if (!capture_ || capture_->id != id || capture_->isOpen) return;
  capture_->isOpen = true;
  capture_->openLimit.cancel();
  capture_->opening.complete(capture_->buffers.stream());
}

void PulseRecorder::received(std::uint64_t id, PcmBytes bytes) {
  if (!capture_ || capture_->id != id || !capture_->isOpen || capture_->buffers.is_closed()) return;
  Capture& c = *capture_;
  if (c.carry) {
    bytes.insert(bytes.begin(), *c.carry);
    c.carry.reset();
  }
  // Only whole samples go out; an odd byte waits for the next buffer.
  if (bytes.size() % 2 != 0) {
    c.carry = bytes.back();
    bytes.pop_back();
  }
  if (!bytes.empty()) c.buffers.add(std::move(bytes));
}

void PulseRecorder::ended(std::uint64_t id, int code) {
  if (!capture_ || capture_->id != id) return;
  // The server kills an open stream whose source went away (unplugged, unloaded) or that was
  // killed from outside: the stream just ends, so that the listener can tell a lost microphone
  // from a failure by whether the source is still listed.
  if (capture_->isOpen && code == PA_ERR_KILLED) {
    stop();
    return;
  }
  std::string head = capture_->isOpen ? std::string("PulseAudio ended the microphone stream")
                                      : std::string("PulseAudio could not open the microphone");
  if (!capture_->isOpen && capture_->config.device) head += " \"" + capture_->config.device->id + "\"";
  fail(id, std::make_exception_ptr(PulseError(code, describe(head, code))));
}

void PulseRecorder::fail(std::uint64_t id, std::exception_ptr error) {
  if (!capture_ || capture_->id != id) return;
  std::shared_ptr<Capture> capture = std::move(capture_);
  capture_.reset();
  capture->openLimit.cancel();
  teardown(*capture);
  if (!capture->isOpen) {
    if (!capture->opening.is_completed()) capture->opening.complete_error(error);
    return;
  }
  if (!capture->buffers.is_closed()) {
    capture->buffers.add_error(error);
    capture->buffers.close();
  }
}

void PulseRecorder::teardown(Capture& capture) {
  client_->locked([&] {
    if (capture.stream != nullptr) {
      pa_stream_set_state_callback(capture.stream, nullptr, nullptr);
      pa_stream_set_read_callback(capture.stream, nullptr, nullptr);
      pa_stream_state_t state = pa_stream_get_state(capture.stream);
      // A failed or terminated stream has no server side left to disconnect.
      if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(capture.stream);
      pa_stream_unref(capture.stream);
      capture.stream = nullptr;
    }
    capture.side.reset();
  });
}

async::Future<void> PulseRecorder::stop() {
  if (capture_) {
    std::shared_ptr<Capture> capture = std::move(capture_);
    capture_.reset();
    capture->openLimit.cancel();
    teardown(*capture);
    if (!capture->isOpen) {
      if (!capture->opening.is_completed()) {
        capture->opening.complete_error(
            std::make_exception_ptr(PulseError(PA_ERR_KILLED, "The microphone stream was stopped before it opened")));
      }
    } else if (!capture->buffers.is_closed()) {
      capture->buffers.close();
    }
  }
  return async::Future<void>::ready();
}

async::Future<void> PulseRecorder::dispose() {
  if (!disposed_) {
    disposed_ = true;
    stop();
    clientEvents_.cancel();
  }
  return async::Future<void>::ready();
}

namespace {

using Sources = std::vector<RecordInputDevice>;

// libpulse's thread: the server's sources, one call each, then a last call with eol set.
void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* pending = static_cast<Pending<Sources>*>(userdata);
  if (eol == 0 && info != nullptr) {
    // A monitor only echoes an output; it is no microphone.
    if (info->monitor_of_sink == PA_INVALID_INDEX) {
      std::string bus = info->proplist != nullptr ? text(pa_proplist_gets(info->proplist, PA_PROP_DEVICE_BUS)) : "";
      pending->value.push_back(RecordInputDevice{text(info->name), text(info->description), bus == "bluetooth"});
    }
    return;
  }
  std::unique_ptr<Pending<Sources>> owned(pending);
  if (eol < 0) owned->value.clear();
  owned->finish();
}

async::Task<Sources> listTask(std::shared_ptr<PulseClient> client, std::chrono::milliseconds limit) {
  if (!co_await whenReady(client, limit)) co_return Sources{};
  // Named before awaiting: GCC 12 destroys temporaries inside a co_await expression twice.
  const async::Future<Sources> answer = ask<Sources>(
      client, limit, Sources(),
      [](pa_context* c, Pending<Sources>* pending) { return pa_context_get_source_info_list(c, &onSource, pending); });
  co_return co_await answer;
}

// libpulse's thread: the server's default source.
void onDefaultSource(pa_context*, const pa_server_info* info, void* userdata) {
  std::unique_ptr<Pending<std::string>> owned(static_cast<Pending<std::string>*>(userdata));
  if (info != nullptr) owned->value = text(info->default_source_name);
  owned->finish();
}

// The server's default source is taken as it is when it is a microphone; when it is a monitor of
// an output (a machine without a microphone often has one as its default), the first microphone
// instead. No microphone at all fails the start.
async::Task<std::optional<RecordDevice>> microphoneInsteadOfDefault(std::shared_ptr<PulseClient> client,
                                                                    std::chrono::milliseconds limit) {
  const async::Future<std::string> named = ask<std::string>(
      client, limit, std::string(),
      [](pa_context* c, Pending<std::string>* p) { return pa_context_get_server_info(c, &onDefaultSource, p); });
  const std::string defaultSource = co_await named;
  const async::Future<Sources> listed = listTask(client, limit);
  const Sources microphones = co_await listed;
  for (const RecordInputDevice& m : microphones)
    if (m.id == defaultSource) co_return std::nullopt;
  if (microphones.empty())
    throw PulseError(PA_ERR_NOENTITY, "PulseAudio has no microphone: its sources only echo its outputs");
  co_return RecordDevice{microphones.front().id, microphones.front().label};
}

}  // namespace

async::Future<std::vector<RecordInputDevice>> PulseRecorder::listInputDevices() {
  return listTask(client_, options_.queryLimit);
}

}  // namespace zorva::audio::pulse
