// The development backend's hosted sessions and the server side of the session stream. Loop
// thread only.
//
// It keeps sessions (id, four-letter code, version, host, members, transcripts, context and
// playback), which session each account is placed in, join requests, and a library of assets
// served by id. It pushes to the session streams of the accounts concerned: a placement with the
// current snapshot after every acknowledgement and whenever an account is placed, a session sync
// with the new snapshot after every change, transcript mini-syncs, join-request updates and
// session-list and inactivity notices. Snapshots are in the wire form the client imports. Final
// transcripts that a device recognized itself and submits over its session stream are stored like
// any other, and their sync names the device's segment.
//
// Tests steer the pushes: an interceptor receives each push instead of the socket and decides
// when, in which order and how often it is delivered (or whether at all), and assets can be held
// back from the by-id route.
//
// Invariants:
// (1) A session's version only grows, by one per change, also while nobody listens.
// (2) Every push of one session carries the snapshot as it was when the push was made.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/async_clock.h"
#include "core/async_loop.h"
#include "core/value.h"
#include "devbackend/identity.h"

namespace zorva::devbackend {

class StreamConnection;
class CatalogServer;

// Whether the user may change the session's context and playback: its host, or a present member
// given collaborative control.
bool may_control(const Value& wire, std::string_view user_id);

// One frame on its way to a session stream.
struct Push {
  std::weak_ptr<StreamConnection> to;
  std::shared_ptr<const std::string> frame;  // EDN text, one copy for every stream it goes to
  Value message;                             // the frame as a Value
  // Sends the frame now when the socket is still open; false otherwise.
  bool deliver() const;
};

class SessionServer {
 public:
  // The open session streams of the backend, oldest first.
  using StreamList = std::function<std::vector<std::shared_ptr<StreamConnection>>()>;
  SessionServer(const Identity& identity, StreamList streams) : identity_(identity), streams_(std::move(streams)) {}

  // --- sessions ----------------------------------------------------------------------------------
  // A new session hosted by the account, which becomes its first member and is placed in it.
  // Returns the session id. The session starts at version 1, its playback `paused` or playing.
  std::string host_session(const Account& host, std::string_view name = "Session", bool paused = false);
  // Makes the account a present member of the session (once; a membership that left is present
  // again) and places it there, pushing the placement to its streams and, when the membership
  // was not present, a session sync to every member.
  void place(const Account& account, const std::string& session_id);
  // The session the account is placed in; "" when none.
  std::string placement_of(std::string_view user_id) const;
  bool has_session(std::string_view session_id) const;
  // The session's current snapshot (wire form, with :session/version).
  Value snapshot(std::string_view session_id) const;
  std::int64_t version(std::string_view session_id) const;
  std::string code(std::string_view session_id) const;
  // The session whose four-letter code this is; "" when none.
  std::string session_of_code(std::string_view code) const;

  // Applies `edit` to the session's wire map (the version is set afterwards), raises the version
  // by one and pushes a session sync with `sync_metadata` to every member. Returns the new version.
  std::int64_t change(const std::string& session_id, const std::function<Value(Value)>& edit,
                      Value sync_metadata = Value());
  // change() of each of the sessions, kept as one: the listener of on_changed() hears of them
  // once, before any sync is pushed.
  void change_all(const std::vector<std::string>& session_ids, const std::function<Value(Value)>& edit);
  // A final transcript of the member's speech: a change whose sync carries {:event
  // :transcript-final :transcript-id <id> ...}. Returns the transcript id.
  std::string add_transcript(const std::string& session_id, const Account& speaker, std::string_view text);
  // A frame the account sent on its session stream. A transcript event recognized on the device
  // (:submit-transcript-event whose payload's :event is :transcript-partial or
  // :transcript-final, with a text) goes to every member of the session the account is placed in
  // as a transcript mini-sync (speaker, segment, text, final?, event, provider); a final one is
  // also stored there, its mini-sync naming the new transcript id, as a change whose sync also
  // names the payload's :segment-id and :provider. Every other frame is left alone. A stored
  // line's sync goes out at once while the session's syncs keep to their rate (a burst of 5, then
  // 2 a second), else once later for all the lines stored meanwhile.
  void on_stream_message(const Account& account, const Value& message);
  // A final transcript recognised from the speaker's speech stream (provider :soniox): its
  // mini-sync, final and with the new transcript id, goes to every member ahead of the change that
  // stores it, whose sync names `segment_id`. Returns the transcript id; "" when the session or
  // the speaker is unknown, or the text is blank.
  std::string add_recognised_transcript(const std::string& session_id, std::string_view speaker_user_id,
                                        std::string_view text, const Value& segment_id);
  // Sets the playback slots to these asset ids ("" clears a slot) in one change.
  std::int64_t set_playback_assets(const std::string& session_id, std::string_view song, std::string_view ambience,
                                   std::string_view image);

