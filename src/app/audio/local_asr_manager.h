// The local recognition manager: the record between the run controller and one platform
// recognizer, its configuration, the recognizer adapter's contract, result shapes, events and the
// snapshot. Loop thread only.
//
// The recognizer adapter is a map from operation keywords to function values of one argument (a
// map); each returns a plain value or a future carried as a value (core/async_value.h). A map
// answer is read as an action result, so an adapter reports failure with :success false.
//
// The other operations of the manager live beside this header, one pair per concern:
//   local_asr_manager_init.h      initialization, generations, failure, circuit breaker
//   local_asr_manager_stream.h    stream sessions, recognizer events, latency deadlines
//   local_asr_manager_producer.h  producer health, retained audio, intake detach
//   local_asr_manager_intake.h    ordered audio intake and the pump
//   local_asr_manager_stop.h      flush, stop and drain
//
// Invariants:
// (1) The record's fields are fixed at creation; its cells (state, overrides, queue, entry in
//     flight, retained audio, pump flag) change only through the operations of these headers, on
//     the loop, each change a single step that no await splits.
// (2) :generation and :stream-generation only grow. Everything asynchronous (adapter answers,
//     stream callbacks, timers) captures them when it starts and acts only while both are current.
// (3) Every audio entry's submitter is answered exactly once; later answers are ignored.
// (4) No adapter fault escapes as an exception: a throw or a failed future becomes the
//     operation's failure result.
//
// Owned through Ref<Manager>; the manager compares by identity.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include "app/data/action_result.h"
#include "core/async_future.h"
#include "core/async_loop.h"
#include "core/value.h"

namespace zorva::app::audio::local_asr_manager {

// The lifecycle phase; its keyword is the enumerator's name with dashes (:preparing-model).
enum class Phase : std::uint8_t {
  uninitialized,
  probing,
  preparing_model,
  warming,
  ready,
  starting,
  active,
  flushing,
  stopping,
  cooldown,
  failed,
  disposed,
};

Value phase_keyword(Phase p);

// Everything that changes over the manager's life. Absent numbers and flags are nullopt (nil in
// the state map).
struct ManagerState {
  Phase phase = Phase::uninitialized;
  std::int64_t generation = 0;
  std::int64_t stream_generation = 0;
  Value stream;
  Value model;
  Value last_error;
  bool circuit_open = false;
  std::int64_t consecutive_failures = 0;
  std::int64_t next_sequence = 0;
  std::int64_t accepted_audio_ms = 0;
  std::int64_t dropped_audio_ms = 0;
  std::int64_t audio_backlog_ms = 0;
  std::optional<std::int64_t> last_inference_ms;
  std::int64_t retained_audio_ms = 0;
  std::int64_t producer_queue_size = 0;
  std::int64_t producer_backlog_ms = 0;
  std::optional<std::int64_t> producer_oldest_enqueued_at_ms;
  bool runtime_fenced = false;
  std::optional<std::int64_t> last_health_diagnostic_at_ms;
  Value last_diagnostic;
  std::int64_t utterance_generation = 0;
  std::optional<std::int64_t> utterance_started_at_ms;
  std::optional<std::int64_t> first_partial_at_ms;
  std::optional<std::int64_t> last_partial_at_ms;
  std::optional<bool> last_speech_active;
  std::optional<std::int64_t> last_vad_speech_ended_at_ms;
  bool first_partial_deadline_missed = false;
  bool partial_gap_deadline_missed = false;
  bool final_deadline_missed = false;
  std::optional<std::int64_t> session_started_at_ms;
  std::optional<std::int64_t> finalization_latency_warmup_until_ms;
  std::optional<std::int64_t> last_finalization_latency_ms;
  std::optional<std::int64_t> last_finalization_at_ms;
  std::optional<bool> last_finalization_slow;
  std::optional<bool> last_finalization_ignored_for_warmup;
  std::optional<std::int64_t> finalization_performance_counted_utterance_generation;
  // Absent until the circuit first opens.
  std::optional<Value> last_failure_diagnostics;

  // The state map, keyed as the manager's snapshot shows it.
  Value to_value() const;
};

// One submitted chunk waiting in the manager: queued, or in flight with its stamps set.
struct AudioEntry {
  async::Completer<Value> completer;  // the submitter's answer; settled once
  Value chunk;                        // the chunk map, :sequence set
  std::int64_t sequence = 0;
  std::int64_t duration_ms = 0;  // the chunk's :duration-ms as an integer, 0 without one
  std::int64_t enqueued_at_ms = 0;
  // Stamped when the pump takes the entry.
  std::int64_t generation = 0;
  std::int64_t stream_generation = 0;
  std::optional<std::int64_t> started_at_ms;
  // The two stall watches of the entry (intake invariant 4). Each is cancelled once its check
  // could no longer find the entry, so that answered chunks leave no timer to wake the loop.
  async::Timer queue_watch;
  async::Timer submit_watch;
};
using AudioEntryPtr = std::shared_ptr<AudioEntry>;

struct RetainedChunk {
  Value chunk;
  std::int64_t duration_ms = 0;
};

class Manager final : public Object {
 public:
  Manager(Value adapter, Value event_sink, Value callbacks, Value config, Value provider, Value runtime_info,
          Value clock_ms);
  ~Manager() override;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  std::string_view type_name() const override { return "LocalAsrManager"; }
  // #object[LocalAsrManager :provider <provider>]
  void print(std::string& out) const override;

