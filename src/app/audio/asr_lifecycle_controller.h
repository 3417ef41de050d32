// The speech-recognition run controller: the run snapshot that describes the current listening
// run, the events that move it, and the runtime cell that holds the run's live collaborators.
// Loop thread only.
//
// The run snapshot is an immutable keyword map (see initial_snapshot() for its fields). It changes
// in one way only: an operation builds a run event {:event-type :occurred-at-ms :run-id
// :generation ...} and hands it to dispatch(), which reduces it with the current snapshot and, when
// the result differs, keeps it in the authoritative cell and stores it whole as the UI entity's
// :ui/asr-lifecycle, where the screens read it through their subscription.
//
// The operations live beside this header, one source file per area:
//   asr_lifecycle_controller_policy.cpp       default policy, recognition modes
//   asr_lifecycle_controller_events.cpp       legality tables, admission, reducer, dispatch
//   asr_lifecycle_controller_snapshot.cpp     fresh and derived snapshots, reading and storing
//   asr_lifecycle_controller_runtime.cpp      the runtime cell and registrations
//   asr_lifecycle_controller_eligibility.cpp  effective policy, local eligibility
//   asr_lifecycle_controller_registry.cpp     registrations, policy and runtime context, run
//                                             predicates, the speech stream's controller
//   asr_lifecycle_controller_activation.cpp   provider activation, audio boundaries, latency
//   asr_lifecycle_controller_stop.cpp         the stop of a run and its clean-up barrier
//   asr_lifecycle_controller_start.cpp        starting a run, provider resolution, start fallbacks
//   asr_lifecycle_controller_stream.cpp       the speech stream's events, failing a run
//   asr_lifecycle_controller_reset.cpp        provider order, fallback vocabulary, provider reset
//   asr_lifecycle_controller_reconnect.cpp    reopening a lost hosted stream
//   asr_lifecycle_controller_live.cpp         live lines of the user, session-sync observation
//   asr_lifecycle_controller_local.cpp        the local manager's events and health
//   asr_lifecycle_controller_wake.cpp         the wake-up detector within a run, wake hints
//   asr_lifecycle_controller_pcm.cpp          routing the microphone's blocks
//
// Invariants:
// (1) dispatch() is the only writer of the authoritative cell and the only caller of
//     persist_snapshot(); it writes the cell directly before the store, so the two hold the same
//     snapshot after every change unless the store write failed.
// (2) An event that is not admitted (illegal in the phase, or neither run-independent nor of the
//     current or a newer run) leaves the snapshot identical; an event whose result equals the
//     current snapshot by value stores nothing.
// (3) :generation never decreases: only an admitted :run-start-requested with a greater
//     generation changes it.
// (4) The runtime cell holds one immutable map, replaced whole by swap_runtime() or
//     compare_and_set_runtime(); collaborators in it compare by identity and are never stopped by
//     being removed.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "app/data/data_structures/asr_lifecycle.h"
#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::audio::asr_lifecycle_controller {

// --- recognition policy and modes --------------------------------------------------------------

// The fourteen policy entries that apply where the backend's policy has no override of its own.
// :enabled-platforms is [:windows :macos :ios :android :web :linux].
const Value& default_policy();
// #{:auto :backend :local :soniox :custom}
const Value& provider_modes();

// --- provider sets -------------------------------------------------------------------------------

// #{:local :soniox :custom}
const Value& providers();
// #{:soniox :custom}
const Value& hosted_providers();
bool is_hosted_provider(const Value& v);

// --- run events ----------------------------------------------------------------------------------

// {:idle #{...} :preparing #{...} :active #{...} :stopping #{...} :failed #{...}}: the phase-bound
// events legal in each run phase.
const Value& legal_events_by_phase();
// The events of the hosted speech connection, legal in transport_event_phases().
const Value& transport_events();
// #{:preparing :active :stopping}
const Value& transport_event_phases();
// Events legal in every phase, whatever run they name.
const Value& run_independent_events();

