/*
 * Holds the development backend's sessions, placements, join requests and assets in memory and
 * tells connected streams about changes to them. A session lives as one immutable-style wire value
 * plus a version kept beside it. Mutating methods here store a new wire value, raise the version,
 * call notify_changed and only then push, so a change that cannot be kept is not announced.
 * Messages go from push_to_members or push_to_user through push, which queues them while a batch
 * is open, to send, which hands them to the interceptor or the stream. Sessions, transcripts and
 * join requests draw their ids from one counter, serial_.
 */
#include "devbackend/session_server.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

#include "core/async_loop.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/time.h"
#include "devbackend/dev_backend.h"
#include "devbackend/playback.h"

namespace zorva::devbackend {

namespace {

// Without an '@', find gives npos and substr returns the whole email.
std::string display_name_of(const Account& a) { return a.email.substr(0, a.email.find('@')); }

// Derived from the two ids alone, so place() recognises a returning member and a transcript can
// name its speaker without searching the member list.
std::string membership_id(const std::string& session_id, const std::string& user_id) {
  return "membership-" + session_id + "-" + user_id;
}

}  // namespace

// Holds the stream weakly, so a waiting push does not keep a connection alive. False means the
// stream is gone or closed; true means only that the frame was handed to it.
bool Push::deliver() const {
  std::shared_ptr<StreamConnection> s = to.lock();
  if (!s || !s->is_open()) return false;
  s->send_shared_text(frame);
  return true;
}

// Overload for non-const members. It calls touch for the session before returning, even where the
// caller only reads, as push_to_members and request_join do. An unknown id throws.
SessionServer::Session& SessionServer::session(std::string_view id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) throw Error("The development backend has no session " + std::string(id) + ".");
  touch("session", id);
  return it->second;
}

// Throws like the other overload but does not touch, so snapshot, version and code leave no mark
// on the session.
const SessionServer::Session& SessionServer::session(std::string_view id) const {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) throw Error("The development backend has no session " + std::string(id) + ".");
  return it->second;
}

std::string SessionServer::new_code() {
  // Four random letters, none a live session holds: a code says nothing of how many sessions came
  // before it, and a join by code finds only its own session.
  std::random_device entropy;
  // Both bounds are inclusive: 0 gives 'A' and 25 gives 'Z', which makes 26^4 = 456976 possible
  // codes.
  std::uniform_int_distribution<int> letter(0, 25);
  for (;;) {
    std::string code;
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<char>('A' + letter(entropy)));
    // An empty id means no stored session has this code; otherwise the loop draws four new
    // letters.
    if (session_of_code(code).empty()) return code;
  }
}

// A name stored in display_names_ wins over the one cut from the email.
Value SessionServer::member_user(const Account& a) const {
  auto chosen = display_names_.find(a.user_id);
  return Value::map({{"user/id"_kw, a.user_id},
                     {"user/display-name"_kw, chosen != display_names_.end() ? chosen->second : display_name_of(a)}});
}

// Builds the session with no members, stores it, then lets place() add the host, so the host's
// membership is made the same way as anyone else's. The paused flag has an effect only when
// playback is on.
std::string SessionServer::host_session(const Account& host, std::string_view name, bool paused) {
  // Session ids are UUID texts, as the client's request checks expect of the real backend.
  char id_text[37];
  // The fixed part is 24 characters and the counter is padded to 12, which with the terminator
  // fills the 37 bytes. Serial 42 ends in 000000000042. Ids of successive sessions may skip
  // numbers because other records use the same counter.
  std::snprintf(id_text, sizeof id_text, "00000000-0000-4000-8000-%012llu", static_cast<unsigned long long>(++serial_));
  const std::string id = id_text;
  Session s;
  s.code = new_code();
  s.wire = Value::map({{"session/id"_kw, id},
                       {"session/code"_kw, s.code},
                       {"session/name"_kw, std::string(name)},
                       {"session/joinable?"_kw, true},
                       {"session/host"_kw, member_user(host)},
                       {"session/members"_kw, Value::vector()},
                       {"session/transcripts"_kw, Value::vector()},
                       {"session-context/mood"_kw, "mood/calm"},
                       {"session-context/location"_kw, "location/tavern"},
                       {"session-settings/prompt-mood-changes?"_kw, false}});
  if (playback_on()) {
    s.wire = playback::start(std::move(s.wire), *catalog_, now_ms());
    if (paused) s.wire = playback::set_paused(std::move(s.wire), true, 0, now_ms());
  }
  // Must come before place(), which looks the session up by id and would throw.
  sessions_.emplace(id, std::move(s));
  place(host, id);
  return id;
}

