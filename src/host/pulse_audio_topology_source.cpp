#include "host/pulse_audio_topology_source.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <list>
#include <map>
#include <set>
#include <utility>

#include "host/host_log.h"
#include "host/pulse_transport.h"

namespace zorva::host {

namespace {

using InputDone = std::function<void(std::optional<std::string>)>;
using OutputDone = std::function<void(std::vector<LinuxOutputDevice>)>;

enum class OpKind { input, output, refresh };

// One reading of the server's topology, compared between event bursts.
struct Snapshot {
  std::set<std::string> devices;  // "sink/<index>/<name>", "source/<index>/<name>"
  std::string defaultSink;
  std::optional<std::string> defaultInput;  // none for a monitor or a missing source
};

std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

std::string property(pa_proplist* p, const char* key) {
  if (p == nullptr) return {};
  return text(pa_proplist_gets(p, key));
}

SinkFacts factsOf(const pa_sink_info& info) {
  SinkFacts f;
  f.readable = info.proplist != nullptr;
  f.driver = text(info.driver);
  f.bus = property(info.proplist, PA_PROP_DEVICE_BUS);
  f.deviceClass = property(info.proplist, PA_PROP_DEVICE_CLASS);
  f.formFactor = property(info.proplist, PA_PROP_DEVICE_FORM_FACTOR);
  f.api = property(info.proplist, PA_PROP_DEVICE_API);
  f.profileName = property(info.proplist, PA_PROP_DEVICE_PROFILE_NAME);
  if (info.active_port != nullptr) {
    f.activePortName = text(info.active_port->name);
    f.activePortDescription = text(info.active_port->description);
  }
  return f;
}

}  // namespace

// Loop-thread half: the queries waiting for an answer and the callbacks.
struct PulseAudioTopologySource::LoopSide {
  struct Pending {
    LoopPort::TimerId timer = 0;
    InputDone input;
    OutputDone output;
  };

  PulseAudioTopologySource* owner = nullptr;
  LoopPort* loop = nullptr;
  std::uint64_t generation = 0;  // changes at every start and stop
  bool listening = false;
  bool watching = false;
  bool loggedUnavailable = false;
  std::uint64_t nextQuery = 1;
  std::map<std::uint64_t, Pending> pending;

  std::optional<Pending> take(std::uint64_t id) {
    auto it = pending.find(id);
    if (it == pending.end()) return std::nullopt;
    Pending p = std::move(it->second);
    pending.erase(it);
    loop->cancelTimer(p.timer);
    return p;
  }
  void answerInput(std::uint64_t id, std::optional<std::string> uid) {
    if (auto p = take(id)) p->input(std::move(uid));
  }
  void answerOutput(std::uint64_t id, std::vector<LinuxOutputDevice> devices) {
    if (auto p = take(id)) p->output(std::move(devices));
  }
  void answerEmpty(std::uint64_t id) {
    if (auto p = take(id)) {
      if (p->input) p->input(std::nullopt);
      if (p->output) p->output({});
    }
  }
  void unavailable(const std::string& reason) {
    if (loggedUnavailable) return;
    loggedUnavailable = true;
    hostLog(LogLevel::warning, "Zorva audio topology: no PulseAudio server (" + reason +
                                   "); devices read as none until restart");
  }
  void fire(std::function<void()> LinuxAudioTopologySource::*slot) {
    if (!listening || owner == nullptr) return;
    auto callback = owner->*slot;
    if (callback) callback();
  }
};

// libpulse half. Every field is guarded by the threaded main loop's lock:
// its callbacks run on libpulse's thread with the lock held, and the loop
// thread takes the lock around each single non-blocking call.
struct PulseAudioTopologySource::Connection {
  struct Op {
    Connection* connection = nullptr;
    OpKind kind = OpKind::refresh;
    std::uint64_t id = 0;
    bool failed = false;
    int listsLeft = 0;
    std::string defaultSink;
    std::string defaultSource;
    std::vector<LinuxOutputDevice> devices;
    std::optional<std::string> input;
    std::set<std::string> deviceKeys;
    std::map<std::string, bool> sourceIsMonitor;
  };