// The event type is legal in the snapshot's phase.
bool is_event_allowed(const Value& snapshot, const Value& event);
// A :run-start-requested from :idle or :failed with a run id and a generation above the
// snapshot's.
bool is_new_run_event(const Value& snapshot, const Value& event);
// The event's :run-id and :generation equal the snapshot's (absent equals only absent).
bool is_current_run_event(const Value& snapshot, const Value& event);
// Legal, and run-independent, of a newer run or of the current one.
bool is_valid_event(const Value& snapshot, const Value& event);
// The error is a lost connection to the hosted speech provider.
bool is_speech_connection_error(const Value& error);

// The event's effect alone, derived fields untouched; an unknown event type changes nothing.
// REQUIRES: snapshot is a map.
Value reduce_valid_event(const Value& snapshot, const Value& event);
// The next snapshot with its derived fields: the snapshot itself (identical) when the event is not
// admitted. A nil snapshot counts as initial_snapshot().
Value reduce_event(const Value& snapshot, const Value& event);

// Applies the event and returns the snapshot current afterwards. Raises the store's
// "Connection is not initialized." when the store is not open and the snapshot changed; the cell
// keeps the new snapshot all the same.
Value dispatch(const Value& event);

// --- the run snapshot ----------------------------------------------------------------------------

inline constexpr std::int64_t kSnapshotVersion = 2;

// A fresh snapshot: options {:generation (0) :requested-provider (:auto) :policy (default_policy())
// :runtime-context ({:platform nil :cohort-key nil})}, a nil option counting as absent, with the
// derived fields computed. Its 24 fields: :snapshot-version 2, :phase :idle, :run-id nil,
// :generation, :last-event-at-ms nil, :requested-provider, :policy, :runtime-context,
// :active-provider nil, :provider-generation nil, :provider-ready? false, :provider-diagnostics
// nil, :transport-phase :disconnected, :transport {:generation 0 :authenticated? false :phase
// :disconnected}, :error nil, :errors [], :partial-latency-ms nil, :partial-audio-end-at-ms nil,
// :partial-returned-at-ms nil, :slow-partial-count 0, :local-health {:max-consecutive-slow-finals
// and :max-finalization-latency-ms of the policy, :consecutive-slow-finals 0},
// :wake-vad-speech-active? false, :wake-vad-speech-probability nil, :wake-vad-last-event-at-ms nil.
// Events add :connection-failure, :hosted-reconnecting? and :backend-recovery. Pure.
Value initial_snapshot(const Value& options = Value());

// The snapshot with :ready-to-listen?, :indicator-status and :status-message computed from it.
Value derive_snapshot(const Value& snapshot);
// :error with a connection failure; by the active provider while :active or :stopping; :error when
// :failed; :idle otherwise.
Value indicator_status(const Value& snapshot);
// :local, :cloud for a hosted provider, :idle for anything else.
Value active_provider_indicator(const Value& provider);
// The status line: a lost connection's fixed text first, then the provider's text, the failure's
// messages, and the texts of preparing and stopping; nil when idle without a connection failure.
Value status_message(const Value& snapshot);

// The current snapshot: the authoritative cell once anything was dispatched; before that the UI
// entity's stored :ui/asr-lifecycle, or a fresh snapshot when there is none or no store.
Value snapshot();
// [[:db/add <ui-ref> :ui/asr-lifecycle snapshot]]
Value snapshot_tx(const Value& snapshot);
// Stores the snapshot whole through the application's transaction entry; returns it.
Value persist_snapshot(const Value& snapshot);

// --- the runtime cell ----------------------------------------------------------------------------