// Handles three cases: an unknown user is appended, one who left is marked present again, and one
// already present changes nothing in the session. In all three the placement is rewritten and the
// placement message is sent again.
void SessionServer::place(const Account& account, const std::string& session_id) {
  Session& s = session(session_id);
  const Value mid(membership_id(session_id, account.user_id));
  // A membership of someone who left (or was sent away) is theirs again, present: the others see
  // them back and the pushes reach them.
  bool present = false;
  // known says that a membership record exists, present that it was already active before this
  // call. Someone who left gives known = true and present = false: no second record is added, but
  // the version still rises.
  bool known = false;
  VectorBuilder members;
  for (const Value& m : s.wire.get("session/members"_kw).items()) {
    if (m.get("session-membership/id"_kw) != mid) {
      members.conj(m);
      continue;
    }
    known = true;
    present = m.get("session-membership/status"_kw) == "present"_kw;
    members.conj(present ? m : m.assoc("session-membership/status"_kw, "present"_kw));
  }
  if (!known)
    members.conj(
        Value::map({{"session-membership/id"_kw, mid},
                    {"session-membership/user"_kw, member_user(account)},
                    {"session-membership/status"_kw, "present"_kw},
                    {"session-membership/display-name"_kw, member_user(account).get("user/display-name"_kw)}}));
  // For a member already present the rebuilt list is dropped and the version stays, so repeating a
  // placement causes no session sync.
  if (!present) {
    s.wire = s.wire.assoc("session/members"_kw, std::move(members).build());
    ++s.version;
  }
  placements_[account.user_id] = session_id;
  touch("placement", account.user_id);
  notify_changed();
  // Sent after the member list is updated, so the snapshot inside already shows the user as
  // present. The sync that follows reaches this user too, after the placement.
  push_to_user(account.user_id, placement_message(session_id));
  if (!present) push_session_sync(session_id, Value::map({{"event"_kw, "member-joined"_kw}}));
}

// An empty string means the user is placed nowhere; callers test for that instead of catching an
// error.
std::string SessionServer::placement_of(std::string_view user_id) const {
  auto it = placements_.find(user_id);
  return it == placements_.end() ? std::string() : it->second;
}

bool SessionServer::has_session(std::string_view session_id) const { return sessions_.contains(session_id); }

// The version is added to a copy on the way out and is not kept in the stored wire value, so the
// counter in Session remains the single source.
Value SessionServer::snapshot(std::string_view session_id) const {
  const Session& s = session(session_id);
  return s.wire.assoc("session/version"_kw, s.version);
}

std::int64_t SessionServer::version(std::string_view session_id) const { return session(session_id).version; }

std::string SessionServer::code(std::string_view session_id) const { return session(session_id).code; }

// Scans the sessions one by one and returns an empty string when none has the code, which is what
// new_code waits for.
std::string SessionServer::session_of_code(std::string_view code) const {
  for (const auto& [id, s] : sessions_)
    if (s.code == code) return id;
  return {};
}

// The edit gets the wire value without a version, and a version it adds is stripped again. Each
// call counts as one change even if the edit returns its input: version 7 becomes 8, and the
// pushed snapshot says 8. If the edit throws, the stored value and version stay as they were and
// nothing is pushed.
std::int64_t SessionServer::change(const std::string& session_id, const std::function<Value(Value)>& edit,
                                   Value sync_metadata) {
  Session& s = session(session_id);
  s.wire = edit(s.wire).dissoc("session/version"_kw);
  ++s.version;
  notify_changed();
  push_session_sync(session_id, std::move(sync_metadata));
  return s.version;
}