  pa_threaded_mainloop* mainloop = nullptr;
  pa_context* context = nullptr;
  LoopPort* loop = nullptr;
  std::weak_ptr<LoopSide> side;
  std::uint64_t generation = 0;
  bool stopping = false;
  std::vector<std::pair<OpKind, std::uint64_t>> waiting;  // asked before the server was ready
  std::list<std::unique_ptr<Op>> ops;
  bool refreshing = false;
  bool refreshAgain = false;
  std::optional<Snapshot> last;

  // Runs `fn` on the loop thread, unless the source has stopped or restarted
  // since this connection was made.
  void post(std::function<void(LoopSide&)> fn) {
    loop->post([weak = side, gen = generation, fn = std::move(fn)] {
      auto s = weak.lock();
      if (s && s->generation == gen) fn(*s);
    });
  }

  void answerEmpty(std::uint64_t id) {
    post([id](LoopSide& s) { s.answerEmpty(id); });
  }

  Op* newOp(OpKind kind, std::uint64_t id) {
    auto op = std::make_unique<Op>();
    op->connection = this;
    op->kind = kind;
    op->id = id;
    ops.push_back(std::move(op));
    return ops.back().get();
  }

  void finish(Op* op) {
    ops.remove_if([op](const std::unique_ptr<Op>& o) { return o.get() == op; });
  }

  // The query's answer cannot be had: answer empty and drop the op.
  void fail(Op* op) {
    if (op->kind == OpKind::refresh) {
      endRefresh(nullptr);
    } else {
      answerEmpty(op->id);
    }
    finish(op);
  }

  static void track(pa_operation* o, Op* op) {
    if (o == nullptr) {
      op->connection->fail(op);
      return;
    }
    pa_operation_unref(o);
  }

  void startQuery(OpKind kind, std::uint64_t id) {
    Op* op = newOp(kind, id);
    track(pa_context_get_server_info(context, &Connection::onServerInfo, op), op);
  }

  void startRefresh() {
    if (refreshing) {
      refreshAgain = true;
      return;
    }
    refreshing = true;
    refreshAgain = false;
    startQuery(OpKind::refresh, 0);
  }

  // Ends one reading: compares it with the last one and reports what
  // changed, then reads again when events came in meanwhile.
  void endRefresh(const Snapshot* now) {
    refreshing = false;
    if (now != nullptr) {
      if (!last) {
        post([](LoopSide& s) { s.watching = true; });
      } else {
        if (now->devices != last->devices) {
          post([](LoopSide& s) { s.fire(&LinuxAudioTopologySource::onDevicesChanged); });
        }
        if (now->defaultInput != last->defaultInput) {
          post([](LoopSide& s) { s.fire(&LinuxAudioTopologySource::onDefaultInputChanged); });
        }
        if (now->defaultSink != last->defaultSink) {
          post([](LoopSide& s) { s.fire(&LinuxAudioTopologySource::onDefaultOutputChanged); });
        }
      }
      last = *now;
    }
    if (refreshAgain) startRefresh();
  }

  static void onServerInfo(pa_context* c, const pa_server_info* info, void* userdata) {
    auto* op = static_cast<Op*>(userdata);
    Connection* self = op->connection;
    if (info == nullptr) {
      self->fail(op);
      return;
    }
    op->defaultSink = text(info->default_sink_name);
    op->defaultSource = text(info->default_source_name);
    switch (op->kind) {
      case OpKind::input:
        if (op->defaultSource.empty()) {
          self->post([id = op->id](LoopSide& s) { s.answerInput(id, std::nullopt); });
          self->finish(op);
          return;
        }
        track(pa_context_get_source_info_by_name(c, op->defaultSource.c_str(), &Connection::onDefaultSource, op), op);
        return;
      case OpKind::output:
        track(pa_context_get_sink_info_list(c, &Connection::onSink, op), op);
        return;
      case OpKind::refresh:
        op->listsLeft = 2;
        track(pa_context_get_sink_info_list(c, &Connection::onSink, op), op);
        if (!self->stillRunning(op)) return;
        if (pa_operation* o = pa_context_get_source_info_list(c, &Connection::onSource, op)) {
          pa_operation_unref(o);
        } else {
          op->failed = true;
          self->listDone(op);
        }
        return;
    }
  }

  bool stillRunning(const Op* op) const {
    return std::any_of(ops.begin(), ops.end(), [op](const std::unique_ptr<Op>& o) { return o.get() == op; });
  }