// The runtime map. At start-up: :stream-adapter, :local-manager, :wake-vad, :last-wake-event,
// :wake-handoff, :run-context, :cleanup-barrier, :provider-reset-barrier and :partial-boundary nil,
// :wake-handoff-available? and :partial-boundary-session-sync-seen? false,
// :consumed-partial-boundary-tokens #{}. Later keys: :partial-boundary-sequence,
// :asr-fallback-reason, :hosted-reconnect-future, :hosted-reconnect-session-id, :user-stopped?.
Value runtime();
// Replaces the map by f(map), retrying when f itself changed the cell; returns the new map.
Value swap_runtime(const std::function<Value(const Value&)>& f);
// Puts `next` in the cell only when it still holds `expected` (the identical map).
bool compare_and_set_runtime(const Value& expected, Value next);

// Clears the wake-up detector, its last event and the wake hand-off; the detector is not stopped.
// {:provider :silero :success true}
Value unregister_wake_vad();
// Clears whatever local manager is registered. {:provider :local :success true}
Value unregister_local_manager();
// Records the recognition mode in the stored run context (when one is stored) and in the
// snapshot's :requested-provider, in any phase; returns the snapshot after the dispatch.
Value set_provider_preference(const Value& mode);
// Stamps the snapshot's :last-event-at-ms so that its subscribers hear of the change; returns the
// snapshot after the dispatch.
Value allow_manual_local_attempt();

// --- effective policy and local eligibility ------------------------------------------------------

// default_policy() merged with the snapshot's :policy (the snapshot's values win; a :policy that
// is no map adds nothing).
Value policy();
// The snapshot's :runtime-context, or {:platform nil :cohort-key nil} when it has none.
Value runtime_context();
// Whether the automatic mode may recognize on this device for this user. Never fails: a
// :rollout-percentage that is not a finite number reads as 100, :enabled-platforms that is no
// vector, list or set as the default list, and only an exact true enables the local attempt.
bool is_local_eligible();
// The same decision over a given policy (merged over the defaults) and runtime context. Pure.
bool is_local_eligible_for(const Value& policy, const Value& runtime_context);
// The cohort hash: 31-multiply over the UTF-16 code units modulo 2^32, then MurmurHash3's x86
// 32-bit mix of that one 4-byte block (seed 0); 0 for an empty text or a zero sum.
std::uint32_t cohort_hash(std::string_view text);

// --- metadata --------------------------------------------------------------------------------------

// A keyword as it is, a text as the keyword of that name, anything else nil. Never throws.
using data_structures::asr_lifecycle::metadata_keyword;

// --- registrations, policy and runtime context -------------------------------------------------------

// Stores the speech-stream adapter (a map of function values: :close! and the others). {:success true}
Value register_stream_adapter(const Value& adapter);
// Stores the manager, replacing any earlier one without stopping it. {:provider :local :success true}
Value register_local_manager(const Value& manager);
// Clears :local-manager only when it holds this very object (identity; nil matches nil).
// {:provider :local :removed? <bool> :success true}
Value unregister_local_manager_if(const Value& manager);
// The registered local manager, or nil.
Value local_manager();
// The run context of the current run, or nil.
Value run_context();
// The registered stream adapter's function for `op`, or nil.
Value stream_operation(const Value& op);
// The eight manager settings of policy(), in the manager's order; absent ones stay absent.
Value local_manager_config();
// The default policy with `overrides` (nil for none) over it, never earlier overrides; dispatches
// :policy-changed and returns the merged policy.
Value set_policy(const Value& overrides);
// {:platform :cohort-key} of `context`; dispatches :runtime-context-changed and returns it.
Value set_runtime_context(const Value& context);
// Dispatches :transport-opening of the current run with the generation; returns the snapshot.
Value register_transport_generation(std::int64_t generation);
// Dispatches :backend-recovery-changed; returns the snapshot.
Value report_backend_recovery(const Value& recovery_state);
// {:event-type type :run-id :generation :occurred-at-ms now} of the current snapshot, with the
// entries of `extra` (a map or nil) over it.
Value current_event(const Value& event_type, const Value& extra = Value());

