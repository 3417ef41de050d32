/*
 * Watches a PulseAudio server for device and default changes, and answers queries about its
 * default input and its outputs. Each query or reading is an Op: begin() requests the server info,
 * libpulse's callbacks chain the further requests, and finish() posts the whole result to the loop
 * thread, where State answers the caller or compares snapshots. A generation number discards
 * results from before a stop. A query stays in `pending` until a result, the time limit, a lost
 * connection or stop() answers it, whichever comes first.
 */
#include "host/pulse_audio_topology_source.h"

#include <pulse/pulseaudio.h>

#include <list>
#include <map>
#include <set>
#include <utility>

#include "core/async_loop.h"
#include "host/pulse_transport.h"

namespace zorva::host {

using audio::pulse::PulseClient;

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

// libpulse uses null for a string it does not have, and building a std::string from null is
// undefined.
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

// Loop-side state, and the queries in flight on libpulse's side. Fields under "libpulse side"
// are guarded by the main-loop lock; the rest belong to the loop thread.
struct PulseAudioTopologySource::State : std::enable_shared_from_this<State> {
  // One question, kept until it is answered. Only one of the two callbacks is set, which is how
  // answerEmpty() picks the form of the empty answer.
  struct Pending {
    async::Timer limit;
    InputDone input;
    OutputDone output;
  };

  // One query, filled on libpulse's thread step by step (one operation at a time), then posted
  // to the loop whole.
  struct Op {
    State* state = nullptr;  // the op list is cleared (and its operation cancelled) before State goes
    OpKind kind = OpKind::refresh;
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
    pa_operation* operation = nullptr;
    std::string defaultSink;
    std::string defaultSource;
    std::vector<LinuxOutputDevice> devices;
    std::optional<std::string> input;
    Snapshot snapshot;
    std::map<std::string, bool> sourceIsMonitor;
  };

  std::shared_ptr<PulseClient> client;
  std::chrono::milliseconds queryLimit{0};
  LinuxAudioTopologySource* owner = nullptr;

  // Loop side.
  bool listening = false;
  bool watching = false;
  std::uint64_t generation = 0;  // changes at every start and stop
  async::Subscription clientEvents;
  std::uint64_t eventToken = 0;
  bool refreshing = false;
  bool refreshAgain = false;
  // Baseline for the next comparison. It survives a lost connection but is reset by stop(), so
  // changes during an outage are reported while the first reading after a fresh start() reports
  // none.
  std::optional<Snapshot> last;
  std::uint64_t nextQuery = 1;
  std::map<std::uint64_t, Pending> pending;
  std::vector<std::pair<OpKind, std::uint64_t>> waiting;  // asked while connecting

  // libpulse side.
  std::list<std::unique_ptr<Op>> ops;

  // ---- loop side ----