  static void onDefaultSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* op = static_cast<Op*>(userdata);
    Connection* self = op->connection;
    if (eol < 0) {
      // The default names a source that is gone: no input device.
      op->input.reset();
    } else if (info != nullptr) {
      // A monitor only echoes an output; it is no input device.
      if (info->monitor_of_sink == PA_INVALID_INDEX) op->input = text(info->name);
      return;
    }
    self->post([id = op->id, uid = op->input](LoopSide& s) { s.answerInput(id, uid); });
    self->finish(op);
  }

  static void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* op = static_cast<Op*>(userdata);
    Connection* self = op->connection;
    if (eol == 0 && info != nullptr) {
      if (op->kind == OpKind::output) {
        std::string uid = text(info->name);
        op->devices.push_back(LinuxOutputDevice{uid, text(info->description), transportName(factsOf(*info)),
                                                !op->defaultSink.empty() && uid == op->defaultSink});
      } else {
        op->deviceKeys.insert("sink/" + std::to_string(info->index) + "/" + text(info->name));
      }
      return;
    }
    if (op->kind == OpKind::output) {
      if (eol < 0) {
        self->fail(op);
        return;
      }
      self->post([id = op->id, devices = std::move(op->devices)](LoopSide& s) mutable {
        s.answerOutput(id, std::move(devices));
      });
      self->finish(op);
      return;
    }
    if (eol < 0) op->failed = true;
    self->listDone(op);
  }

  static void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* op = static_cast<Op*>(userdata);
    if (eol == 0 && info != nullptr) {
      std::string name = text(info->name);
      op->deviceKeys.insert("source/" + std::to_string(info->index) + "/" + name);
      op->sourceIsMonitor[name] = info->monitor_of_sink != PA_INVALID_INDEX;
      return;
    }
    if (eol < 0) op->failed = true;
    op->connection->listDone(op);
  }

  void listDone(Op* op) {
    if (--op->listsLeft > 0) return;
    if (op->failed) {
      endRefresh(nullptr);
    } else {
      Snapshot now;
      now.devices = std::move(op->deviceKeys);
      now.defaultSink = op->defaultSink;
      auto it = op->sourceIsMonitor.find(op->defaultSource);
      if (it != op->sourceIsMonitor.end() && !it->second) now.defaultInput = op->defaultSource;
      endRefresh(&now);
    }
    finish(op);
  }

  static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    bool devices = (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) &&
                   (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE);
    bool defaults = facility == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE;
    if (devices || defaults) self->startRefresh();
  }

  static void onSubscribed(pa_context*, int success, void* userdata) {
    if (success) return;
    // Queries still work; only changes go unreported.
    static_cast<Connection*>(userdata)->post([](LoopSide&) {
      hostLog(LogLevel::warning, "Zorva audio topology: PulseAudio refused to report device changes");
    });
  }

  static void onState(pa_context* c, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY: {
        pa_context_set_subscribe_callback(c, &Connection::onEvent, self);
        auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                        PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation* o = pa_context_subscribe(c, mask, &Connection::onSubscribed, self)) pa_operation_unref(o);
        self->startRefresh();
        auto waiting = std::move(self->waiting);
        self->waiting.clear();
        for (auto [kind, id] : waiting) self->startQuery(kind, id);
        return;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED: {
        if (self->stopping) return;
        std::string reason = pa_strerror(pa_context_errno(c));
        self->post([reason](LoopSide& s) {
          s.watching = false;
          s.unavailable(reason);
        });
        // Operations of a dead context never call back: answer them here.
        for (auto& [kind, id] : self->waiting) self->answerEmpty(id);
        self->waiting.clear();
        for (auto& op : self->ops) {
          if (op->kind != OpKind::refresh) self->answerEmpty(op->id);
        }
        return;
      }
      default:
        return;
    }
  }

  ~Connection() {
    if (mainloop != nullptr) pa_threaded_mainloop_stop(mainloop);
    if (context != nullptr) pa_context_unref(context);
    if (mainloop != nullptr) pa_threaded_mainloop_free(mainloop);
  }
};

PulseAudioTopologySource::PulseAudioTopologySource(LoopPort& loop, std::chrono::milliseconds queryLimit)
    : loop_(loop), queryLimit_(queryLimit), side_(std::make_shared<LoopSide>()) {
  side_->owner = this;
  side_->loop = &loop_;
}