// Listening has not been stopped by the user and the run context says it listens: its
// :listening? function answers exactly true, or its value is exactly true, or it has none.
bool is_listening_now();
// :user-stopped? of the runtime cell is exactly true.
bool is_user_stopped();
// The run context's :run-current? function answers anything but true; false without one.
bool is_run_superseded();
// `generation` (nil as 0) is at least the snapshot's transport generation (nil as 0).
bool is_current_transport_generation(const Value& generation);

// What one hosted reconnect loop uses to announce itself: it owns the loop slot while the
// runtime cell's :hosted-reconnect-future is its own future.
class ReconnectLoop {
 public:
  explicit ReconnectLoop(Value future) : future_(std::move(future)) {}
  // Dispatches :hosted-reconnect-changed with the flag; returns the snapshot.
  Value set_reconnecting(bool flag) const;
  bool owns() const;

 private:
  Value future_;
};

// Makes this controller the speech stream's: transport generations, backend recovery and the run
// snapshot come from here, and stream events go to handle_stream_event().
void install_stream_run_controller();

// --- provider activation, audio boundaries and latency -----------------------------------------------

// Clears the pending boundary, then dispatches :provider-activated for the current run; returns
// the snapshot.
Value activate_provider(const Value& provider, const Value& provider_generation = Value());
// Sets a boundary when none is pending and starts its one-shot timer of the policy's
// :max-partial-latency-ms (3000 when absent). nil for a nil provider, else {:success true}.
Value note_audio_boundary(const Value& provider, const Value& audio_end_at_ms);
Value note_audio_boundary(const Value& provider);
async::Future<Value> record_partial_latency(Value provider, Value audio_end_at_ms, Value returned_at_ms);
async::Future<Value> record_finalization_latency(Value latency_ms, Value now_ms);
// Counts a result of the active provider while :active: slow only when strictly above its limit;
// resets the provider when slow results reach :max-consecutive-slow-finals while listening.
async::Future<Value> record_performance_latency(Value provider, Value kind, Value audio_end_at_ms,
                                                Value returned_at_ms);

// --- stream events and failures ------------------------------------------------------------------

inline constexpr const char* kCapacityMessage = "The hosted speech service is at capacity. Try again in a few minutes.";

// Turns a report of the speech stream into run events and, for an unexpected close or a failure
// of the current transport, starts (without awaiting) a hosted reconnect, a provider switch or the
// run's failure. A report of an older transport is ignored. Returns the event. Raises
// ArgumentError "No matching clause: <type>" for an event type outside the stream's contract.
Value handle_stream_event(const Value& event);
// Fails the run with the errors: nil elements dropped, texts and other values turned into
// {:message ...}, capacity errors normalised. Starts a hosted reconnect when the first error is a
// lost speech connection while the user listens and no reconnect runs for this session. Never
// raises for odd input. {:success false :errors [...]}
Value fail(const Value& errors);
// The error is the hosted service's capacity refusal.
bool is_hosted_capacity_error(const Value& error);
// A capacity error with its :code and :message fixed; any other error unchanged.
Value normalize_error(const Value& error);
// :session-id of the run context, or nil.
Value run_session_id();
// A hosted reconnect runs, and for the current run's session (nil equals nil).
bool is_reconnecting_current_run();

// --- provider order and fallbacks --------------------------------------------------------------------