  // --- notices -------------------------------------------------------------------------------------
  // A transcript mini-sync to every member; `fields` holds :segment-id, :text, :speaker-user-id,
  // :final?, :provider, :event, :transcript-id as wanted.
  void push_transcript_mini_sync(const std::string& session_id, Value fields);
  void push_session_list_changed(std::string_view user_id);
  void push_inactivity_closed(const std::string& session_id);
  // A session sync of the current snapshot with `sync_metadata`, without a change.
  void push_session_sync(const std::string& session_id, Value sync_metadata = Value());

  // --- join requests ---------------------------------------------------------------------------------
  // A pending request of the account to join the session: the requester gets a change to
  // :pending, the members the session's pending list. Returns the request id.
  std::string request_join(const Account& account, const std::string& session_id);
  // Settles a request (:approved places the requester in the session; :rejected does not); the
  // requester gets the change, the members the new pending list.
  void answer_join_request(const std::string& request_id, Value status);
  Value join_request(std::string_view request_id) const;

  // --- the Session tab's intents ---------------------------------------------------------------------
  // Off by default, so tests get the bare default replies and script what they need; the
  // development program turns it on, so a running app lists, joins and changes real sessions.
  void set_session_intents(bool on) { session_intents_ = on; }
  bool session_intents() const { return session_intents_; }
  // The reply to one of the tab's intents (list, create, join by code or id, leave, rename, open or
  // close, hide, delete, join-request answers, kick, grant, revoke, display name and colour) sent by
  // the account; nil for any other intent, or while off. A closed session refuses joins of
  // non-members with :session-closed; an open session of another host answers with a pending
  // request its host settles. An intent on a session is for its members (:forbidden otherwise);
  // changing the session, its members and their requests is for its host, and a member names and
  // colours only their own membership.
  Value answer_intent(const Account& account, const Value& intent, const Value& payload);

  // :update-session-settings stores the payload's settings (the prompt flags among them) on the
  // session, for its host and members with collaborative control (:forbidden otherwise), and
  // replies with the new snapshot.
  //
  // --- the session's context ---------------------------------------------------------------------------
  // With the session intents on, :set-context, :accept-pending-context-changes and
  // :reject-pending-context-changes act on the payload's session, for its host and members with
  // collaborative control (:forbidden otherwise): a chosen mood or location is stored as its
  // context value id, a scene as the payload's :scene-id, else as the id of the :scene name, and
  // a nil :scene clears it; accepting moves the chosen kinds of the pending batch into the context,
  // and accepting or rejecting drops the batch (:no-pending-context-changes without one). Each
  // replies with the new snapshot after its session sync went out.
  //
  // Leaves a pending batch on the session, as the backend's analysis would: `proposal` maps any
  // of :mood, :location and :scene to a context value id. Returns the batch's id, new each time.
  std::string propose_context_changes(const std::string& session_id, const Value& proposal);

  // --- playback ----------------------------------------------------------------------------------------
  // With a catalog and the session intents on, the session's playback follows the hosted
  // service's (devbackend/playback.h): a new session plays from its context's lists, a context
  // change picks the lists of the new context, :pause and :play set the anchor, :seek-next and
  // :seek-previous move the song list (host and members with control; :forbidden otherwise), and
  // :member-ready-for-next from a member moves a list on once per finished item. Each replies
  // with the new snapshot after its session sync went out; the moves also name the asset that
  // now plays as :next-asset-id. `wall_ms` is the wall clock in milliseconds since the epoch.
  void set_playback(const CatalogServer* catalog, std::function<std::int64_t()> wall_ms) {
    catalog_ = catalog;
    wall_ms_ = std::move(wall_ms);
  }

  // --- users -------------------------------------------------------------------------------------------
  // With the session intents on, :update-user-display-name names the account anew: its name in
  // every session it hosts or belongs to (one change each) and in the sessions it joins later;
  // a membership whose name followed the account's takes the new one (the members list and a
  // transcript's speaker read it), one named for that session keeps its own. History events keep
  // the name their actor had at the time.
  // What the backend's analysis makes of each stored final transcript: `analysis` maps the text to
  // a proposal as above (nil for none), which offer_context_changes() then applies or leaves
  // pending. Unset by default: stored transcripts propose nothing.
  void set_transcript_analysis(std::function<Value(std::string_view text)> analysis) {
    analysis_ = std::move(analysis);
  }
  // One batch of proposed changes, as the session's settings say: the kinds whose prompt setting
  // (:session-settings/prompt-mood-changes?, -location-, -scene-; absent: mood and location off,
  // scene on) is on are left as a pending batch in place of any earlier one, the others are set in
  // the context at once; kinds that propose the current value are dropped. All in one change (none
  // when nothing is left). Returns the pending batch's id, or "" when nothing was left pending.
  // `actor`, when given, is named in the history events of the kinds set at once.
  std::string offer_context_changes(const std::string& session_id, const Value& proposal,
                                    const Account* actor = nullptr);