PulseAudioTopologySource::~PulseAudioTopologySource() {
  stop();
  side_->owner = nullptr;
}

bool PulseAudioTopologySource::isWatching() const { return side_->watching; }

void PulseAudioTopologySource::start() {
  if (side_->listening) return;
  side_->listening = true;
  side_->generation++;

  auto c = std::make_unique<Connection>();
  c->loop = &loop_;
  c->side = side_;
  c->generation = side_->generation;
  c->mainloop = pa_threaded_mainloop_new();
  if (c->mainloop == nullptr) {
    side_->unavailable("no main loop");
    return;
  }
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Zorva");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "zorva");
  c->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->mainloop), "Zorva", props);
  pa_proplist_free(props);
  if (c->context == nullptr) {
    side_->unavailable("no context");
    connection_ = std::move(c);
    return;
  }
  pa_context_set_state_callback(c->context, &Connection::onState, c.get());
  // Never start a server of our own: a desktop without one has no devices.
  if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    side_->unavailable(pa_strerror(pa_context_errno(c->context)));
    connection_ = std::move(c);
    return;
  }
  if (pa_threaded_mainloop_start(c->mainloop) < 0) {
    side_->unavailable("main loop did not start");
  }
  connection_ = std::move(c);
}

void PulseAudioTopologySource::stop() {
  if (!side_->listening) return;
  side_->listening = false;
  side_->watching = false;
  side_->generation++;
  if (connection_) {
    Connection& c = *connection_;
    if (c.context != nullptr) {
      pa_threaded_mainloop_lock(c.mainloop);
      c.stopping = true;
      pa_context_set_subscribe_callback(c.context, nullptr, nullptr);
      pa_context_disconnect(c.context);
      pa_threaded_mainloop_unlock(c.mainloop);
    }
    connection_.reset();
  }
  // Queries still waiting are answered empty, later, as they would have been.
  std::vector<std::uint64_t> ids;
  for (auto& [id, p] : side_->pending) ids.push_back(id);
  std::weak_ptr<LoopSide> weak = side_;
  for (std::uint64_t id : ids) {
    loop_.post([weak, id] {
      if (auto s = weak.lock()) s->answerEmpty(id);
    });
  }
}

namespace {

template <typename Connection, typename Kind>
void issue(Connection* c, Kind kind, std::uint64_t id) {
  pa_threaded_mainloop_lock(c->mainloop);
  pa_context_state_t state = pa_context_get_state(c->context);
  if (state == PA_CONTEXT_READY) {
    c->startQuery(kind, id);
  } else if (PA_CONTEXT_IS_GOOD(state)) {
    c->waiting.emplace_back(kind, id);
  } else {
    c->answerEmpty(id);
  }
  pa_threaded_mainloop_unlock(c->mainloop);
}

}  // namespace

void PulseAudioTopologySource::defaultInputDeviceUid(std::function<void(std::optional<std::string>)> done) {
  std::uint64_t id = side_->nextQuery++;
  std::weak_ptr<LoopSide> weak = side_;
  LoopSide::Pending p;
  p.input = std::move(done);
  p.timer = loop_.startTimer(queryLimit_, [weak, id] {
    if (auto s = weak.lock()) s->answerEmpty(id);
  });
  side_->pending.emplace(id, std::move(p));
  if (connection_ && connection_->context != nullptr) {
    issue(connection_.get(), OpKind::input, id);
  } else {
    loop_.post([weak, id] {
      if (auto s = weak.lock()) s->answerEmpty(id);
    });
  }
}

void PulseAudioTopologySource::outputDevices(std::function<void(std::vector<LinuxOutputDevice>)> done) {
  std::uint64_t id = side_->nextQuery++;
  std::weak_ptr<LoopSide> weak = side_;
  LoopSide::Pending p;
  p.output = std::move(done);
  p.timer = loop_.startTimer(queryLimit_, [weak, id] {
    if (auto s = weak.lock()) s->answerEmpty(id);
  });
  side_->pending.emplace(id, std::move(p));
  if (connection_ && connection_->context != nullptr) {
    issue(connection_.get(), OpKind::output, id);
  } else {
    loop_.post([weak, id] {
      if (auto s = weak.lock()) s->answerEmpty(id);
    });
  }
}

}  // namespace zorva::host