// [:local :soniox], or [:local :custom :soniox] with the custom provider switched on.
Value provider_order();
// The hosted provider a recovery from `reason` turns to, under the same switch.
Value recovery_provider(const Value& reason);
// The provider after this one in provider_order(); nil for the last or one not in the order.
Value next_provider(const Value& provider);
// The value when it is a map, else {:reason value}.
Value described_fallback(const Value& v);
// The options' keyword :reason, else :provider-runtime-failure.
Value fallback_reason_keyword(const Value& options);
// {:code :message :trigger} known of the options' :error and [:diagnostics :trigger]; nil when
// none is. An error that is no map counts as its printed text for a message.
Value fallback_log_details(const Value& options);
// "<code label>: <message>", either alone, or nil.
Value fallback_message(const Value& options);
// A keyword's name without its namespace, nil for nil, else the printed value.
Value code_label(const Value& code);
// Logs "[asr-fallback] {:from :to :soniox :reason :details}"; nil.
Value log_asr_fallback(const Value& from_provider, const Value& reason, const Value& details);
// Stores the normalised reason (nil for one not known) as :asr-fallback-reason; the new runtime.
Value remember_fallback_reason(const Value& reason);
// The provider-reset barrier, shared by resets and hosted reopens; shapes as claim_cleanup_barrier().
Value claim_provider_reset();
// Clears the barrier while it still holds this future; nil.
Value clear_provider_reset(const Value& future);

// Gives up the active provider of a listening run, keeping the run's options, and starts the run on
// the next provider of provider_order(). Options {:reason :error :diagnostics}, or a bare reason.
// One reset or hosted reopen at a time: a caller that finds one running gets its result. Never
// fails: an escaping exception becomes :asr-provider-reset-failed; the barrier is always released.
async::Future<Value> shutdown_provider_and_restart(Value options);
// The reset itself. REQUIRES: the caller holds the provider-reset barrier.
async::Future<Value> perform_provider_reset(Value options);

// --- run start and provider resolution -----------------------------------------------------------------

// :custom with the custom provider switched on, else :soniox.
Value default_hosted_provider();
// Starts a listening run from the run context {:requested-provider :session-id :participant-id
// :language :wake-vad-available? :initialize-local! :listening? :asr-fallback-reason
// :asr-fallback-message :provider-reset-owner? :recover-without-soniox-fallback? ...}, stored whole
// as the runtime's :run-context. Waits for a provider reset it does not own and for a running
// clean-up first. Falls back from a failed local start to the hosted stream (automatic mode) and
// from a failed :custom start to :soniox; activates the provider that started, or fails the run.
async::Future<Value> start_asr(Value run_context);
// Dispatches :run-start-requested for the next generation, with the run id
// "asr-run-<generation>-<epoch ms>", after clearing the runtime's partial boundary and wake hand-off.
Value start_run(const Value& requested_provider);
// The run context's :initialize-local! answer when the request is :local, or :auto while the policy
// enables the local attempt; {:success true} otherwise.
async::Future<Value> initialize_local_if_needed(Value requested_provider);
// A local manager is registered and in phase :ready or :active.
bool is_local_ready();
// The provider selection for a recognition mode (nil reads as :auto): {:success :requested-provider
// :selected-provider :backend-provider :reason :fallback?}, the manager as :local-manager and
// :local-recognizer for a local selection, or {:success false :error {:provider :code :message}}.
Value resolve_provider(const Value& requested_provider);
// The speech stream's connect payload for the run context, with its provider selection.
Value connect_payload(const Value& run_context);
// The stream adapter's :connect! answer, or :asr-stream-adapter-missing without one.
async::Future<Value> connect_stream(Value payload);
// The provider a start reply names as active (its response data's :asr-provider, else
// :active-provider), or nil.
Value response_active_provider(const Value& reply);
// The normalised fallback reason a failed start result carries.
Value fallback_reason_for_start_result(const Value& result);
// Removes the remembered fallback reason; the new runtime.
Value clear_fallback_reason();

// --- hosted reconnect ------------------------------------------------------------------------------------

