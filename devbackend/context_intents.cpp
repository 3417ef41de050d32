// The session's context over the sessions the development backend keeps: choosing a mood,
// location or scene, and accepting or rejecting the batch of changes its analysis proposed.
#include <string>

#include "app/data/data_structures/assets.h"
#include "core/edn.h"
#include "core/time.h"
#include "devbackend/catalog.h"
#include "devbackend/playback.h"
#include "devbackend/session_server.h"

namespace zorva::devbackend {

namespace {

using namespace literals;

// A session holds at most one batch under this key: a new proposal replaces an undecided one, and
// accepting or rejecting removes it.
constexpr const char* kPendingKey = "session/pending-context-changes";

Value ok() { return Value::map({{"success"_kw, true}}); }
// refusal_status in dev_backend.cpp picks an intent reply's HTTP status from the name of such a
// code: "forbidden" gives 403, "no-pending-context-changes" 409, and a code it does not name 400.
// A new code here may need an entry there.
Value refused(const char* code, const char* message) {
  return Value::map(
      {{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, Value::keyword(code)}, {"message"_kw, message}})}});
}

// The context attribute of a kind and the pending batch's attribute of the same kind.
Value context_attr(const Value& kind) { return Value::keyword("session-context/" + std::string(kind.name())); }
Value pending_attr(const Value& kind) {
  return Value::keyword("session-context-pending-changes/" + std::string(kind.name()));
}

// Kinds a client sends pass through here before context_attr and pending_attr build attribute
// names from them.
bool is_context_kind(const Value& kind) { return kind == "mood"_kw || kind == "location"_kw || kind == "scene"_kw; }

// The wire with the payload's choices set.
Value with_choices(Value wire, const Value& payload) {
  // A label that is missing, empty or not text leaves its kind as it was, so a payload can change
  // the mood or location but not clear it.
  for (const Value& kind : {"mood"_kw, "location"_kw}) {
    const Value label = payload.get(kind);
    if (label.is_string() && !label.as_string().empty())
      wire = std::move(wire).assoc(context_attr(kind), data_structures::assets::context_value_id(kind, label));
  }
  // An id is stored as it stands and wins over a :scene name, which has to be turned into an id
  // first.
  const Value scene_id = payload.get("scene-id"_kw);
  if (scene_id.is_string() && !scene_id.as_string().empty())
    return std::move(wire).assoc("session-context/scene"_kw, scene_id);
  // The key's presence counts: {:scene ""} clears the scene, while a payload without :scene leaves
  // it alone.
  if (payload.contains("scene"_kw)) {
    const Value name = payload.get("scene"_kw);
    if (name.is_string() && !name.as_string().empty())
      return std::move(wire).assoc("session-context/scene"_kw,
                                   data_structures::assets::context_value_id("scene"_kw, name));
    return std::move(wire).dissoc("session-context/scene"_kw);
  }
  return wire;
}

// The context a scene chosen in this change brings (also the one already set, chosen again): the
// session's mood and location become ones the scene lists (the current one when it lists it, else
// its first), unless the same change chose that kind itself. A scene no catalog knows, or one that
// lists no value of a kind, leaves that kind alone.
Value with_scene_context(Value wire, const CatalogServer* catalog, bool mood_chosen, bool location_chosen) {
  const Value scene = wire.get("session-context/scene"_kw);
  if (!catalog || !scene.is_string()) return wire;
  const Value context = catalog->scene_context(scene.as_string());
  // With ids [a b], a current b stays and a current c becomes a.
  const auto bring = [&](const Value& kind, const Value& ids) {
    const Value attr = context_attr(kind);
    if (ids.empty()) return;
    for (const Value& id : ids.items())
      if (id == wire.get(attr)) return;
    wire = std::move(wire).assoc(attr, ids.nth(0));
  };
  if (!mood_chosen) bring("mood"_kw, context.get("moods"_kw));
  if (!location_chosen) bring("location"_kw, context.get("locations"_kw));
  return wire;
}