  std::optional<Pending> take(std::uint64_t id) {
    // The entry leaves the map before its callback runs, so a query is answered once: a result
    // that arrives after the time limit finds no such id and does nothing.
    auto it = pending.find(id);
    if (it == pending.end()) return std::nullopt;
    Pending p = std::move(it->second);
    pending.erase(it);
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
  // Answers empty later, never inside the caller's call.
  void answerEmptyLater(std::uint64_t id) {
    async::Loop::current().schedule([weak = weak_from_this(), id] {
      if (auto s = weak.lock()) s->answerEmpty(id);
    });
  }

  void fire(std::function<void()> LinuxAudioTopologySource::*slot) {
    if (!listening || owner == nullptr) return;
    // Copied, so that a callback which replaces its own slot does not destroy the function being
    // run.
    auto callback = owner->*slot;
    if (callback) callback();
  }

  void onClientEvent(const PulseClient::Event& e) {
    if (!listening) return;
    if (e.kind == PulseClient::Event::Kind::ready) {
      startRefresh();
      // Moved out first, because issue() appends to `waiting` when the client is connecting again,
      // and that would invalidate the loop over it.
      auto asked = std::move(waiting);
      waiting.clear();
      for (auto [kind, id] : asked) issue(kind, id);
      return;
    }
    watching = false;
    refreshing = false;
    refreshAgain = false;
    // Operations of a dead context never call back: answer what they were for.
    cancelOps();
    auto asked = std::move(waiting);
    waiting.clear();
    // Queries in `waiting` are in `pending` as well, so an id can be scheduled twice; the second
    // answer finds nothing. A refresh has id 0, which no query gets, as nextQuery starts at 1.
    for (auto& [kind, id] : asked) answerEmptyLater(id);
    std::vector<std::uint64_t> ids;
    for (auto& [id, p] : pending) ids.push_back(id);
    for (std::uint64_t id : ids) answerEmptyLater(id);
  }

  void cancelOps() {
    // While the main-loop lock is held no libpulse callback can be running, so the ops may be
    // freed here. Cancelling comes first, or libpulse could later call back with a pointer to a
    // freed op.
    client->locked([this] {
      for (auto& op : ops) {
        if (op->operation != nullptr) {
          pa_operation_cancel(op->operation);
          pa_operation_unref(op->operation);
        }
      }
      ops.clear();
    });
  }

  void issue(OpKind kind, std::uint64_t id) {
    // Held until the ready event issues it. The query's time limit is already running, so it may
    // be answered empty before it is ever sent.
    if (client->state() == PulseClient::State::connecting) {
      waiting.emplace_back(kind, id);
      return;
    }
    bool started = client->withContext([&](pa_context* c) { begin(c, kind, id); });
    if (!started && kind != OpKind::refresh) answerEmptyLater(id);
  }

  void startRefresh() {
    // Events during a reading only set a flag: five in a burst lead to one further reading, begun
    // by endRefresh().
    if (refreshing) {
      refreshAgain = true;
      return;
    }
    refreshing = true;
    refreshAgain = false;
    issue(OpKind::refresh, 0);
  }

  // A reading is complete (or failed, with none): report what changed, then read again when
  // events came in meanwhile.
  void endRefresh(std::optional<Snapshot> now) {
    refreshing = false;
    if (now) {
      if (!last || !watching) {
        // The first reading since (re)connecting: what changed during an outage still counts.
        if (last) reportChanges(*last, *now);
        watching = true;
      } else {
        reportChanges(*last, *now);
      }
      last = std::move(now);
    }
    if (refreshAgain) startRefresh();
  }

  void reportChanges(const Snapshot& before, const Snapshot& now) {
    if (now.devices != before.devices) fire(&LinuxAudioTopologySource::onDevicesChanged);
    if (now.defaultInput != before.defaultInput) fire(&LinuxAudioTopologySource::onDefaultInputChanged);
    if (now.defaultSink != before.defaultSink) fire(&LinuxAudioTopologySource::onDefaultOutputChanged);
  }

  // ---- libpulse side (main-loop lock held) ----

  void begin(pa_context* c, OpKind kind, std::uint64_t id) {
    auto op = std::make_unique<Op>();
    op->state = this;
    op->kind = kind;
    op->id = id;
    op->generation = generation;
    Op* raw = op.get();
    // The op is in the list before its request starts, because track() may finish it, and so free
    // it, at once. Its heap address, which libpulse gets as user data, stays valid while the list
    // grows.
    ops.push_back(std::move(op));
    track(raw, pa_context_get_server_info(c, &State::onServerInfo, raw));
  }

  // Keeps the op's one operation; a call that could not start ends the op with nothing.
  static void track(Op* op, pa_operation* o) {
    if (op->operation != nullptr) pa_operation_unref(op->operation);
    op->operation = o;
    // A null operation means the request could not be sent. finish() then frees the op, so callers
    // must not touch it after track().
    if (o == nullptr) op->state->finish(op, false);
  }

  // Posts the op's outcome to the loop and drops it.
  void finish(Op* op, bool ok) {
    std::weak_ptr<State> weak = weak_from_this();
    std::uint64_t gen = op->generation;
    // Runs on the loop thread, where the generation is written. Say an op begun in generation 1
    // has posted its result when stop() moves to 2: the result is dropped, and its query gets the
    // empty answer that stop() scheduled.
    auto stillCurrent = [weak, gen]() -> std::shared_ptr<State> {
      auto s = weak.lock();
      return s && s->generation == gen ? s : nullptr;
    };
    switch (op->kind) {
      case OpKind::input:
        client->post([stillCurrent, id = op->id, ok, uid = op->input] {
          if (auto s = stillCurrent()) ok ? s->answerInput(id, uid) : s->answerEmpty(id);
        });
        break;
      case OpKind::output:
        client->post([stillCurrent, id = op->id, ok, devices = std::move(op->devices)]() mutable {
          if (auto s = stillCurrent()) ok ? s->answerOutput(id, std::move(devices)) : s->answerEmpty(id);
        });
        break;
      case OpKind::refresh: {
        std::optional<Snapshot> reading;
        if (ok) {
          reading = std::move(op->snapshot);
          reading->defaultSink = op->defaultSink;
          // The default source counts as an input only when the source list contained it and
          // showed that it is no monitor. Otherwise defaultInput stays empty.
          auto it = op->sourceIsMonitor.find(op->defaultSource);
          if (it != op->sourceIsMonitor.end() && !it->second) reading->defaultInput = op->defaultSource;
        }
        client->post([stillCurrent, reading = std::move(reading)]() mutable {
          if (auto s = stillCurrent()) s->endRefresh(std::move(reading));
        });
        break;
      }
    }
    if (op->operation != nullptr) pa_operation_unref(op->operation);
    op->operation = nullptr;
    ops.remove_if([op](const std::unique_ptr<Op>& o) { return o.get() == op; });
  }

  static void onServerInfo(pa_context* c, const pa_server_info* info, void* userdata) {
    auto* op = static_cast<Op*>(userdata);
    if (info == nullptr) {
      op->state->finish(op, false);
      return;
    }
    op->defaultSink = text(info->default_sink_name);
    op->defaultSource = text(info->default_source_name);
    switch (op->kind) {
      case OpKind::input:
        if (op->defaultSource.empty()) {
          op->state->finish(op, true);
          return;
        }
        track(op, pa_context_get_source_info_by_name(c, op->defaultSource.c_str(), &State::onDefaultSource, op));
        return;
      case OpKind::output:
      case OpKind::refresh:
        track(op, pa_context_get_sink_info_list(c, &State::onSink, op));
        return;
    }
  }

  static void onDefaultSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* op = static_cast<Op*>(userdata);
    // The callback comes with eol 0 for an entry, then once more with a positive eol at the end or
    // a negative one on error. The op is finished on that last call only, since finishing frees
    // it.
    if (eol == 0 && info != nullptr) {
      // A monitor only echoes an output; it is no input device.
      if (info->monitor_of_sink == PA_INVALID_INDEX) op->input = text(info->name);
      return;
    }
    // eol < 0: the default names a source that is gone, which is no input device.
    if (eol < 0) op->input.reset();
    op->state->finish(op, true);
  }