  // --- assets ------------------------------------------------------------------------------------------
  // Adds (or replaces) an asset of the library: a map with :asset/id and whatever else it carries.
  void add_asset(Value asset);
  // Held-back assets are left out of the by-id replies until released.
  void hold_back_asset(std::string_view asset_id);
  void release_assets();
  // Where an id missing from the library is looked up next (the catalog); nil means unknown.
  void set_asset_fallback(std::function<Value(std::string_view asset_id)> fallback) {
    asset_fallback_ = std::move(fallback);
  }
  // The reply of POST /v1/assets/by-ids for the body {:asset-ids [...]}.
  Value assets_by_ids(const Value& body) const;

  // --- the stream --------------------------------------------------------------------------------------
  // Called after the backend acknowledged an authenticated stream of the account: pushes the
  // placement with the current snapshot when the account is placed (hosting its home session
  // first when home sessions are on and it is placed nowhere).
  void on_authenticated(const std::shared_ptr<StreamConnection>& stream);
  // Off by default (tests place accounts themselves); the development program turns it on so that
  // a fresh sign-in lands in a session.
  void set_home_sessions(bool on) { home_sessions_ = on; }
  // Every push goes to `interceptor` instead of the socket; nullptr delivers directly again.
  void intercept_pushes(std::function<void(Push)> interceptor) { interceptor_ = std::move(interceptor); }

  // --- persistence -------------------------------------------------------------------------------------
  // What it keeps, by kind: {"session" {id {:wire :version :code}} "transcript" {"<session
  // id>#<place>" transcript} "member" {"<session id>#<place>" membership} "placement" {user-id
  // session-id} "join-request" {id {:user-id :session-id :status}} "hidden" {user-id [session-id
  // ...]} "session-server" {"serial" n}}; a kept wire holds its transcripts and members as rows of
  // their own, so that a new line or a member's change is one small row. The asset library,
  // held-back assets and the switches are settings of a run, not state.
  Value state() const;
  // The entries of state() that changed since the state was last restored or kept, by kind and
  // key ({kind {key value}}, nil for an entry gone): a change costs what it touched (its session's
  // row and its new lines), however many sessions there are. kept() says they were written.
  Value changes() const;
  void kept();
  // Takes what `state` holds in place of its own, pushing nothing.
  void restore(const Value& state);
  // Called after each change of a session, placement or join request, so that it can be kept.
  void on_changed(std::function<void()> listener) { changed_ = std::move(listener); }

 private:
  // The handlers of the tab's intents, by keyword (session_intents.cpp).
  friend struct SessionIntents;
  struct JoinRequest {
    std::string id;
    std::string user_id;
    std::string session_id;
    Value status;
  };
  struct Session {
    Value wire;  // without :session/version
    std::int64_t version = 1;
    std::string code;
    // The wire as its row keeps it (without its transcripts), and the wire that was made of.
    mutable Value kept_wire;
    mutable Value kept_from;
  };