// The same test with_choices makes, so a mood or location counts as chosen exactly when that
// function set it.
bool chose(const Value& payload, const Value& kind) {
  const Value label = payload.get(kind);
  return label.is_string() && !label.as_string().empty();
}

// The choices of a :set-context payload with the context its scene brings.
Value with_chosen_context(const Value& wire, const Value& payload, const CatalogServer* catalog) {
  Value after = with_choices(wire, payload);
  // Without this return, a payload that only picks a mood could also move the location to one
  // listed by the scene already set. Clearing the scene ends here too.
  if (!chose(payload, "scene-id"_kw) && !chose(payload, "scene"_kw)) return after;
  return with_scene_context(std::move(after), catalog, chose(payload, "mood"_kw), chose(payload, "location"_kw));
}

}  // namespace

// The host needs no membership entry. For anyone else, one entry must meet all three conditions,
// and a missing control flag counts as no control.
bool may_control(const Value& wire, std::string_view user_id) {
  if (wire.get("session/host"_kw).get("user/id"_kw) == Value(user_id)) return true;
  for (const Value& m : wire.get("session/members"_kw).items())
    if (m.get("session-membership/user"_kw).get("user/id"_kw) == Value(user_id) &&
        m.get("session-membership/status"_kw) == "present"_kw &&
        m.get("session-membership/collaborative-control?"_kw) == Value(true))
      return true;
  return false;
}

// An id the catalog does not name is labelled by what follows its first slash: "mood/calm" gives
// "calm". Without a slash, find gives npos, npos + 1 wraps to 0, and the whole id is the label.
std::string SessionServer::context_label(const Value& id) const {
  if (catalog_)
    for (const Value& name : catalog_->names().items())
      if (name.get("id"_kw) == id) return to_text(name.get("label"_kw));
  const std::string text = to_text(id);
  return text.substr(text.find('/') + 1);
}

Value SessionServer::scene_label(const Value& id) const { return catalog_ ? catalog_->scene_name(id) : Value(); }

// History comes from comparing the context before and after `edit`, so edits need not report what
// they changed, and setting a value again records nothing.
std::int64_t SessionServer::change_context(const std::string& session_id, const std::function<Value(Value)>& edit,
                                           Value sync_metadata, const Account* actor) {
  return change(
      session_id,
      [&](Value before) {
        Value after = edit(before);
        VectorBuilder events;
        // Taken from `after`, so that events the edit itself added are kept and the new ones
        // follow them.
        for (const Value& e : after.get("session/history-events"_kw).items()) events.conj(e);
        bool any = false;
        for (const Value& kind : {"mood"_kw, "location"_kw, "scene"_kw}) {
          const Value now = after.get(context_attr(kind));
          // A kind that was cleared is nil now and gets no event, though the change itself still
          // stands.
          if (now == before.get(context_attr(kind)) || now.is_nil()) continue;
          Value event =
              Value::map({{"session-history-event/id"_kw, "history-" + std::to_string(++serial_)},
                          {"session-history-event/type"_kw, Value::keyword(std::string(kind.name()) + "-changed")},
                          {"session-history-event/at"_kw, Value(Instant::from_millis(now_ms()))}});
          // A scene is named by its name; an id no scene has is not a name, and goes unlabelled.
          const Value label = kind == "scene"_kw ? scene_label(now) : Value(context_label(now));
          if (!label.is_nil()) event = std::move(event).assoc("session-history-event/label"_kw, label);
          if (actor)
            event = std::move(event)
                        .assoc("session-history-event/actor-user-id"_kw, actor->user_id)
                        .assoc("session-history-event/actor-display-name"_kw,
                               member_user(*actor).get("user/display-name"_kw));
          events.conj(std::move(event));
          any = true;
        }
        // Even without an event the edited wire is returned: a rejection changes no context but
        // still has to remove its batch.
        return any ? std::move(after).assoc("session/history-events"_kw, std::move(events).build()) : after;
      },
      std::move(sync_metadata));
}