  static void onSink(pa_context* c, const pa_sink_info* info, int eol, void* userdata) {
    auto* op = static_cast<Op*>(userdata);
    if (eol == 0 && info != nullptr) {
      std::string uid = text(info->name);
      if (op->kind == OpKind::output) {
        op->devices.push_back(LinuxOutputDevice{uid, text(info->description), transportName(factsOf(*info)),
                                                !op->defaultSink.empty() && uid == op->defaultSink});
      } else {
        // The index is part of the key, so a sink that was removed and created again under the
        // same name between two readings, say as 7 after 3, still counts as a change.
        op->snapshot.devices.insert("sink/" + std::to_string(info->index) + "/" + uid);
      }
      return;
    }
    // An error ends either kind without a result and drops what was gathered so far. At the
    // regular end of the list, an output query is complete, while a refresh goes on to read the
    // sources.
    if (eol < 0 || op->kind == OpKind::output) {
      op->state->finish(op, eol >= 0);
      return;
    }
    track(op, pa_context_get_source_info_list(c, &State::onSource, op));
  }

  static void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* op = static_cast<Op*>(userdata);
    if (eol == 0 && info != nullptr) {
      std::string name = text(info->name);
      op->snapshot.devices.insert("source/" + std::to_string(info->index) + "/" + name);
      op->sourceIsMonitor[name] = info->monitor_of_sink != PA_INVALID_INDEX;
      return;
    }
    op->state->finish(op, eol >= 0);
  }
};