  // The session, which the caller may change: it is kept with the next save.
  Session& session(std::string_view id);
  // Marks an entry of a kind of state() as changed.
  void touch(const char* kind, std::string_view key) { touched_[kind].emplace(key); }
  // The row state() keeps for the session.
  Value session_row(const Session& s) const;
  // The reply to :update-session-settings on the session (host and controllers): the payload's settings
  // stored as :session-settings/<key>; nil for any other intent.
  Value answer_settings_intent(const Account& account, const std::string& session_id, const Value& intent,
                               const Value& payload);
  // The reply to a context intent on the session; nil for any other intent.
  Value answer_context_intent(const Account& account, const std::string& session_id, const Value& intent,
                              const Value& payload);
  // The reply to a playback intent on the session; nil for any other intent or without a catalog.
  Value answer_playback_intent(const Account& account, const std::string& session_id, const Value& intent,
                               const Value& payload);
  Value rename_user(const Account& account, const Value& payload);
  bool playback_on() const { return catalog_ != nullptr && session_intents_; }
  bool is_member(const Session& s, std::string_view user_id) const;
  Value list_entry(const std::string& id, const Session& s) const;
  // Adds a final transcript and pushes its change, with `extra_metadata` laid over the sync's
  // {:event :transcript-final :transcript-id :participant-id :provider}. Returns the transcript id.
  // `announce`, when given, runs with the new id before the change is pushed. The analysis, when
  // set, runs on the text after the change.
  std::string store_final_transcript(const std::string& session_id, const Account& speaker, std::string_view text,
                                     const Value& provider, const Value& extra_metadata,
                                     const std::function<void(const std::string& id)>& announce = {});
  const Session& session(std::string_view id) const;
  // A change of the session's context: `edit`'s result with a history event
  // (:session-history-event/type :mood-changed, :location-changed or :scene-changed, :at now,
  // :label the value's name, the actor's id and name) appended for each kind it changed.
  std::int64_t change_context(const std::string& session_id, const std::function<Value(Value)>& edit,
                              Value sync_metadata, const Account* actor);
  // The name a context value id goes by in the catalog; the id's last part without one.
  std::string context_label(const Value& id) const;
  // The name of the scene the id names (CatalogServer::scene_name); nil without one.
  Value scene_label(const Value& id) const;
  std::int64_t now_ms() const { return wall_ms_ ? wall_ms_() : 0; }
  Value placement_message(const std::string& session_id) const;
  Value session_sync_message(const std::string& session_id, Value sync_metadata) const;
  Value member_user(const Account& a) const;
  std::vector<std::string> member_user_ids(const Session& s) const;
  Value pending_requests(const std::string& session_id) const;
  Value join_request_value(const JoinRequest& r) const;
  void push_to_user(std::string_view user_id, const Value& message);
  void push_to_members(const std::string& session_id, const Value& message);
  // Prints the message once for all the users' open streams.
  void push_to_users(const std::vector<std::string>& user_ids, const Value& message);
  void push(const std::shared_ptr<StreamConnection>& stream, std::shared_ptr<const std::string> frame,
            const Value& message);
  // The session sync of a stored line: at once while the session's syncs keep to their rate,
  // else one later sync for every line stored meanwhile, so that a burst of lines does not push
  // the whole snapshot once per line.
  void push_paced_sync(const std::string& session_id, Value sync_metadata);
  static constexpr double kSyncBurst = 5;
  static constexpr double kSyncsPerSecond = 2;
  struct SyncPace {
    double allowance = -1;  // syncs it may push now; -1 before the first
    async::TimePoint at{};
    async::Timer held;  // the later sync, while one waits
    Value metadata;     // of the newest line it carries
  };
  std::map<std::string, SyncPace, std::less<>> paces_;
  std::string new_code();
  // While a batch is open, changes are kept once at its end and pushes wait until then.
  void notify_changed() {
    if (batching_ > 0) {
      batch_changed_ = true;
      return;
    }
    if (changed_) changed_();
  }
  struct Batch {
    explicit Batch(SessionServer& s) : server(s) { ++server.batching_; }
    ~Batch() { --server.batching_; }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    SessionServer& server;
  };
  // Keeps what the closed batch changed, then sends what it pushed.
  void release_batch();
  void send(Push p);
  int batching_ = 0;
  bool batch_changed_ = false;
  std::vector<Push> batched_;

  const Identity& identity_;
  StreamList streams_;
  std::function<void(Push)> interceptor_;
  std::function<void()> changed_;
  std::map<std::string, Session, std::less<>> sessions_;
  std::map<std::string, std::string, std::less<>> placements_;  // user id → session id
  std::map<std::string, JoinRequest, std::less<>> join_requests_;
  std::map<std::string, Value, std::less<>> assets_;
  std::set<std::string, std::less<>> held_back_;
  std::function<Value(std::string_view)> asset_fallback_;
  std::function<Value(std::string_view)> analysis_;
  std::uint64_t serial_ = 0;
  bool home_sessions_ = false;
  bool session_intents_ = false;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> hidden_;  // user id → hidden session ids
  std::map<std::string, std::string, std::less<>> display_names_;  // user id → the name the user chose
  const CatalogServer* catalog_ = nullptr;
  std::function<std::int64_t()> wall_ms_;
  // What changed since the last save: kind → keys.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> touched_;
  // Each session's lists of rows of their own (lines, members) as their rows hold them: kind of
  // the rows → session id → the list.
  std::map<std::string, std::map<std::string, Value, std::less<>>, std::less<>> kept_lists_;
  Value kept_list(std::string_view kind, std::string_view session_id) const;
};

}  // namespace zorva::devbackend