// Applies the edit to all the sessions first, then notifies once and pushes last, so members of
// the first session do not hear of the change before the others have it. An id listed twice is
// edited and pushed twice.
void SessionServer::change_all(const std::vector<std::string>& session_ids, const std::function<Value(Value)>& edit) {
  for (const std::string& id : session_ids) {
    Session& s = session(id);
    s.wire = edit(s.wire).dissoc("session/version"_kw);
    ++s.version;
  }
  if (session_ids.empty()) return;
  notify_changed();
  for (const std::string& id : session_ids) push_session_sync(id);
}

std::string SessionServer::add_transcript(const std::string& session_id, const Account& speaker,
                                          std::string_view text) {
  return store_final_transcript(session_id, speaker, text, "soniox"_kw, Value::map());
}

// Shared end of the three ways a final line arrives. It announces the line, stores it, sends a
// paced sync and then lets the analysis propose context changes. One serial names both records: 12
// gives transcript-12 and analysis-12.
std::string SessionServer::store_final_transcript(const std::string& session_id, const Account& speaker,
                                                  std::string_view text, const Value& provider,
                                                  const Value& extra_metadata,
                                                  const std::function<void(const std::string& id)>& announce) {
  const std::string n = std::to_string(++serial_);
  const std::string id = "transcript-" + n;
  const Value transcript = Value::map(
      {{"session-transcript/id"_kw, id},
       {"session-transcript/text"_kw, std::string(text)},
       {"session-transcript/final?"_kw, true},
       {"session-transcript/started-at"_kw, Value(Instant::from_millis(now_ms()))},
       {"session-transcript/asr-provider"_kw, provider},
       {"session-transcript/speaker-member"_kw,
        Value::map({{"session-membership/id"_kw, membership_id(session_id, speaker.user_id)}})},
       {"session-transcript/analysis"_kw, Value::map({{"session-transcript-analysis/id"_kw, "analysis-" + n},
                                                      {"session-transcript-analysis/status"_kw, "complete"_kw}})}});
  Value metadata = Value::map({{"event"_kw, "transcript-final"_kw},
                               {"transcript-id"_kw, id},
                               {"participant-id"_kw, speaker.user_id},
                               {"provider"_kw, provider}});
  // Extra entries are added last, so one with the same key replaces the standard entry.
  for (const MapEntry& e : extra_metadata.entries()) metadata = std::move(metadata).assoc(e.key, e.val);
  // Runs before the line is stored so that the live message carrying the new id goes out ahead of
  // the snapshot containing it.
  if (announce) announce(id);
  Session& s = session(session_id);
  s.wire = s.wire.assoc("session/transcripts"_kw, s.wire.get("session/transcripts"_kw).conj(transcript));
  ++s.version;
  notify_changed();
  push_paced_sync(session_id, std::move(metadata));
  // Comes after storing, so a proposal concerns a line the session already holds. A result that is
  // not a map, or an empty map, offers nothing.
  if (analysis_) {
    const Value proposal = analysis_(text);
    if (proposal.is_map() && proposal.count() > 0) offer_context_changes(session_id, proposal, &speaker);
  }
  return id;
}