// Keeps reopening the hosted stream of the current run, one interval apart, until it is back,
// listening stops or the run is superseded. One loop per run: a request for the run whose loop
// runs joins it. Never raises: an escaping exception becomes :asr-hosted-reconnect-failed.
async::Future<Value> reconnect_hosted(Value error);
// The attempts of one loop for the session.
async::Future<Value> reconnect_hosted_attempts(Value error, Value session_id);
// One reopen on the recovery provider, under the provider-reset barrier; a reopen that finds a
// reset or reopen running takes its result.
async::Future<Value> reopen_hosted_stream();
// The policy's :reconnect-interval-ms as whole milliseconds; 5000 when it is not a positive number.
std::int64_t reconnect_interval_ms();
// The connection failure kind of the error, :speech or :backend (also when unclassified).
Value connection_failure_kind(const Value& error);
// The service's own words in an error that is no lost connection (a refusal, such as no speech
// model); nil for a lost connection or an error without a message.
Value connection_failure_reason(const Value& error);
// Dispatch :connection-failure-changed with the error's kind and reason, or nil; the snapshot.
Value set_connection_failure(const Value& error);
Value clear_connection_failure();
// The run now serves another session, or is superseded.
bool is_reconnect_superseded(const Value& session_id);
// Logs the cancellation, clears the connection failure while the loop keys still name the
// session, and answers {:cancelled? true :success true}.
Value cancel_superseded_reconnect(const Value& recovery_provider, const Value& session_id);
// Takes the loop keys from a reconnect that serves another session; nil when there is none.
Value retire_other_session_reconnect();
// The running clean-up's result once it completes; nil at once when none runs.
async::Future<Value> await_cleanup_barrier();

// --- live lines and session-sync observation ---------------------------------------------------------

// The live-line cell's state, {:lines {}} when it holds nothing.
Value live_transcript_state();
// The line of the segment id, looked up as given and then as its text form; nil when absent.
Value live_line(const Value& lines, const Value& segment_id);
// The UI entity's :ui/current-session-id; nil without a database value.
Value ui_session_id();
// Writes the segment's line from a local transcript (its :text cleaned of non-speech tokens; an
// empty text removes the line); lines of another session are dropped first. Nothing without a
// segment id. nil.
Value note_live_user_transcript(const Value& event);
// Marks the segment's line with the backend's transcript id (as text) and, for a final, as
// server-final. Nothing without a line. nil.
Value reconcile_live_user_transcript(const Value& metadata);
// Reconciles the live line, takes over the backend's wake hand-off and recovery state (a terminal
// hand-off failure fails the run), and measures the latency of a transcript of the current run
// against the pending audio boundary, which it claims once. Everything up to the claim runs
// without an await. {:success true :responded? true :transcript-id :received-at-ms :slow?
// :slow-partial-count :partial-latency-ms}, or {:success false :ignored? true :reason <keyword>}.
async::Future<Value> observe_session_sync(std::int64_t received_at_ms, Value metadata);
// Makes observe_session_sync() the session stream's observer of session syncs.
void install_session_sync_observer();

// --- the local manager's events and health -------------------------------------------------------------

// #{:transcript-partial :transcript-final :stream-error}: the local events sent to the backend.
const Value& local_wire_event_types();
// The ten manager snapshot keys mirrored into the run snapshot's :local-health.
const Value& local_health_keys();
// The event sink of the registered manager: publishes its health for every event, and for an event
// of its current stream updates the live line, sends wire events to the backend (a failed send is
// reported and restarts the provider while listening), counts the finalization latency and
// restarts the provider on :provider-failed while listening. Events of another manager are
// ignored. Completes with the event.
async::Future<Value> handle_local_event(Value manager, Value event);
// Dispatches :local-health-updated with the manager's health record; returns the record.
Value publish_local_health(const Value& manager);
// Hands the error to the run context's :on-error! when there is one; returns the error.
Value report_error(const Value& error);

// --- stopping a run ----------------------------------------------------------------------------------

inline constexpr int kMaxIdleChecks = 200;
inline constexpr std::int64_t kIdlePollDelayMs = 10;