// The proposal's values must be ids, not labels: accepting copies them into the context
// unconverted. Kinds without a text value are left out of the batch.
std::string SessionServer::propose_context_changes(const std::string& session_id, const Value& proposal) {
  const std::string id = "pending-" + std::to_string(++serial_);
  Value batch = Value::map({{"session-context-pending-changes/id"_kw, id}});
  for (const Value& kind : {"mood"_kw, "location"_kw, "scene"_kw})
    if (proposal.get(kind).is_string()) batch = std::move(batch).assoc(pending_attr(kind), proposal.get(kind));
  change(
      session_id, [&](Value w) { return std::move(w).assoc(Value::keyword(kPendingKey), batch); },
      Value::map({{"event"_kw, "context-changes-proposed"_kw}}));
  return id;
}

// Nil means the intent is none of these three; a refusal is a map with :success false, returned
// before anything changes.
Value SessionServer::answer_context_intent(const Account& account, const std::string& session_id, const Value& intent,
                                           const Value& payload) {
  const bool choose = intent == "set-context"_kw;
  const bool accept = intent == "accept-pending-context-changes"_kw;
  const bool reject = intent == "reject-pending-context-changes"_kw;
  if (!choose && !accept && !reject) return Value();
  Session& s = session(session_id);
  if (!may_control(s.wire, account.user_id))
    return refused("forbidden", "Only the host and members with control can change the context.");

  const std::int64_t now = wall_ms_ ? wall_ms_() : 0;
  // The playback follows the context in the same change.
  const auto follow = [&](const Value& before, Value after) {
    // follow_context needs a catalog, so playback_on() has to be asked before catalog_ is
    // dereferenced.
    return playback_on() ? playback::follow_context(std::move(after), before, *catalog_, now) : after;
  };
  if (choose) {
    // with_chosen_context works on a copy, so `w` is still the wire from before when follow
    // compares the two.
    change_context(
        session_id, [&](Value w) { return follow(w, with_chosen_context(w, payload, catalog_)); },
        Value::map({{"event"_kw, "context-changed"_kw}}), &account);
    return ok().assoc("session-snapshot"_kw, snapshot(session_id));
  }

  const Value pending = s.wire.get(Value::keyword(kPendingKey));
  // A second answer to the same batch ends here, since the first one removed it.
  if (!pending.is_map()) return refused("no-pending-context-changes", "There are no pending context changes.");
  change_context(
      session_id,
      [&](Value w) {
        // Kept because the steps below overwrite `w`, and follow needs the earlier context.
        const Value before = w;
        bool mood = false, location = false, scene = false;
        // Proposed kinds the payload does not list are dropped with the batch: of a proposed mood
        // and scene, accept [:mood] sets the mood and discards the scene.
        if (accept)
          for (const Value& kind : payload.get("accept"_kw).items())
            if (is_context_kind(kind) && pending.get(pending_attr(kind)).is_string()) {
              w = std::move(w).assoc(context_attr(kind), pending.get(pending_attr(kind)));
              mood = mood || kind == "mood"_kw;
              location = location || kind == "location"_kw;
              scene = scene || kind == "scene"_kw;
            }
        // Runs after the loop so that the order of the accepted kinds does not matter: with
        // [:scene :mood] the proposed mood stays, and the scene can bring only a location.
        if (scene) w = with_scene_context(std::move(w), catalog_, mood, location);
        return follow(before, std::move(w).dissoc(Value::keyword(kPendingKey)));
      },
      Value::map({{"event"_kw, accept ? "context-changes-accepted"_kw : "context-changes-rejected"_kw}}), &account);
  return ok().assoc("session-snapshot"_kw, snapshot(session_id));
}

}  // namespace zorva::devbackend