// Stores a line from speech recognition, where only the speaker's id is known. Unlike
// add_transcript, it returns an empty id for an unknown speaker, a missing session or text of
// nothing but whitespace, and does not throw for them.
std::string SessionServer::add_recognised_transcript(const std::string& session_id, std::string_view speaker_user_id,
                                                     std::string_view text, const Value& segment_id) {
  const Account* speaker = identity_.find_by_id(speaker_user_id);
  if (!speaker || !has_session(session_id) || text.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
  const Value provider = "soniox"_kw;
  return store_final_transcript(
      session_id, *speaker, text, provider, Value::map({{"segment-id"_kw, segment_id}}), [&](const std::string& id) {
        push_transcript_mini_sync(session_id, Value::map({{"segment-id"_kw, segment_id},
                                                          {"text"_kw, std::string(text)},
                                                          {"speaker-user-id"_kw, speaker->user_id},
                                                          {"final?"_kw, true},
                                                          {"event"_kw, "transcript-final"_kw},
                                                          {"provider"_kw, provider},
                                                          {"transcript-id"_kw, id}}));
      });
}

// Takes transcript events from a client stream. Messages with another intent, an unknown event or
// no usable text are dropped without a reply. Partial lines are only shown to members; final ones
// are also stored.
void SessionServer::on_stream_message(const Account& account, const Value& message) {
  if (message.get("intent-key"_kw) != "submit-transcript-event"_kw) return;
  const Value payload = message.get("payload"_kw);
  if (!payload.is_map()) return;
  const Value event = payload.get("event"_kw);
  const bool final = event == "transcript-final"_kw;
  if (!final && event != "transcript-partial"_kw) return;
  // The session comes from the sender's placement, not from the message, so a client cannot name
  // another session to write into.
  const std::string session_id = placement_of(account.user_id);
  if (session_id.empty() || !has_session(session_id)) return;
  const Value text = payload.get("text"_kw);
  if (!text.is_string() || text.as_string().empty()) return;
  const Value given_provider = payload.get("provider"_kw);
  const Value provider = given_provider.is_nil() ? "local"_kw : given_provider;
  const Value segment = payload.get("segment-id"_kw);
  // Every member sees the line as it grows, ahead of the snapshot that stores it.
  Value live = Value::map({{"segment-id"_kw, segment},
                           {"text"_kw, text},
                           {"speaker-user-id"_kw, account.user_id},
                           {"final?"_kw, final},
                           {"event"_kw, event},
                           {"provider"_kw, provider}});
  // A partial line is not stored: it raises no version and triggers no notify_changed, and the
  // next one simply follows it.
  if (!final) {
    push_transcript_mini_sync(session_id, std::move(live));
    return;
  }
  store_final_transcript(session_id, account, text.as_string(), provider,
                         segment.is_nil() ? Value::map() : Value::map({{"segment-id"_kw, segment}}),
                         [&](const std::string& id) {
                           // The announcement runs once, inside store_final_transcript, so it may
                           // move live away; the id exists only from that point.
                           push_transcript_mini_sync(session_id, std::move(live).assoc("transcript-id"_kw, id));
                         });
}

// Limits how often transcript syncs go out per session. An allowance grows by kSyncsPerSecond up
// to kSyncBurst, and each sync costs 1. When less than 1 is left, a single timer holds the sync
// back. Without a running loop there is no timer to use, so the sync goes out at once.
void SessionServer::push_paced_sync(const std::string& session_id, Value sync_metadata) {
  async::Loop* loop = async::Loop::current_or_null();
  if (!loop) {
    push_session_sync(session_id, std::move(sync_metadata));
    return;
  }
  SyncPace& pace = paces_[session_id];
  const async::TimePoint now = loop->now();
  // A negative allowance marks a session not yet paced and starts it with a full burst. Otherwise
  // the time since the last call is credited, capped so that a long silence cannot save up more
  // than one burst.
  pace.allowance =
      pace.allowance < 0
          ? kSyncBurst
          : std::min(kSyncBurst,
                     pace.allowance + kSyncsPerSecond * std::chrono::duration<double>(now - pace.at).count());
  pace.at = now;
  // While a sync is held, newer ones join it even if the allowance has recovered, which keeps one
  // sync from overtaking another.
  if (!pace.held.is_active() && pace.allowance >= 1) {
    pace.allowance -= 1;
    push_session_sync(session_id, std::move(sync_metadata));
    return;
  }
  // One sync later carries every line stored meanwhile; it names the newest.
  pace.metadata = std::move(sync_metadata);
  // The running timer will pick up the metadata just replaced, so a second timer would only send a
  // duplicate.
  if (pace.held.is_active()) return;
  // Time until the allowance reaches 1. With a rate of 4 per second and 0.5 left, for example, it
  // is 0.5 / 4 = 0.125 seconds.
  const auto wait = std::chrono::duration<double>((1 - pace.allowance) / kSyncsPerSecond);
  // Captures the id and looks the pace up again, since the entry may be gone when the timer fires.
  // The snapshot is built at that moment, which is how it includes lines stored during the wait.
  pace.held = loop->start_timer(std::chrono::duration_cast<async::Duration>(wait), [this, session_id] {
    auto it = paces_.find(session_id);
    if (it == paces_.end()) return;
    Value metadata = std::move(it->second.metadata);
    // The session may have been removed during the wait, and pushing to it would throw; its pace
    // entry is dropped instead.
    if (!has_session(session_id)) {
      paces_.erase(it);
      return;
    }
    // The wait earned exactly the one sync sent here, so the allowance restarts from zero and
    // counts from now.
    it->second.allowance = 0;
    it->second.at = async::Loop::current().now();
    push_session_sync(session_id, std::move(metadata));
  });
}

// Writes all three slots in one change. An empty id clears its slot to nil; it does not mean
// "leave as it is", so a caller must pass the current ids for slots it wants to keep.
std::int64_t SessionServer::set_playback_assets(const std::string& session_id, std::string_view song,
                                                std::string_view ambience, std::string_view image) {
  auto slot = [](std::string_view id) -> Value {
    return id.empty() ? Value() : Value::map({{"asset/id"_kw, std::string(id)}});
  };
  return change(session_id, [&](Value w) {
    return w.assoc("session-playback/current-song-asset"_kw, slot(song))
        .assoc("session-playback/current-ambience-asset"_kw, slot(ambience))
        .assoc("session-playback/current-image-asset"_kw, slot(image));
  });
}

void SessionServer::push_transcript_mini_sync(const std::string& session_id, Value fields) {
  Value message = Value::map({{"message-type"_kw, "transcript-mini-sync"_kw}, {"session-id"_kw, session_id}});
  // The caller's fields are laid over the base message, so a field named session-id or
  // message-type would replace the one above.
  for (const MapEntry& e : fields.entries()) message = std::move(message).assoc(e.key, e.val);
  push_to_members(session_id, message);
}

void SessionServer::push_session_list_changed(std::string_view user_id) {
  push_to_user(user_id, Value::map({{"message-type"_kw, "session-list-changed"_kw}}));
}

// Recipients are read from the session's member list, so call this while the session still exists
// and its members are still marked present.
void SessionServer::push_inactivity_closed(const std::string& session_id) {
  push_to_members(session_id,
                  Value::map({{"message-type"_kw, "session-inactivity-closed"_kw}, {"session-id"_kw, session_id}}));
}

void SessionServer::push_session_sync(const std::string& session_id, Value sync_metadata) {
  push_to_members(session_id, session_sync_message(session_id, std::move(sync_metadata)));
}

// Carries the whole session at its current version, not a difference, so a client that missed
// earlier syncs is up to date after one.
Value SessionServer::session_sync_message(const std::string& session_id, Value sync_metadata) const {
  return Value::map({{"stage"_kw, "session-sync"_kw},
                     {"session-id"_kw, session_id},
                     {"session-snapshot"_kw, snapshot(session_id)},
                     {"sync-metadata"_kw, std::move(sync_metadata)},
                     {"reason"_kw, "session-updated"_kw}});
}

Value SessionServer::placement_message(const std::string& session_id) const {
  return Value::map({{"message-type"_kw, "session-placed"_kw},
                     {"session-id"_kw, session_id},
                     {"session-snapshot"_kw, snapshot(session_id)}});
}

// People who left keep their record in the member list but are skipped here, and so receive no
// member pushes.
std::vector<std::string> SessionServer::member_user_ids(const Session& s) const {
  std::vector<std::string> ids;
  for (const Value& m : s.wire.get("session/members"_kw).items())
    if (m.get("session-membership/status"_kw) == "present"_kw)
      ids.push_back(to_text(m.get("session-membership/user"_kw).get("user/id"_kw)));
  return ids;
}

// If the account can no longer be found, the user entry holds only the id.
Value SessionServer::join_request_value(const JoinRequest& r) const {
  // The host sees the requester by name.
  const Account* requester = identity_.find_by_id(r.user_id);
  return Value::map(
      {{"join-request/id"_kw, r.id},
       {"join-request/status"_kw, r.status},
       {"join-request/session"_kw, Value::map({{"session/id"_kw, r.session_id}})},
       {"join-request/user"_kw, requester ? member_user(*requester) : Value::map({{"user/id"_kw, r.user_id}})}});
}

// Answered requests stay in join_requests_ and are filtered out by status, so join_request can
// still report them.
Value SessionServer::pending_requests(const std::string& session_id) const {
  VectorBuilder list;
  for (const auto& [id, r] : join_requests_)
    if (r.session_id == session_id && r.status == "pending"_kw) list.conj(join_request_value(r));
  return std::move(list).build();
}

std::string SessionServer::request_join(const Account& account, const std::string& session_id) {
  // Called only for its check: an unknown session throws before a request is created.
  session(session_id);
  JoinRequest r{"join-request-" + std::to_string(++serial_), account.user_id, session_id, "pending"_kw};
  const std::string id = r.id;
  join_requests_.emplace(id, r);
  touch("join-request", id);
  notify_changed();
  push_to_user(account.user_id, Value::map({{"message-type"_kw, "join-request-changed"_kw},
                                            {"join-request"_kw, join_request_value(r)}}));
  // All present members receive the complete pending list, not just the new request, so a client
  // can replace its list outright.
  push_to_members(session_id, Value::map({{"message-type"_kw, "join-requests"_kw},
                                          {"session-id"_kw, session_id},
                                          {"join-requests"_kw, pending_requests(session_id)}}));
  return id;
}

// Any status is recorded, but only approved leads to a placement, and only if the account is still
// known. An approval queues the changed request, the pending list, the placement and the session
// sync in that order. An unknown request id throws.
void SessionServer::answer_join_request(const std::string& request_id, Value status) {
  auto it = join_requests_.find(request_id);
  if (it == join_requests_.end()) throw Error("The development backend has no join request " + request_id + ".");
  {
    // The answer and the membership it makes are kept as one, before anyone hears of either.
    const Batch batch(*this);
    JoinRequest& r = it->second;
    r.status = std::move(status);
    touch("join-request", r.id);
    const JoinRequest settled = r;
    notify_changed();
    push_to_user(settled.user_id, Value::map({{"message-type"_kw, "join-request-changed"_kw},
                                              {"join-request"_kw, join_request_value(settled)}}));
    push_to_members(settled.session_id, Value::map({{"message-type"_kw, "join-requests"_kw},
                                                    {"session-id"_kw, settled.session_id},
                                                    {"join-requests"_kw, pending_requests(settled.session_id)}}));
    if (settled.status == "approved"_kw) {
      if (const Account* a = identity_.find_by_id(settled.user_id)) place(*a, settled.session_id);
    }
  }
  // Must stand outside the block above: while the batch is open, release_batch returns without
  // sending anything.
  release_batch();
}

// Does nothing until the outermost batch has ended. Then changed_ runs at most once, however many
// changes the batch made, and the queued messages follow in their original order.
void SessionServer::release_batch() {
  if (batching_ > 0) return;
  // A change that cannot be kept throws here, and nobody hears of it.
  std::vector<Push> held = std::exchange(batched_, {});
  if (batch_changed_) {
    // Cleared before the call so that a throw from changed_ does not leave the flag set for the
    // next batch. The messages already moved into held are discarded with it.
    batch_changed_ = false;
    if (changed_) changed_();
  }
  for (Push& p : held) send(std::move(p));
}

// Gives nil for an unknown id, where answer_join_request throws.
Value SessionServer::join_request(std::string_view request_id) const {
  auto it = join_requests_.find(request_id);
  return it == join_requests_.end() ? Value() : join_request_value(it->second);
}

void SessionServer::add_asset(Value asset) {
  // The id is read before the asset is moved into the map. Adding an asset with an id already
  // present replaces the old one.
  const std::string id = to_text(asset.get("asset/id"_kw));
  assets_[id] = std::move(asset);
}

// Hides the id from assets_by_ids without removing the asset, until release_assets clears all such
// holds together.
void SessionServer::hold_back_asset(std::string_view asset_id) { held_back_.emplace(asset_id); }

void SessionServer::release_assets() { held_back_.clear(); }

// Looks in assets_ first and then asks the fallback, if one is set. Held back or unknown ids are
// left out while success stays true, so the catalog can be shorter than the request. If asset-ids
// is not a sequence, the catalog is empty.
Value SessionServer::assets_by_ids(const Value& body) const {
  VectorBuilder found;
  const Value ids = body.get("asset-ids"_kw);
  if (ids.is_sequential()) {
    for (const Value& id : ids.items()) {
      const std::string key = to_text(id);
      if (held_back_.contains(key)) continue;
      auto it = assets_.find(key);
      const Value asset = it != assets_.end() ? it->second : asset_fallback_ ? asset_fallback_(key) : Value();
      if (!asset.is_nil()) found.conj(asset);
    }
  }
  return Value::map({{"success"_kw, true}, {"asset-catalog"_kw, std::move(found).build()}});
}

// Gives a newly authenticated stream its starting point. An account placed nowhere gets a session
// of its own when home_sessions_ is on; otherwise an existing placement is sent again.
void SessionServer::on_authenticated(const std::shared_ptr<StreamConnection>& stream) {
  const Account* account = stream->account();
  if (!account) return;
  if (home_sessions_ && placement_of(account->user_id).empty()) {
    // Hosting places the account, which pushes the placement to this stream too.
    host_session(*account, "Home");
    return;
  }
  const std::string session_id = placement_of(account->user_id);
  if (!session_id.empty()) {
    const Value message = placement_message(session_id);
    // Goes to this stream alone, so the user's other streams do not get the placement a second
    // time.
    push(stream, std::make_shared<const std::string>(edn::print(message)), message);
  }
}

void SessionServer::push_to_user(std::string_view user_id, const Value& message) {
  push_to_users({std::string(user_id)}, message);
}

void SessionServer::push_to_members(const std::string& session_id, const Value& message) {
  push_to_users(member_user_ids(session(session_id)), message);
}

// Walks the streams, not the users: someone with two open streams gets the message on both, and an
// id listed twice still gives one message per stream. Streams without an account are skipped.
void SessionServer::push_to_users(const std::vector<std::string>& user_ids, const Value& message) {
  std::shared_ptr<const std::string> frame;
  for (const auto& s : streams_()) {
    if (!s->is_open() || !s->account() ||
        std::find(user_ids.begin(), user_ids.end(), s->account()->user_id) == user_ids.end())
      continue;
    // Encoded on the first match and then shared, so three recipients cost one print and no
    // recipients cost none.
    if (!frame) frame = std::make_shared<const std::string>(edn::print(message));
    push(s, frame, message);
  }
}

// Messages for streams pass through here, which lets an open batch hold them. A stream that closes
// while its message waits is caught later by deliver.
void SessionServer::push(const std::shared_ptr<StreamConnection>& stream, std::shared_ptr<const std::string> frame,
                         const Value& message) {
  Push p{stream, std::move(frame), message};
  if (batching_ > 0) {
    batched_.push_back(std::move(p));
    return;
  }
  send(std::move(p));
}

// With an interceptor set, nothing is delivered here; it receives the Push and decides whether and
// when to call deliver.
void SessionServer::send(Push p) {
  if (interceptor_) {
    interceptor_(std::move(p));
    return;
  }
  p.deliver();
}

}  // namespace zorva::devbackend
