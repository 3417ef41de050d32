/*
 * Turns a session snapshot into store transaction data and writes it. The builders weigh the
 * snapshot against the current database value, and transact_session_snapshot() joins their results
 * in a fixed order: retractions, the session upsert, the UI entity's mirror, then the caller's
 * extra data. No builder sees another's output, since they read the database as it stands before
 * the write. select_session_scene_when_resolved() can later select a scene that could not be
 * resolved when its snapshot was written. placement_tx() only builds data, which its caller passes
 * in as extra data or transacts itself.
 */
#include "app/sync/snapshot_tx.h"

#include <utility>

#include "app/async/ui.h"
#include "app/data/data_structures/db/snapshot.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/sync/scene_reads.h"
#include "core/edn.h"
#include "store/index_access.h"

namespace zorva::app::sync::reconcile {

namespace connection = state::connection;
namespace db_api = state::db_api;

namespace {

const Value& member_ids_query() {
  static const Value q = edn::read(
      "[:find ?member-id :in $ ?session-id :where [?session :session/id ?session-id] "
      "[?session :session/members ?member] [?member :session-membership/id ?member-id]]");
  return q;
}

const Value& analysis_ids_query() {
  static const Value q = edn::read(
      "[:find ?analysis-id :in $ ?session-id :where [?session :session/id ?session-id] "
      "[?session :session/transcripts ?transcript] [?transcript :session-transcript/analysis ?analysis] "
      "[?analysis :session-transcript-analysis/id ?analysis-id]]");
  return q;
}

// The change id must stay the last column, the one stale_ids() reads. Only changes under an
// analysis that has an id are found.
const Value& change_ids_query() {
  static const Value q = edn::read(
      "[:find ?analysis-id ?change-id :in $ ?session-id :where [?session :session/id ?session-id] "
      "[?session :session/transcripts ?transcript] [?transcript :session-transcript/analysis ?analysis] "
      "[?analysis :session-transcript-analysis/id ?analysis-id] "
      "[?analysis :session-transcript-analysis/context-changes ?change] "
      "[?change :session-transcript-analysis-change/id ?change-id]]");
  return q;
}

Value lookup(const char* id_attr, const Value& id) { return Value::vector({Value::keyword(id_attr), id}); }

Value session_ref(const Value& session_id) { return lookup("session/id", session_id); }

// The current database value and the snapshot's session id, when a rule has both to work with.
struct RuleInput {
  Value db;
  Value session_id;
  bool usable() const { return !db.is_nil() && !session_id.is_nil(); }
};

RuleInput rule_input(const Value& snapshot) { return {connection::db(), snapshot.get("session/id"_kw)}; }

// The elements of a sequential value, or none.
std::span<const Value> elements(const Value& v) {
  // A nil or other non-sequential value counts as no elements, so a snapshot key holding nil acts
  // like an empty list.
  if (v.is_vector() || v.is_list()) return v.items();
  return {};
}

// The stored ids (the last column of each result tuple) that `keep` does not hold, in result order.
Value stale_ids(const Value& rows, const Value& keep) {
  // A change found under two analyses gives two rows but one retraction. Rows [a1 c1], [a1 c2] and
  // [a2 c2] with c1 kept yield [c2].
  VectorBuilder out;
  SetBuilder seen;
  for (const Value& row : rows.items()) {
    const Value id = row.nth(row.count() - 1);
    if (!keep.contains(id) && seen.conj_new(id)) out.conj(id);
  }
  return std::move(out).build();
}

// The single entity a pull of `[{attr [id_attr]}]` on the session finds, or nil.
Value stored_ref_id(const Value& db, const Value& session_id, const Value& attr, const Value& id_attr) {
  // The pull answers with {attr {id_attr id}}. An error, as for a session that is not stored yet,
  // reads as nothing stored, so the calling rule yields nothing.
  const Value pattern = Value::vector({Value::map({{attr, Value::vector({id_attr})}})});
  Value pulled;
  try {
    pulled = db_api::pull(db, pattern, session_ref(session_id));
  } catch (const Error&) {
    return Value();
  }
  return pulled.get(attr).get(id_attr);
}

// The datoms of attribute a on entity e, from eavt.
store::db::DatomSlice values_of(const store::db::DB& d, std::int64_t e, const Value& a) {
  // The bounds differ only in the transaction; the nil value in both leaves the value open, so the
  // slice is not limited to one value.
  const store::db::EntityId id(e);
  return d.eavt().slice(store::db::Datom{id, a, Value(), store::db::kTxFloor},
                        store::db::Datom{id, a, Value(), store::db::kTxCeiling});
}

// Whether the analysis and change ids that the two queries of
// stale_transcript_analysis_retractions find are all kept: the same joins walked straight over the
// indexes (the entities holding the session id, their transcripts, the transcripts' analyses, the
// analyses' ids and their changes' ids). A next version of a session keeps them all, and then
// needs no query. False wherever the walk could read otherwise than the queries (a session id
// that is not a text, a reference that is not a number).
bool keeps_every_stored_analysis(const Value& db, const Value& session_id, const Value& analyses,
                                 const Value& changes) {
  // False only sends the caller on to the queries, so a doubtful case costs time and not
  // correctness; a wrong true would leave stale entities in the store.
  if (!session_id.is_string()) return false;
  const store::db::DB& d = store::db::db_of(db);
  store::db::SearchPattern sessions;
  sessions.a = "session/id"_kw;
  sessions.v = session_id;
  for (const store::db::Datom& s : store::db::search(d, sessions)) {
    for (const store::db::Datom& t : values_of(d, s.e.value(), "session/transcripts"_kw)) {
      if (!t.v.is_int()) return false;
      for (const store::db::Datom& a : values_of(d, t.v.as_int(), "session-transcript/analysis"_kw)) {
        if (!a.v.is_int()) return false;
        bool has_id = false;
        for (const store::db::Datom& id : values_of(d, a.v.as_int(), "session-transcript-analysis/id"_kw)) {
          // One stored id the snapshot lacks is enough to need the queries: with a1 and a2 stored
          // and only a1 incoming, the walk stops at a2.
          if (!analyses.contains(id.v)) return false;
          has_id = true;
        }
        // An analysis without an id joins no row of either query.
        if (!has_id) continue;
        for (const store::db::Datom& c : values_of(d, a.v.as_int(), "session-transcript-analysis/context-changes"_kw)) {
          if (!c.v.is_int()) return false;
          for (const store::db::Datom& id : values_of(d, c.v.as_int(), "session-transcript-analysis-change/id"_kw))
            if (!changes.contains(id.v)) return false;
        }
      }
    }
  }
  return true;
}

}  // namespace

// Shared by the retraction rule below and strip_missing_playback_assets(), so both cover the same
// slots.
const Value& session_playback_asset_attrs() {
  static const Value attrs =
      Value::vector({"session-playback/current-song-asset"_kw, "session-playback/current-ambience-asset"_kw,
                     "session-playback/current-image-asset"_kw});
  return attrs;
}

Value asset_ref_id(const Value& v) {
  if (v.is_map()) return v.get("asset/id"_kw);
  if (v.is_string()) return v;
  return Value();
}

Value retract_entity_txs(const Value& id_attr, const Value& ids) {
  VectorBuilder out;
  for (const Value& id : ids.items()) out.conj(Value::vector({"db/retractEntity"_kw, Value::vector({id_attr, id})}));
  return std::move(out).build();
}

// Holders are addressed by entity id, and the snapshot's own session is passed over. If s1 holds
// the code that a snapshot of s2 brings, the result is one retraction of that code from s1; if
// only s2 holds it, the result is empty.
Value session_code_handover_retractions(const Value& snapshot) {
  const RuleInput in = rule_input(snapshot);
  const Value code = snapshot.get("session/code"_kw);
  if (!in.usable() || !code.is_string()) return Value::vector();
  static const Value holders =
      edn::read("[:find ?holder ?id :in $ ?code :where [?holder :session/code ?code] [?holder :session/id ?id]]");
  VectorBuilder out;
  for (const Value& row : db_api::q(holders, in.db, {code}).items())
    if (row.nth(1) != in.session_id) out.conj(Value::vector({"db/retract"_kw, row.nth(0), "session/code"_kw, code}));
  return std::move(out).build();
}

// A snapshot without the members key says nothing about members, so they stay; a present but empty
// list unlinks the stored ones. With m1 and m2 stored and m2 incoming, only the link to m1 is
// retracted, and the membership entity itself stays.
Value stale_session_member_retractions(const Value& snapshot) {
  const RuleInput in = rule_input(snapshot);
  if (!in.usable() || !snapshot.contains("session/members"_kw)) return Value::vector();
  SetBuilder incoming;
  for (const Value& m : elements(snapshot.get("session/members"_kw))) incoming.conj(m.get("session-membership/id"_kw));
  const Value stale = stale_ids(db_api::q(member_ids_query(), in.db, {in.session_id}), std::move(incoming).build());
  VectorBuilder out;
  for (const Value& id : stale.items())
    out.conj(Value::vector(
        {"db/retract"_kw, session_ref(in.session_id), "session/members"_kw, lookup("session-membership/id", id)}));
  return std::move(out).build();
}

// As with members, a missing transcripts key keeps everything. With a1 holding c1 and c2 in the
// store, a snapshot where a1 holds only c1 retracts c2; a snapshot whose transcript has no
// analysis map retracts c1 and c2 and then a1.
Value stale_transcript_analysis_retractions(const Value& snapshot) {
  const RuleInput in = rule_input(snapshot);
  if (!in.usable() || !snapshot.contains("session/transcripts"_kw)) return Value::vector();
  SetBuilder analyses;
  SetBuilder changes;
  for (const Value& t : elements(snapshot.get("session/transcripts"_kw))) {
    const Value analysis = t.get("session-transcript/analysis"_kw);
    if (!analysis.is_map()) continue;
    analyses.conj(analysis.get("session-transcript-analysis/id"_kw));
    for (const Value& c : elements(analysis.get("session-transcript-analysis/context-changes"_kw)))
      changes.conj(c.get("session-transcript-analysis-change/id"_kw));
  }
  const Value analysis_ids = std::move(analyses).build();
  const Value change_ids = std::move(changes).build();
  if (keeps_every_stored_analysis(in.db, in.session_id, analysis_ids, change_ids)) return Value::vector();
  const Value stale_changes = stale_ids(db_api::q(change_ids_query(), in.db, {in.session_id}), change_ids);
  const Value stale_analyses = stale_ids(db_api::q(analysis_ids_query(), in.db, {in.session_id}), analysis_ids);
  Value out = retract_entity_txs("session-transcript-analysis-change/id"_kw, stale_changes);
  for (const Value& r : retract_entity_txs("session-transcript-analysis/id"_kw, stale_analyses).items())
    out = std::move(out).conj(r);
  return out;
}

// Unlike members, a missing key here counts as no pending changes, so the stored set goes. A
// snapshot with another id also gives up the stored set, which is both unlinked and removed; the
// same id yields nothing.
Value stale_pending_context_change_retractions(const Value& snapshot) {
  const RuleInput in = rule_input(snapshot);
  if (!in.usable()) return Value::vector();
  const Value stored = stored_ref_id(in.db, in.session_id, "session/pending-context-changes"_kw,
                                     "session-context-pending-changes/id"_kw);
  const Value incoming =
      snapshot.get("session/pending-context-changes"_kw).get("session-context-pending-changes/id"_kw);
  if (stored.is_nil() || stored == incoming) return Value::vector();
  // The link goes first, while the lookup ref still names a stored entity.
  return Value::vector(
      {Value::vector({"db/retract"_kw, session_ref(in.session_id), "session/pending-context-changes"_kw,
                      lookup("session-context-pending-changes/id", stored)}),
       Value::vector({"db/retractEntity"_kw, lookup("session-context-pending-changes/id", stored)})});
}

bool is_scene_cleared_in_snapshot(const Value& snapshot) { return snapshot.get("session-context/scene"_kw).is_nil(); }

// Acts only on a cleared scene; a snapshot that names a scene leaves the change to the upsert.
// Only the session's link is retracted, not the context value it points to.
Value stale_session_scene_retractions(const Value& snapshot) {
  const RuleInput in = rule_input(snapshot);
  if (!in.usable() || !is_scene_cleared_in_snapshot(snapshot)) return Value::vector();
  const Value stored = stored_ref_id(in.db, in.session_id, "session-context/scene"_kw, "context-value/id"_kw);
  if (stored.is_nil()) return Value::vector();
  return Value::vector({Value::vector(
      {"db/retract"_kw, session_ref(in.session_id), "session-context/scene"_kw, lookup("context-value/id", stored)})});
}

// A slot the snapshot fills is left to the upsert. A missing or nil slot counts as cleared, so the
// session's stored link is retracted while the asset entity stays.
Value stale_playback_asset_retractions(const Value& snapshot) {
  const RuleInput in = rule_input(snapshot);
  if (!in.usable()) return Value::vector();
  VectorBuilder out;
  for (const Value& slot : session_playback_asset_attrs().items()) {
    if (!asset_ref_id(snapshot.get(slot)).is_nil()) continue;
    const Value stored = stored_ref_id(in.db, in.session_id, slot, "asset/id"_kw);
    if (!stored.is_nil())
      out.conj(Value::vector({"db/retract"_kw, session_ref(in.session_id), slot, lookup("asset/id", stored)}));
  }
  return std::move(out).build();
}

// There is no separate check for a database: the scene reads answer nil without one, which ends
// the rule.
Value session_context_ui_retractions(const Value& snapshot) {
  if (!is_scene_cleared_in_snapshot(snapshot)) return Value::vector();
  const Value selected = scene_reads().selected_scene_id(connection::db());
  if (selected.is_nil()) return Value::vector();
  return Value::vector(
      {Value::vector({"db/retract"_kw, state::db::ui_ref(), "ui/selected-scene"_kw, lookup("scene/id", selected)})});
}

// A nil mood or location adds nothing, so the UI keeps the one it has. A nil scene adds nothing
// here either; dropping the selection is the work of session_context_ui_retractions().
Value session_context_ui_tx(const Value& snapshot) {
  Value ui = Value::map({{"db/id"_kw, state::db::ui_ref()}});
  const Value mood = snapshot.get("session-context/mood"_kw);
  if (!mood.is_nil()) ui = std::move(ui).assoc("ui/selected-mood"_kw, lookup("context-value/id", mood));
  const Value location = snapshot.get("session-context/location"_kw);
  if (!location.is_nil()) ui = std::move(ui).assoc("ui/selected-location"_kw, lookup("context-value/id", location));
  const Value db = connection::db();
  const Value scene = snapshot.get("session-context/scene"_kw);
  if (!db.is_nil()) {
    // A scene the store does not know yet is left out, since a lookup ref to it would name
    // nothing; select_session_scene_when_resolved() can set it later.
    const Value scene_id = scene_reads().scene_id_for_context_id(db, scene);
    if (!scene_id.is_nil()) ui = std::move(ui).assoc("ui/selected-scene"_kw, lookup("scene/id", scene_id));
  }
  // The loop below uses find() to tell a missing key, which leaves the UI flag alone, from one
  // that holds nil.
  static const std::pair<Value, Value> flags[] = {
      {"session-context/stream-friendly-mode?"_kw, "ui/stream-friendly-mode?"_kw},
      {"session-settings/prompt-mood-changes?"_kw, "ui/prompt-mood-changes?"_kw},
      {"session-settings/prompt-location-changes?"_kw, "ui/prompt-location-changes?"_kw},
      {"session-settings/prompt-scene-changes?"_kw, "ui/prompt-scene-changes?"_kw},
      {"session-settings/guest-audio-prompts-changes?"_kw, "ui/guest-audio-prompts-changes?"_kw},
  };
  // A present key with a nil value reaches the transaction entry as nil, which retracts it.
  for (const auto& [from, to] : flags)
    if (const Value* v = snapshot.find(from)) ui = std::move(ui).assoc(to, *v);
  return ui;
}

// Goes from the UI's current session to its stored scene context value, and from there to a scene
// id. A gap anywhere on that path ends it without a write, so it can be called again whenever more
// scenes have arrived.
Value select_session_scene_when_resolved() {
  const Value db = connection::db();
  if (db.is_nil() || !scene_reads().selected_scene_id(db).is_nil()) return Value();
  static const Value ui_pull = edn::read("[:ui/current-session-id :ui/loading-action]").make_immortal();
  const Value ui = db_api::pull(db, ui_pull, state::db::ui_ref());
  const Value session_id = ui.get("ui/current-session-id"_kw);
  // A choice on its way decides the selection itself.
  if (session_id.is_nil() || ui.get("ui/loading-action"_kw) == "set-context"_kw) return Value();
  const Value context_id = stored_ref_id(db, session_id, "session-context/scene"_kw, "context-value/id"_kw);
  const Value scene_id = context_id.is_nil() ? Value() : scene_reads().scene_id_for_context_id(db, context_id);
  if (scene_id.is_nil()) return Value();
  return connection::app_transact(Value::vector(
      {Value::map({{"db/id"_kw, state::db::ui_ref()}, {"ui/selected-scene"_kw, lookup("scene/id", scene_id)}})}));
}

Value transact_session_snapshot(const Value& snapshot, const Value& options) {
  VectorBuilder data;
  auto append = [&data](const Value& items) {
    for (const Value& item : items.items()) data.conj(item);
  };
  // Retractions come first, so that they act on the stored state and cannot undo what the upsert
  // and the UI data assert after them.
  append(stale_session_member_retractions(snapshot));
  append(stale_transcript_analysis_retractions(snapshot));
  append(stale_pending_context_change_retractions(snapshot));
  append(stale_session_scene_retractions(snapshot));
  append(session_context_ui_retractions(snapshot));
  // A caller that has set slots to nil because their assets are not stored yet must pass this
  // option, or the rule would take the nil for a cleared slot and unlink the asset the session
  // still has.
  if (!options.get("skip-playback-assets?"_kw).truthy()) append(stale_playback_asset_retractions(snapshot));
  append(data_structures::db::snapshot::session_wire_to_upsert_tx(snapshot));
  // After the upsert: its lookup refs name context values that the upsert's identity entities
  // may be the first to create.
  data.conj(session_context_ui_tx(snapshot));
  // Placement data arrives here; nil, as for an update without a placement, adds nothing.
  const Value extra = options.get("extra-tx"_kw);
  if (extra.is_vector() || extra.is_list()) append(extra);
  Value tx = std::move(data).build();
  if (tx.empty()) return Value();
  const Value resolving = Value::map({{"resolve-existing-refs?"_kw, true}});
  // A transaction resolves the session by the codes stored before it, so a code another session
  // still holds is taken from it first; otherwise this snapshot would be written onto that one.
  if (const Value handover = session_code_handover_retractions(snapshot); !handover.empty())
    return connection::app_transact_after(handover, tx, resolving);
  return connection::app_transact(tx, resolving);
}

// Without a database or a current session this is a first placement: the current id, :ui/moving,
// the join requests and the stage. Moving from s1 to s2 also empties the join code draft and sets
// the context tab. Placing s1 over s1 yields only the first two entries. A pending join request is
// dropped only when it names the session being placed.
Value placement_tx(const Value& db, const Value& session_id) {
  Value current;
  Value requested;
  if (!db.is_nil()) {
    const Value pulled =
        db_api::pull(db, edn::read("[:ui/current-session-id :ui/pending-join-request]"), state::db::ui_ref());
    current = pulled.get("ui/current-session-id"_kw);
    requested = pulled.get("ui/pending-join-request"_kw).get("join-request/session"_kw).get("session/id"_kw);
  }
  const Value& ui = state::db::ui_ref();
  VectorBuilder out;
  out.conj(Value::map({{"db/id"_kw, ui}, {"ui/current-session-id"_kw, session_id}}));
  out.conj(Value::vector({"db/retract"_kw, ui, "ui/moving"_kw}));
  if (current != session_id) {
    out.conj(Value::vector({"db/retract"_kw, ui, "ui/join-requests"_kw}));
    out.conj(Value::map({{"db/id"_kw, ui}, {"ui/session-stage"_kw, "active"_kw}}));
  }
  if (!current.is_nil() && current != session_id)
    out.conj(Value::map({{"db/id"_kw, ui}, {"ui/session-join-code-draft"_kw, ""}, {"ui/context-tab"_kw, 3}}));
  if (!requested.is_nil() && requested == session_id)
    out.conj(Value::vector({"db/retract"_kw, ui, "ui/pending-join-request"_kw}));
  return std::move(out).build();
}

// The coroutine owns tx_data, so the span it walks stays valid across the yields. Each item is a
// transaction of its own, so it can build on entities that earlier items wrote but not on later
// ones.
async::Task<void> transact_chunks(Value tx_data) {
  // One item per chunk: the screen gets the loop back between any two items.
  for (const Value& item : elements(tx_data)) {
    co_await async_ui::yield();
    connection::app_transact(Value::vector({item}));
  }
}

}  // namespace zorva::app::sync::reconcile