  // A Value sharing this manager.
  Value as_value() const { return self(); }
  // Held weakly by callbacks that the adapter may keep: expired once the manager is gone, so an
  // adapter holding them never keeps its own manager alive.
  std::weak_ptr<const Manager*> weak_handle() const { return handle_; }

  // The record, fixed for the manager's life.
  const Value adapter;       // the recognizer adapter
  const Value event_sink;    // nil or a map that may hold :accept-event!
  const Value callbacks;     // a map that may hold :on-event
  const Value config;        // default_config() merged with the given configuration
  const Value provider;      // named in every event
  const Value runtime_info;  // copied into snapshots
  const Value clock_ms;      // nil, or a function of no arguments returning milliseconds

  // The cells (see invariant (1) of this header).
  Value config_overrides;
  ManagerState state;
  std::deque<AudioEntryPtr> audio_queue;
  AudioEntryPtr audio_in_flight;
  std::deque<RetainedChunk> retained_audio;
  bool audio_pumping = false;

 private:
  std::shared_ptr<const Manager*> handle_;
};

using ManagerRef = Ref<Manager>;

// --- results --------------------------------------------------------------

// The shared action-result helpers (app/data/action_result.h) with the precedence this layer's
// results have: success's map keeps its own keys (a :success of its own wins); failure's code
// and message win over an :error or :success in the extra map.
Value success(const Value& extra = Value());
Value failure(const Value& code, std::string_view message, const Value& extra = Value());
using action_result::is_success;

// --- creation and configuration ---------------------------------------------

// {:adapter :event-sink :callbacks :config :provider :runtime-info :clock-ms}. Raises "Local ASR
// manager requires an adapter map." with {:adapter <given>} when :adapter is no map, and "Local
// ASR adapter is missing an operation." when one of the nine required operations is absent.
ManagerRef create_manager(const Value& options);

const Value& default_config();
// :config merged with the current overrides (the overrides win).
Value manager_config(const Manager& m);
Value config_value(const Manager& m, const Value& key);
// A millisecond or count setting of the effective configuration as an integer; the default
// configuration's value when the setting is not a number.
std::int64_t config_ms(const Manager& m, const Value& key);
// Merges `config` (nil counts as {}) without :runtime-config into the overrides; returns the new
// effective configuration.
Value apply_config(Manager& m, const Value& config);

// #{:load-model! :warmup! :unload-model! :start-stream! :submit-audio! :flush! :stop-stream!
//   :probe! :dispose!}
const Value& required_adapter_operations();
// The adapter's function for `op`; raises "Local ASR adapter is missing an operation." with
// {:operation <op> :required-operations <set>} when it is absent (nil or false).
Value required_operation(const Value& adapter, const Value& op);

// Calls the adapter's `op` with `arg` and waits for its answer (a future or a plain value). A
// map answer is returned unchanged, any other value v becomes (success {:value v}); a throw or a
// failed future becomes (failure failure_code <error text> {:exception <error>}). No time limit.
async::Future<Value> invoke_adapter(ManagerRef m, Value op, Value arg, Value failure_code);

// --- events ----------------------------------------------------------------

// #{:transcript-partial :transcript-final :stream-error :runtime-diagnostic :provider-failed}
const Value& provider_event_types();
// Adds :provider (the event's own, else the manager's), :manager-generation and
// :manager-stream-generation; calls :on-event synchronously (its throw reaches the caller); hands
// provider events, with the manager in their metadata, to the sink's :accept-event!, unawaited.
// Returns the event without that metadata.
Value emit(Manager& m, Value event);
// The manager in an event's metadata under :app.audio.local-asr-manager/manager; nil when none.
Value event_manager(const Value& event);

// --- reading -----------------------------------------------------------------

// The state map merged with {:provider :runtime-info :config <effective>
// :finalization-latency-warmup-active? <bool>}.
Value snapshot(const Manager& m);
Value manager_phase(const Manager& m);
bool is_current_generation(const Manager& m, std::int64_t generation);
bool is_current_stream(const Manager& m, std::int64_t stream_generation);
// :clock-ms when set (made an integer), else the loop's wall clock in epoch milliseconds.
std::int64_t now_ms(const Manager& m);

}  // namespace zorva::app::audio::local_asr_manager