// Ends the run: flushes (unless :discard?) and stops the local manager, closes the hosted stream
// and moves the snapshot to :idle. Options :reason (:listening-stopped) :discard? :preserve-run?
// :close-stream!. One clean-up at a time; stops that arrive meanwhile get its result.
async::Future<Value> stop_asr(Value options = Value());
// {:owner? true :completer <fn of one argument> :future <f>} or {:owner? false :future <f>}; the
// futures are carried as values.
Value claim_cleanup_barrier();
// The manager's stop result, or :asr-local-stop-failed when it raises.
async::Future<Value> best_effort_stop_local(Value manager, Value reason, bool discard);
// The close result of `close_fn` (nil: the stream adapter's :close!), {:already-closed? true
// :success true} without one, :asr-close-failed when it raises.
async::Future<Value> best_effort_close_stream(Value close_fn, Value options);
// Dispatches :stop-requested then :run-stopped unless the snapshot is :idle; returns the snapshot.
Value end_run();
// {:phase :idle :success true} once the snapshot is :idle, checked every 10 ms; the
// :asr-idle-timeout failure after kMaxIdleChecks checks.
async::Future<Value> await_idle(int attempt = 0);

// --- the wake-up detector within a run ------------------------------------------------------------

// Stores the detector, replacing any earlier one without stopping it. {:provider :silero :success true}
Value register_wake_vad(const Value& vad);
// The registered detector, or nil.
Value wake_vad();
// Keeps the event of the registered detector as :last-wake-event and, with the store open,
// dispatches :wake-vad-state-changed from it; returns the event. An event of any other detector
// (compared by identity) is dropped: nil.
Value handle_wake_event(const Value& vad, const Value& event);
// Removes the detector from the run in one compare-and-set of the runtime cell: clears it, its last
// event and the wake hand-off, and marks the run context (when there is one) :wake-vad-available?
// false. True when this call removed it; false when it was no longer registered. Never stops it.
bool disable_wake_vad_for_run(const Value& vad);
// Stops the run keeping its options and starts it again with the same run context; cancelled
// (:asr-wake-vad-fallback-cancelled) without a run context or when listening has stopped.
async::Future<Value> restart_without_wake_vad();
// Hands the hint to the stream adapter's :send-wake-hint! when the backend waits for a hand-off, or
// the detector gates :soniox, or it is an activity-only hint under :soniox; otherwise answers
// {:success true :ignored? true :reason :no-waiting-handoff}. An accepted hint uses up the hand-off
// and, with a provider generation, activates the current provider again. Adapter errors fail the
// future.
async::Future<Value> send_wake_hint(Value hint);
// "wake-hint-id", else "event-id", else "wake-" and the hint's :logical-audio-sequence.
Value wake_hint_id(const Value& hint);

// --- routing the microphone's blocks ---------------------------------------------------------------

// A block whose level is at least this counts as speech; the level never drops audio, it only
// decides whether a routed block marks an audio boundary.
inline constexpr double kSpeechLevelThreshold = 0.02;

// The microphone's PCM sink: `frame` is {:audio-bytes :speech-level :pcm-chunk} or the bytes alone.
// Wraps it once ({:duration-ms :audio-end-at-ms :pcm-chunk :captured-at :audio-bytes}), passes the
// wrapper to the registered detector, then to the local manager or the speech stream as the
// snapshot read at the start of the call says. A consumer's error fails the future.
async::Future<Value> submit_pcm(Value frame);
// The PCM wrapper of the bytes and chunk, stamped at `now_ms` and `captured_at`. Pure.
Value pcm_wrapper(const Value& bytes, const Value& pcm_chunk, std::int64_t now_ms, const Value& captured_at);
// :soniox is active and the detector gates it.
bool is_soniox_vad_gated();
// A detector is registered and the run context does not say :wake-vad-available? false.
bool is_vad_gates_soniox();

}  // namespace zorva::app::audio::asr_lifecycle_controller