PulseAudioTopologySource::PulseAudioTopologySource(std::shared_ptr<PulseClient> client,
                                                   std::chrono::milliseconds queryLimit)
    : state_(std::make_shared<State>()) {
  state_->client = std::move(client);
  state_->queryLimit = queryLimit;
  state_->owner = this;
}

PulseAudioTopologySource::~PulseAudioTopologySource() {
  stop();
  state_->owner = nullptr;
}

bool PulseAudioTopologySource::isWatching() const { return state_->watching; }

void PulseAudioTopologySource::start() {
  State& s = *state_;
  if (s.listening) return;
  s.listening = true;
  s.generation++;
  std::weak_ptr<State> weak = state_;
  s.clientEvents = s.client->events().listen([weak](const PulseClient::Event& e) {
    if (auto st = weak.lock()) st->onClientEvent(e);
  });
  // Device and default changes arrive on libpulse's thread: ask the loop for a new reading.
  auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                  PA_SUBSCRIPTION_MASK_SERVER);
  // A raw pointer, because the client keeps this callback: a shared pointer inside it would make
  // the client own itself.
  PulseClient* client = s.client.get();
  std::uint64_t gen = s.generation;
  s.eventToken = client->subscribe(mask, [client, weak, gen](pa_subscription_event_type_t type, std::uint32_t) {
    auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Facility and type are numbers, not flags, so they are compared whole after masking. A volume
    // change arrives as a CHANGE on a sink, passes neither test and causes no reading.
    bool devices = (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) &&
                   (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE);
    bool defaults = facility == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE;
    if (!devices && !defaults) return;
    client->post([weak, gen] {
      auto st = weak.lock();
      if (st && st->generation == gen) st->startRefresh();
    });
  });
  s.client->start();
  // The client is shared and may have connected earlier; the first reading then starts here
  // instead of waiting for a ready event.
  if (s.client->isReady()) s.startRefresh();
}

void PulseAudioTopologySource::stop() {
  State& s = *state_;
  if (!s.listening) return;
  s.listening = false;
  s.watching = false;
  s.generation++;
  s.refreshing = false;
  s.refreshAgain = false;
  s.last.reset();
  s.clientEvents.cancel();
  s.client->unsubscribe(s.eventToken);
  s.cancelOps();
  // Queries still waiting are answered empty, later, as they would have been.
  s.waiting.clear();
  std::vector<std::uint64_t> ids;
  for (auto& [id, p] : s.pending) ids.push_back(id);
  for (std::uint64_t id : ids) s.answerEmptyLater(id);
}

namespace {

template <class Done>
void ask(const std::shared_ptr<PulseAudioTopologySource::State>& s, OpKind kind, Done done) {
  std::uint64_t id = s->nextQuery++;
  PulseAudioTopologySource::State::Pending p;
  if constexpr (std::is_same_v<Done, InputDone>) {
    p.input = std::move(done);
  } else {
    p.output = std::move(done);
  }
  std::weak_ptr<PulseAudioTopologySource::State> weak = s;
  // The limit counts from the moment of asking, time spent waiting for the connection included.
  // When it passes, the op is left to run on, and its late result is ignored.
  p.limit = async::Timer::once(s->queryLimit, [weak, id] {
    if (auto st = weak.lock()) st->answerEmpty(id);
  });
  // Entered before issue(), so that every outcome, even a request that fails at once, finds the
  // entry by its id.
  s->pending.emplace(id, std::move(p));
  if (s->listening) {
    s->issue(kind, id);
  } else {
    s->answerEmptyLater(id);
  }
}

}  // namespace

void PulseAudioTopologySource::defaultInputDeviceUid(std::function<void(std::optional<std::string>)> done) {
  ask(state_, OpKind::input, InputDone(std::move(done)));
}

void PulseAudioTopologySource::outputDevices(std::function<void(std::vector<LinuxOutputDevice>)> done) {
  ask(state_, OpKind::output, OutputDone(std::move(done)));
}

}  // namespace zorva::host
