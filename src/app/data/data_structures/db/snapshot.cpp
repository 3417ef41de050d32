/*
 * Converts a session snapshot, one nested map, into a flat vector of entity maps for an upserting
 * transaction. References in their various forms are first normalised to lookup refs, session
 * parts get a :db/id, and then the tree is taken apart so that most links become temporary ids. A
 * temporary id is computed from the identity attribute and the id alone, which is how entities
 * built in separate places meet. The conversion exists twice, as a chain of whole-map steps and as
 * a single pass for the usual shapes; both must give the same entities, so a rule changed in one
 * has to be changed in the other.
 */
#include "app/data/data_structures/db/snapshot.h"

#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/data/util/rebuild.h"
#include "app/data/util/text_forms.h"

namespace zorva::data_structures::db::snapshot {

namespace {

// Only vectors and lists count. An empty map, set or string is not empty in this sense, so the
// cleaning functions below keep it.
bool is_empty_seq(const Value& v) { return (v.is_vector() || v.is_list()) && v.count() == 0; }

// Decided by shape alone: [:user/id "u1"] is one reference, while ["u1" "u2"] is two. A
// two-element vector that starts with a keyword is therefore never read as a list of two ids.
bool is_lookup_ref(const Value& v) { return v.is_vector() && v.count() == 2 && v.nth(0).is_keyword(); }

// nil, false or an empty sequence: no id at all.
bool is_no_id(const Value& v) { return !v.truthy() || is_empty_seq(v); }

// These three attributes can point at a scene or at a context value, so the reference table alone
// cannot settle their identity attribute; ref_id_attr looks at the change as well.
bool is_change_value_attr(const Value& k) {
  // Keywords are interned: comparing with a keyword is comparing objects.
  return k.identical("session-transcript-analysis-change/predicted-value"_kw) ||
         k.identical("session-transcript-analysis-change/scene-guess"_kw) ||
         k.identical("session-transcript-analysis-change/ground-truth"_kw);
}

// The elements of a reference collection: a sequence's elements, a lookup ref or any other
// single value as one reference, nothing for nil.
std::vector<Value> refs_of(const Value& v) {
  if (v.is_nil()) return {};
  // The lookup ref test keeps [:user/id "u1"] whole; without it the keyword and the id would come
  // back as two references. A map falls through and counts as a single element.
  if ((v.is_vector() || v.is_list() || v.is_set()) && !is_lookup_ref(v)) {
    auto items = v.items();
    // The elements are copied out, so a caller may pass a temporary and still iterate over the
    // result.
    return std::vector<Value>(items.begin(), items.end());
  }
  return {v};
}

using util::map_elements;
using util::map_entries;

// Walks the tree from the leaves up and replaces reference values with lookup refs. {:session/host
// {:user/id "u1"}} becomes {:session/host [:user/id "u1"]}: the inner map has no reference
// attribute and stays, then the host entry is replaced. Values under other keys keep their
// structure.
Value rewrite_refs_walk(const Value& x) {
  if (!x.is_map()) return map_elements(x, rewrite_refs_walk);
  // Inner values first; the map handed to ref_id_attr is the one received, whose change type
  // (a keyword) no rewrite touches.
  return map_entries(x, [&x](const Value& k, const Value& v) -> std::optional<Value> {
    Value walked = rewrite_refs_walk(v);
    const Value a = ref_id_attr(k, walked, x);
    // A map that carries no id turns into nil here. The entry itself stays in the map and is only
    // dropped by the later cleaning.
    if (!a.is_nil()) return logical_id_to_lookup_ref(a, walked);
    return walked;
  });
}

// A vector of f applied to every element of a collection; nil for nil.
template <class F>
Value mapv_or_nil(const Value& coll, F&& f) {
  // Nil stays nil, so a missing collection is not turned into an empty one. Anything else comes
  // out as a vector, and a lone map becomes a vector of one because refs_of treats it as a single
  // element.
  if (coll.is_nil()) return Value();
  VectorBuilder out;
  for (const Value& e : refs_of(coll)) out.conj(f(e));
  return std::move(out).build();
}

// Updates m at k with f of the current value; a map only.
template <class F>
Value update(Value m, const Value& k, F&& f) {
  // The new value is computed before m is moved from; the two steps cannot be folded into one
  // expression without risking a read of a moved-from map. A key that was missing is present
  // afterwards, possibly with nil, which the cleaning removes.
  Value v = f(m.get(k));
  return std::move(m).assoc(k, std::move(v));
}

}  // namespace

// Maps a reference attribute to the identity attribute of what it points at. Being listed here is
// what makes an entry a reference, for the walk and for the single pass. The three change
// attributes are listed with the context value id as their default, which ref_id_attr overrides
// for scenes. :session-membership/session is absent because the conversion sets it directly.
const Value& ref_attr_to_id_attr() {
  static const Value table = [] {
    const Value user = "user/id"_kw;
    const Value cv = "context-value/id"_kw;
    return Value::map({
                          {"session/host"_kw, user},
                          {"session-membership/user"_kw, user},
                          {"session-context/mood"_kw, cv},
                          {"session-context/location"_kw, cv},
                          {"session-context/scene"_kw, cv},
                          {"session-context-pending-changes/mood"_kw, cv},
                          {"session-context-pending-changes/location"_kw, cv},
                          {"session-context-pending-changes/scene"_kw, cv},
                          {"session-context-pending-changes/analysis-source"_kw, "session-transcript-analysis/id"_kw},
                          {"session-transcript/speaker-member"_kw, "session-membership/id"_kw},
                          {"session-transcript-analysis/transcript-context"_kw, "session-transcript/id"_kw},
                          {"session-transcript-analysis/mood-at-request"_kw, cv},
                          {"session-transcript-analysis/location-at-request"_kw, cv},
                          {"session-transcript-analysis/scene-at-request"_kw, cv},
                          {"session-transcript-analysis-change/predicted-value"_kw, cv},
                          {"session-transcript-analysis-change/scene-guess"_kw, cv},
                          {"session-transcript-analysis-change/ground-truth"_kw, cv},
                          {"session-playback/current-song-asset"_kw, "asset/id"_kw},
                          {"session-playback/current-ambience-asset"_kw, "asset/id"_kw},
                          {"session-playback/current-image-asset"_kw, "asset/id"_kw},
                      })
        .make_immortal();
  }();
  return table;
}

// The collections whose elements receive a :db/id. The pending context change is a single map and
// not a collection, so it has its own step.
const Value& component_attr_to_id_attr() {
  static const Value table = Value::map({
                                            {"session/members"_kw, "session-membership/id"_kw},
                                            {"session/transcripts"_kw, "session-transcript/id"_kw},
                                            {"session/history-events"_kw, "session-history-event/id"_kw},
                                        })
                                 .make_immortal();
  return table;
}

// The same attribute and id give the same text wherever it is computed: :session/id with "s1" is
// "session-id-s1". Links between entities of one transaction depend on that, so the format may
// only be changed here, for all users at once.
std::string tempid(const Value& id_attr, const Value& id) {
  std::string out(id_attr.ns());
  out.push_back('-');
  out.append(id_attr.name());
  out.push_back('-');
  out.append(util::str(id));
  return out;
}

// Nil means that k is no reference attribute. For the three change attributes, :scene/id is chosen
// if the value is a map with a scene id or if the change's type is :scene. The second test is
// needed because a bare id or a lookup ref does not reveal its kind through the first.
Value ref_id_attr(const Value& k, const Value& v, const Value& m) {
  const Value* a = ref_attr_to_id_attr().find(k);
  if (a == nullptr) return Value();
  if (is_change_value_attr(k) && ((v.is_map() && v.get("scene/id"_kw).truthy()) ||
                                  m.get("session-transcript-analysis-change/type"_kw).identical("scene"_kw)))
    return "scene/id"_kw;
  return *a;
}

// Brings the accepted forms to one. With :user/id, both "u1" and {:user/id "u1"} become [:user/id
// "u1"], and a list of ids becomes a vector of lookup refs. A lookup ref passes unchanged, so
// applying this twice does no harm.
Value logical_id_to_lookup_ref(const Value& id_attr, const Value& ref) {
  if (ref.is_nil() || is_empty_seq(ref)) return Value();
  // Has to come before the sequence case: a lookup ref is a vector too, and its keyword and id
  // would otherwise be wrapped one by one.
  if (is_lookup_ref(ref)) return ref;
  if (ref.is_map()) {
    Value id = ref.get(id_attr);
    return id.truthy() ? Value::vector({id_attr, std::move(id)}) : Value();
  }
  if (ref.is_vector() || ref.is_list()) {
    VectorBuilder out(ref.count());
    // An element that names no id becomes nil but keeps its place in the vector.
    for (const Value& r : ref.items()) out.conj(logical_id_to_lookup_ref(id_attr, r));
    return std::move(out).build();
  }
  return Value::vector({id_attr, ref});
}

// Takes a bare id or an entity map. A lookup ref must be unwrapped first, as ref_tempid does, or
// the text of the whole vector would end up in the temporary id.
Value logical_id_to_tempid(const Value& id_attr, const Value& id) {
  if (is_no_id(id)) return Value();
  if (id.is_map()) {
    Value inner = id.get(id_attr);
    // Without this check a map lacking its id would yield a temporary id with nothing behind the
    // attribute, shared by unrelated entities.
    if (is_no_id(inner)) return Value();
    return Value(tempid(id_attr, inner));
  }
  return Value(tempid(id_attr, id));
}

// The counterpart of logical_id_to_lookup_ref: [:user/id "u1"], {:user/id "u1"} and "u1" all give
// "u1" for :user/id. A lookup ref is only unwrapped if it starts with the given attribute; one on
// another attribute comes back whole.
Value lookup_ref_id(const Value& id_attr, const Value& ref) {
  if (ref.is_vector() && ref.count() > 0 && ref.nth(0) == id_attr) return ref.nth(1, Value());
  if (is_empty_seq(ref)) return Value();
  if (ref.is_map()) return ref.get(id_attr);
  return ref;
}

// Unwrapping before building makes the accepted forms end in the same text: [:user/id "u1"] and
// "u1" both give "user-id-u1". A reference without an id gives nil.
Value ref_tempid(const Value& id_attr, const Value& ref) {
  return logical_id_to_tempid(id_attr, lookup_ref_id(id_attr, ref));
}

// Builds the smallest entity a temporary id can stand for, such as {:db/id "user-id-u1", :user/id
// "u1"}. Nil entries of extra are dropped so that they assert nothing; without an id there is no
// entity at all and the result is nil.
Value identity_entity(const Value& id_attr, const Value& id, const Value& extra) {
  if (is_no_id(id)) return Value();
  Value e = Value::map({{"db/id"_kw, tempid(id_attr, id)}, {id_attr, id}});
  return remove_nil_values(merge(std::move(e), extra));
}

// Profile attributes can only be copied from the map form; a bare id or lookup ref gives an entity
// with nothing but its id.
Value user_identity_entity(const Value& user_ref) {
  const Value id = lookup_ref_id("user/id"_kw, user_ref);
  MapBuilder extra;
  if (user_ref.is_map()) {
    Value name = user_ref.get("user/display-name"_kw);
    if (name.truthy()) extra.assoc("user/display-name"_kw, std::move(name));
    for (const Value& k : {"user/display-color-h"_kw, "user/display-color-s"_kw, "user/display-color-v"_kw,
                           "user/visual-style"_kw, "user/location-frames"_kw, "user/location-style-override"_kw}) {
      // Copies an entry that is present even if it is false, unlike the display name above, which
      // must be truthy. A nil is copied as well and then dropped by identity_entity.
      if (const Value* v = user_ref.find(k)) extra.assoc(k, *v);
    }
  }
  return identity_entity("user/id"_kw, id, std::move(extra).build());
}

// Collects small entities for what the snapshot merely refers to, so that temporary ids used
// elsewhere in the transaction have an entity behind them. The order is users, outside speakers,
// context values, scenes. It must be given the wire map as received: after the reference rewrite
// the users' names and colours are gone.
Value ref_identity_entities(const Value& wire) {
  VectorBuilder out;

  // Users: the host, then each member's user; a later occurrence of an id wins.
  MapBuilder users;
  // Keyed by the id, with the whole reference as value, so a later occurrence replaces the earlier
  // one and nothing is merged. If the host is a map with a name and the same user appears in a
  // member as a bare "u1", the name is not carried over.
  auto add_user = [&users](const Value& u) {
    Value id = lookup_ref_id("user/id"_kw, u);
    if (!is_no_id(id)) users.assoc(std::move(id), u);
  };
  add_user(wire.get("session/host"_kw));
  const Value members = wire.get("session/members"_kw);
  for (const Value& m : refs_of(members)) add_user(m.get("session-membership/user"_kw));
  for (const MapEntry& e : std::move(users).build().entries()) {
    Value ent = user_identity_entity(e.val);
    if (!ent.is_nil()) out.conj(std::move(ent));
  }

  // Speakers of transcripts that are not members of this snapshot.
  SetBuilder member_ids;
  // Members of the snapshot get a full entity of their own later, so a stub for them would be
  // redundant.
  for (const Value& m : refs_of(members)) member_ids.conj(m.get("session-membership/id"_kw));
  SetBuilder speakers_seen;
  const Value transcripts = wire.get("session/transcripts"_kw);
  for (const Value& t : refs_of(transcripts)) {
    Value id = lookup_ref_id("session-membership/id"_kw, t.get("session-transcript/speaker-member"_kw));
    // conj_new has to stay last: it records the id as it tests it, and only an id that passed the
    // other tests should be recorded.
    if (is_no_id(id) || member_ids.contains(id) || !speakers_seen.conj_new(id)) continue;
    out.conj(identity_entity("session-membership/id"_kw, id));
  }

  // Context values, then scenes. A reference in one of the other accepted forms (a lookup ref,
  // an entity map) names its id the same way, so the entity carries the id and not the form.
  // A snapshot names a few values thousands of times: each text or keyword id's entity is made
  // once and shared.
  struct Made {
    Value id_attr, id, entity;
  };
  // The keys are views and own no text, so the ids they point into have to outlive the map.
  std::unordered_map<std::string_view, std::vector<Made>> made;
  auto add_identity = [&out, &made](const Value& id_attr, const Value& ref) {
    const Value id = lookup_ref_id(id_attr, ref);
    // Ids of other kinds bypass the table, and their entity is built anew at each mention.
    const bool shared = id.is_string() || id.is_keyword();
    std::vector<Made>* same_name = nullptr;
    if (shared) {
      // Buckets go by bare text, so a string and a keyword with the same name, or two keywords
      // that differ only in namespace, land together. The loop below therefore compares attribute,
      // kind and id before it reuses an entity.
      same_name = &made[id.is_string() ? id.as_string() : id.name()];
      for (const Made& m : *same_name)
        if (m.id_attr.identical(id_attr) && m.id.kind() == id.kind() && m.id == id) {
          // A repeated mention adds the same entity again. What is saved is the building, not the
          // entry in the output.
          if (!m.entity.is_nil()) out.conj(m.entity);
          return;
        }
    }
    Value ent = identity_entity(id_attr, id);
    if (same_name != nullptr) same_name->push_back(Made{id_attr, id, ent});
    if (!ent.is_nil()) out.conj(std::move(ent));
  };
  const Value cv = "context-value/id"_kw;
  for (const Value& k : {"session-context/mood"_kw, "session-context/location"_kw, "session-context/scene"_kw})
    add_identity(cv, wire.get(k));
  const Value pending = wire.get("session/pending-context-changes"_kw);
  for (const Value& k : {"session-context-pending-changes/mood"_kw, "session-context-pending-changes/location"_kw,
                         "session-context-pending-changes/scene"_kw})
    add_identity(cv, pending.get(k));
  const Value change_value_attrs[] = {"session-transcript-analysis-change/predicted-value"_kw,
                                      "session-transcript-analysis-change/scene-guess"_kw,
                                      "session-transcript-analysis-change/ground-truth"_kw};
  // Visits the changes of the transcripts and tells the callback whether a change is about a
  // scene. It runs twice, because the entities of context values are to come before those of
  // scenes.
  auto each_change = [&transcripts](auto&& f) {
    for (const Value& t : refs_of(transcripts)) {
      const Value changes =
          t.get("session-transcript/analysis"_kw).get("session-transcript-analysis/context-changes"_kw);
      for (const Value& c : refs_of(changes)) f(c, c.get("session-transcript-analysis-change/type"_kw) == "scene"_kw);
    }
  };
  each_change([&](const Value& c, bool scene) {
    if (!scene)
      for (const Value& k : change_value_attrs) add_identity(cv, c.get(k));
  });
  // Placed between the two visits of the changes for the same reason: these are context values and
  // belong ahead of the scenes.
  for (const Value& t : refs_of(transcripts)) {
    const Value a = t.get("session-transcript/analysis"_kw);
    for (const Value& k :
         {"session-transcript-analysis/mood-at-request"_kw, "session-transcript-analysis/location-at-request"_kw,
          "session-transcript-analysis/scene-at-request"_kw})
      add_identity(cv, a.get(k));
  }
  each_change([&](const Value& c, bool scene) {
    if (scene)
      for (const Value& k : change_value_attrs) add_identity("scene/id"_kw, c.get(k));
  });
  return std::move(out).build();
}

// Leaves alone what is no map, has a :db/id already or has no usable id, so a second application
// changes nothing and an id given by the caller survives.
Value ensure_entity_db_id(const Value& id_attr, const Value& e) {
  if (!e.is_map() || !e.get("db/id"_kw).is_nil()) return e;
  Value id = e.get(id_attr);
  if (!id.truthy()) return e;
  return e.assoc("db/id"_kw, tempid(id_attr, id));
}

Value rewrite_logical_ids_to_lookup_refs(const Value& wire) { return rewrite_refs_walk(wire); }

// Unlike ensure_entity_db_id, this overwrites a :db/id already in the map. The root must carry the
// same computed text that the memberships use to refer back to the session.
Value ensure_session_root_db_id(const Value& wire) {
  Value id = wire.get("session/id"_kw);
  if (!id.truthy()) return wire;
  return wire.assoc("db/id"_kw, tempid("session/id"_kw, id));
}

Value ensure_component_entity_db_ids(const Value& wire) {
  Value out = wire;
  for (const MapEntry& e : component_attr_to_id_attr().entries()) {
    // A collection that is missing from the wire gets its key with nil; the cleaning of the root
    // drops it again.
    out = update(std::move(out), e.key, [&](const Value& coll) {
      return mapv_or_nil(coll, [&](const Value& x) { return ensure_entity_db_id(e.val, x); });
    });
  }
  return out;
}

namespace {

Value with_analysis_id(const Value& a) { return ensure_entity_db_id("session-transcript-analysis/id"_kw, a); }

// The analysis with every change given its :db/id; REQUIRES: a is a map. Taken by value: a map
// no one else holds is changed in place.
Value with_change_ids(Value a) {
  return update(std::move(a), "session-transcript-analysis/context-changes"_kw, [](const Value& changes) {
    return mapv_or_nil(
        changes, [](const Value& c) { return ensure_entity_db_id("session-transcript-analysis-change/id"_kw, c); });
  });
}

// Applies f to the analysis of every transcript that has one.
template <class F>
Value update_analyses(const Value& wire, F&& f) {
  const Value transcripts = wire.get("session/transcripts"_kw);
  if (transcripts.is_nil()) return wire;
  // Transcripts that are not maps or have no analysis pass through unchanged.
  Value updated = map_elements(transcripts, [&](const Value& t) {
    const Value a = t.get("session-transcript/analysis"_kw);
    if (!a.truthy() || !t.is_map()) return t;
    return t.assoc("session-transcript/analysis"_kw, f(a));
  });
  return wire.assoc("session/transcripts"_kw, std::move(updated));
}

// Steps 3 to 5 at once, each transcript and analysis copied once: what
// ensure_component_entity_db_ids, then ensure_transcript_analysis_db_ids, then
// ensure_transcript_analysis_change_db_ids give.
Value ensure_all_component_db_ids(const Value& wire) {
  Value out = wire;
  for (const MapEntry& e : component_attr_to_id_attr().entries()) {
    // Only transcripts have further levels to prepare. For members and history events the :db/id
    // is all there is to add.
    const bool transcripts = e.key == "session/transcripts"_kw;
    out = update(std::move(out), e.key, [&](const Value& coll) {
      return mapv_or_nil(coll, [&](const Value& x) {
        Value t = ensure_entity_db_id(e.val, x);
        if (!transcripts || !t.is_map()) return t;
        const Value a = t.get("session-transcript/analysis"_kw);
        if (!a.truthy()) return t;
        Value prepared = with_analysis_id(a);
        // An analysis that is no map, a lookup ref for instance, is put back as it is, because
        // with_change_ids needs a map.
        if (prepared.is_map()) prepared = with_change_ids(std::move(prepared));
        return std::move(t).assoc("session-transcript/analysis"_kw, std::move(prepared));
      });
    });
  }
  return out;
}

// remove_empty_values of m with the given entries put in first (a nil one drops its key), built
// in one pass.
Value cleaned_with(const Value& m, std::initializer_list<std::pair<Value, Value>> put) {
  MapBuilder b(m.count() + put.size());
  auto keep = [&b](const Value& k, const Value& v) {
    // The emptiness test sees the value before its inside is cleaned, so {:a {:b nil}} becomes {:a
    // {}} and not {}. The other cleaning functions follow the same rule.
    if (!v.is_nil() && !is_empty_seq(v)) b.assoc(k, remove_empty_values(v));
  };
  for (const MapEntry& e : m.entries()) {
    const std::pair<Value, Value>* replaced = nullptr;
    for (const auto& p : put)
      if (p.first == e.key) replaced = &p;
    keep(e.key, replaced ? replaced->second : e.val);
  }
  // Replacements for keys that m does not have are added here; the loop above only meets the keys
  // of m.
  for (const auto& p : put)
    if (!m.contains(p.first)) keep(p.first, p.second);
  return std::move(b).build();
}

// The session root entity: its references as temporary ids, its components as the given ids.
Value finished_root(Value root, const Value& pending_entity, Value transcript_ids, Value history_ids) {
  // Host and context values have identity entities in this transaction and are linked by temporary
  // id. Playback assets get no such entity, so they keep the lookup ref that the rewrite gave
  // them.
  root = update(std::move(root), "session/host"_kw, [](const Value& h) { return ref_tempid("user/id"_kw, h); });
  for (const Value& k : {"session-context/mood"_kw, "session-context/location"_kw, "session-context/scene"_kw})
    root = update(std::move(root), k, [](const Value& r) { return ref_tempid("context-value/id"_kw, r); });
  // Nil without a pending change, which makes the cleaning at the end drop the key.
  root = std::move(root).assoc("session/pending-context-changes"_kw, pending_entity.get("db/id"_kw));
  root = std::move(root).assoc("session/transcripts"_kw, std::move(transcript_ids));
  root = std::move(root).assoc("session/history-events"_kw, std::move(history_ids));
  return remove_empty_values(root);
}

}  // namespace

Value ensure_transcript_analysis_db_ids(const Value& wire) { return update_analyses(wire, with_analysis_id); }

Value ensure_transcript_analysis_change_db_ids(const Value& wire) {
  // The map test fulfils the precondition of with_change_ids.
  return update_analyses(wire, [](const Value& a) { return a.is_map() ? with_change_ids(a) : a; });
}

Value ensure_pending_context_changes_db_id(const Value& wire) {
  const Value k = "session/pending-context-changes"_kw;
  const Value pending = wire.get(k);
  if (!pending.truthy()) return wire;
  return wire.assoc(k, ensure_entity_db_id("session-context-pending-changes/id"_kw, pending));
}

// The argument must be a map; callers test that first. A mood [:context-value/id "calm"] becomes
// "context-value-id-calm", the text that identity_entity puts on the matching entity. The analysis
// source works the same way through its own id.
Value pending_context_changes_ref_tempids(const Value& pending) {
  Value out = update(pending, "session-context-pending-changes/analysis-source"_kw,
                     [](const Value& r) { return ref_tempid("session-transcript-analysis/id"_kw, r); });
  for (const Value& k : {"session-context-pending-changes/mood"_kw, "session-context-pending-changes/location"_kw,
                         "session-context-pending-changes/scene"_kw})
    out = update(std::move(out), k, [](const Value& r) { return ref_tempid("context-value/id"_kw, r); });
  return out;
}

// Takes the tree apart. The prepared map supplies the structure with lookup refs and :db/ids in
// place, the wire map only the referenced entities. The output order is identity entities,
// members, transcripts each followed by its analysis, history events, the pending change and the
// root last.
Value wrap_upsert_tx_data(const Value& wire, const Value& prepared) {
  const Value& p = prepared;
  // Equals the root's :db/id, since both come from tempid with the same attribute and id; this is
  // what ties the memberships to the session.
  const Value session_tempid = logical_id_to_tempid("session/id"_kw, p.get("session/id"_kw));

  // Lookup tables: element id -> temporary id.
  const Value member_id_attr = "session-membership/id"_kw;
  const Value transcript_id_attr = "session-transcript/id"_kw;
  const Value history_id_attr = "session-history-event/id"_kw;
  const Value members = p.get("session/members"_kw);
  const Value transcripts = p.get("session/transcripts"_kw);
  const Value history = p.get("session/history-events"_kw);
  // With prefer_db_id an element's own :db/id wins over the computed text, so links follow the id
  // the entity really carries. Elements without an id get no entry, and for a repeated id the last
  // element counts.
  auto table_of = [](const Value& coll, const Value& id_attr, bool prefer_db_id) {
    MapBuilder t;
    for (const Value& e : refs_of(coll)) {
      Value id = e.get(id_attr);
      if (is_no_id(id)) continue;
      Value db_id = prefer_db_id ? e.get("db/id"_kw) : Value();
      t.assoc(id, db_id.is_nil() ? Value(tempid(id_attr, id)) : std::move(db_id));
    }
    return std::move(t).build();
  };
  const Value member_table = table_of(members, member_id_attr, false);
  const Value transcript_table = table_of(transcripts, transcript_id_attr, true);
  const Value history_table = table_of(history, history_id_attr, true);
  // Goes through the collection again instead of the table, so the ids come out in the order of
  // the snapshot.
  auto table_values = [](const Value& coll, const Value& id_attr, const Value& table) {
    VectorBuilder out;
    for (const Value& e : refs_of(coll)) {
      Value v = table.get(e.get(id_attr));
      if (!v.is_nil()) out.conj(std::move(v));
    }
    Value vec = std::move(out).build();
    return vec.empty() ? Value() : vec;
  };

  VectorBuilder out;
  for (const Value& e : ref_identity_entities(wire).items()) out.conj(e);

  // Elements that are not maps name no entity and are left out.
  for (const Value& m : refs_of(members)) {
    if (!m.is_map()) continue;
    Value e = m.assoc("session-membership/session"_kw, session_tempid);
    e = update(std::move(e), "session-membership/user"_kw, [](const Value& u) { return ref_tempid("user/id"_kw, u); });
    out.conj(remove_empty_values(e));
  }

  for (const Value& t : refs_of(transcripts)) {
    if (!t.is_map()) continue;
    const Value analysis = t.get("session-transcript/analysis"_kw);
    Value cleaned;
    // An analysis that is no map leaves `cleaned` nil, and the transcript then loses its analysis
    // reference instead of pointing at an entity that was not written.
    if (analysis.is_map()) {
      VectorBuilder ctx;
      for (const Value& r : refs_of(analysis.get("session-transcript-analysis/transcript-context"_kw))) {
        // The table knows only the transcripts of this snapshot. A context reference to another
        // one finds nothing and is left out.
        Value v = transcript_table.get(lookup_ref_id(transcript_id_attr, r));
        if (!v.is_nil()) ctx.conj(std::move(v));
      }
      // The changes are not split off: they stay nested maps inside the analysis, already carrying
      // their :db/id.
      cleaned = cleaned_with(analysis, {{"session-transcript-analysis/transcript-context"_kw, std::move(ctx).build()}});
    }
    const Value speaker = t.get("session-transcript/speaker-member"_kw);
    out.conj(cleaned_with(t, {{"session-transcript/analysis"_kw, cleaned.get("db/id"_kw)},
                              {"session-transcript/speaker-member"_kw,
                               logical_id_to_tempid(member_id_attr, lookup_ref_id(member_id_attr, speaker))}}));
    // Must follow the transcript's own entry, which reads the :db/id from `cleaned` before it is
    // moved away.
    if (!cleaned.is_nil()) out.conj(std::move(cleaned));
  }

  for (const Value& h : refs_of(history))
    if (h.is_map()) out.conj(remove_empty_values(h));

  const Value pending = p.get("session/pending-context-changes"_kw);
  Value pending_entity;
  if (pending.is_map()) {
    pending_entity = remove_empty_values(pending_context_changes_ref_tempids(pending));
    out.conj(pending_entity);
  }

  Value root = p;
  {
    VectorBuilder member_ids;
    for (const Value& m : refs_of(members)) {
      Value v = member_table.get(m.get(member_id_attr));
      if (!v.is_nil()) member_ids.conj(std::move(v));
    }
    // The nested member maps give way to their temporary ids, since the members were already
    // written as separate entities. An empty vector disappears in the cleaning.
    root = std::move(root).assoc("session/members"_kw, std::move(member_ids).build());
  }
  out.conj(finished_root(std::move(root), pending_entity,
                         table_values(transcripts, transcript_id_attr, transcript_table),
                         table_values(history, history_id_attr, history_table)));

  return std::move(out).build();
}

// Works on the top level only and keeps empty sequences, unlike remove_empty_values. False is a
// value and stays in both.
Value remove_nil_values(const Value& m) {
  if (!m.is_map()) return m;
  return map_entries(m, [](const Value&, const Value& v) -> std::optional<Value> {
    if (v.is_nil()) return std::nullopt;
    return v;
  });
}

Value remove_empty_values(const Value& x) {
  if (!x.is_map()) return map_elements(x, remove_empty_values);
  return map_entries(x, [](const Value&, const Value& v) -> std::optional<Value> {
    // An entry with nil or an empty sequence is dropped whole, so the transaction says nothing
    // about that attribute; it does not express that a stored value should go.
    if (v.is_nil() || is_empty_seq(v)) return std::nullopt;
    return remove_empty_values(v);
  });
}

namespace {

// The preparation steps and the wrapping, each over the whole wire map.
Value upsert_tx_stepwise(const Value& wire) {
  // The wrapping comes last because it links the analysis and the pending change through the
  // :db/id that the steps before it add. It gets the untouched wire map as well, for the user
  // details.
  Value p = rewrite_logical_ids_to_lookup_refs(wire);
  p = ensure_session_root_db_id(p);
  p = ensure_all_component_db_ids(p);
  p = ensure_pending_context_changes_db_id(p);
  return wrap_upsert_tx_data(wire, p);
}

// An empty sequence passes. A set does not, even if it holds only maps, and sends the snapshot to
// the stepwise conversion.
bool is_seq_of_maps(const Value& v) {
  if (!v.is_vector() && !v.is_list()) return false;
  for (const Value& e : v.items())
    if (!e.is_map()) return false;
  return true;
}

bool nil_or_seq_of_maps(const Value& v) { return v.is_nil() || is_seq_of_maps(v); }

// The shapes the one-pass conversion handles: components, analyses and changes as maps in
// vectors or lists. Anything else goes the stepwise way.
bool one_pass_shape(const Value& wire) {
  if (!wire.is_map()) return false;
  const Value transcripts = wire.get("session/transcripts"_kw);
  if (!nil_or_seq_of_maps(wire.get("session/members"_kw)) || !nil_or_seq_of_maps(transcripts) ||
      !nil_or_seq_of_maps(wire.get("session/history-events"_kw)))
    return false;
  const Value pending = wire.get("session/pending-context-changes"_kw);
  if (!pending.is_nil() && !pending.is_map()) return false;
  if (transcripts.is_nil()) return true;
  // The elements are known to be maps by now, so only the analysis and its changes are left to
  // check. The single pass relies on these tests and does not repeat them.
  for (const Value& t : transcripts.items()) {
    const Value a = t.get("session-transcript/analysis"_kw);
    if (a.is_nil()) continue;
    if (!a.is_map() || !nil_or_seq_of_maps(a.get("session-transcript-analysis/context-changes"_kw))) return false;
  }
  return true;
}

// What the reference rewrite makes of the entry k v of map m.
Value rewritten_entry(const Value& k, const Value& v, const Value& m) {
  // Does for one entry what the callback in rewrite_refs_walk does, and must stay in step with it.
  // The map m is needed because the type of a change decides between :scene/id and
  // :context-value/id.
  Value walked = rewrite_refs_walk(v);
  const Value a = ref_id_attr(k, walked, m);
  if (!a.is_nil()) return logical_id_to_lookup_ref(a, walked);
  return walked;
}

// remove_empty_values of rewrite_refs_walk of x, each map built once.
Value rewritten_clean(const Value& x);

Value rewritten_clean_map(const Value& m) {
  MapBuilder b(m.count());
  for (const MapEntry& e : m.entries()) {
    if (ref_attr_to_id_attr().find(e.key) != nullptr) {
      // A reference has to be rewritten in full before it can be judged: a map without an id turns
      // into nil and only then is seen to be droppable.
      Value r = rewritten_entry(e.key, e.val, m);
      if (!r.is_nil() && !is_empty_seq(r)) b.assoc(e.key, remove_empty_values(r));
    } else if (!e.val.is_nil() && !is_empty_seq(e.val)) {
      b.assoc(e.key, rewritten_clean(e.val));
    }
  }
  return std::move(b).build();
}

Value rewritten_clean(const Value& x) {
  if (x.is_map()) return rewritten_clean_map(x);
  if (x.is_vector() || x.is_list()) return map_elements(x, rewritten_clean);
  // Sets and single values take the two steps one after the other.
  return remove_empty_values(rewrite_refs_walk(x));
}

// One component entity as the stepwise way gives it: rewritten, given its :db/id from id_attr
// (when it has none and a truthy id), then cleaned with the entries of `put` in place of its own
// (cleaned_with). Every map is built once.
struct Put {
  Value key;
  std::function<Value()> value;  // asked for only when needed
};

// `own`, when given, may answer an entry itself with a value already cleaned.
Value entity_in_one_pass(const Value& m, const Value& id_attr, std::initializer_list<Put> put,
                         const std::function<std::optional<Value>(const MapEntry&)>& own = nullptr) {
  const Value db_id_kw = "db/id"_kw;
  Value db_id;  // the :db/id to give, nil for none
  // A :db/id that is present but nil counts as missing, as it does in ensure_entity_db_id.
  if (!id_attr.is_nil() && m.get(db_id_kw).is_nil()) {
    Value id = rewrite_refs_walk(m.get(id_attr));
    if (id.truthy()) db_id = Value(tempid(id_attr, id));
  }
  MapBuilder b(m.count() + 1);
  auto keep = [&b](const Value& k, const Value& v) {
    if (!v.is_nil() && !is_empty_seq(v)) b.assoc(k, remove_empty_values(v));
  };
  // Comparing by identity is enough because keywords are interned.
  auto put_of = [&put](const Value& k) -> const Put* {
    for (const Put& p : put)
      if (p.key.identical(k)) return &p;
    return nullptr;
  };
  // The first matching branch wins: a given replacement, then the new :db/id, then the caller's
  // own answer, then the reference rewrite, then plain cleaning. Values from `own` are stored
  // without another cleaning, so they must arrive clean.
  for (const MapEntry& e : m.entries()) {
    if (const Put* p = put_of(e.key)) {
      keep(e.key, p->value());
    } else if (!db_id.is_nil() && e.key.identical(db_id_kw)) {
      keep(e.key, db_id);
    } else if (std::optional<Value> mine = own ? own(e) : std::nullopt) {
      if (!mine->is_nil() && !is_empty_seq(*mine)) b.assoc(e.key, std::move(*mine));
    } else if (ref_attr_to_id_attr().find(e.key) != nullptr) {
      keep(e.key, rewritten_entry(e.key, e.val, m));
    } else if (!e.val.is_nil() && !is_empty_seq(e.val)) {
      b.assoc(e.key, rewritten_clean(e.val));
    }
  }
  if (!db_id.is_nil() && !m.contains(db_id_kw)) keep(db_id_kw, db_id);
  // Covers replacements for keys the entity lacks. A value that turns out nil, such as that of a
  // missing speaker, adds nothing.
  for (const Put& p : put)
    if (!m.contains(p.key)) keep(p.key, p.value());
  return std::move(b).build();
}

// The identifying pair of a component element after preparation: its id and its :db/id.
struct Ids {
  Value id, db_id;
};

// Applies the rule of ensure_entity_db_id without building a map: an existing :db/id is kept,
// otherwise it is computed from a truthy id.
Ids prepared_ids(const Value& m, const Value& id_attr) {
  Value id = rewrite_refs_walk(m.get(id_attr));
  Value db_id = rewrite_refs_walk(m.get("db/id"_kw));
  if (db_id.is_nil() && id.truthy()) db_id = Value(tempid(id_attr, id));
  return Ids{std::move(id), std::move(db_id)};
}

// id -> temporary id for a component collection, as wrap_upsert_tx_data's tables.
Value id_table(const std::vector<Ids>& ids, const Value& id_attr, bool prefer_db_id) {
  MapBuilder t(ids.size());
  for (const Ids& i : ids) {
    if (is_no_id(i.id)) continue;
    t.assoc(i.id, prefer_db_id && !i.db_id.is_nil() ? i.db_id : Value(tempid(id_attr, i.id)));
  }
  return std::move(t).build();
}

std::vector<Ids> ids_of(const Value& coll, const Value& id_attr) {
  std::vector<Ids> out;
  if (coll.is_nil()) return out;
  out.reserve(coll.count());
  // One pair per element in wire order, also for elements without an id; the table built from the
  // pairs skips those.
  for (const Value& e : coll.items()) out.push_back(prepared_ids(e, id_attr));
  return out;
}

Value upsert_tx_in_one_pass(const Value& wire) {
  const Value member_attr = "session-membership/id"_kw;
  const Value transcript_attr = "session-transcript/id"_kw;
  const Value history_attr = "session-history-event/id"_kw;
  const Value analysis_attr = "session-transcript-analysis/id"_kw;
  const Value change_attr = "session-transcript-analysis-change/id"_kw;
  const Value members = wire.get("session/members"_kw);
  const Value transcripts = wire.get("session/transcripts"_kw);
  const Value history = wire.get("session/history-events"_kw);

  // The root with its own references rewritten; the components are replaced below.
  const Value components[] = {"session/members"_kw, "session/transcripts"_kw, "session/history-events"_kw,
                              "session/pending-context-changes"_kw};
  // The components are passed through as they are, which saves rewriting the bulk of the snapshot
  // here; they are replaced before the root is written.
  Value root = ensure_session_root_db_id(map_entries(wire, [&](const Value& k, const Value& v) -> std::optional<Value> {
    for (const Value& c : components)
      if (k.identical(c)) return v;
    return rewritten_entry(k, v, wire);
  }));
  const Value session_tempid = logical_id_to_tempid("session/id"_kw, root.get("session/id"_kw));

  const std::vector<Ids> transcript_ids = ids_of(transcripts, transcript_attr);
  const std::vector<Ids> history_ids = ids_of(history, history_attr);
  // Needed in full before the first transcript is converted, because the context of one analysis
  // may name a transcript that comes later in the list.
  const Value transcript_table = id_table(transcript_ids, transcript_attr, true);
  const Value history_table = id_table(history_ids, history_attr, true);

  VectorBuilder out;
  for (const Value& e : ref_identity_entities(wire).items()) out.conj(e);

  VectorBuilder member_ids;
  if (!members.is_nil()) {
    MapBuilder member_table;
    for (const Value& m : members.items()) {
      Value pm = ensure_entity_db_id(member_attr, rewrite_refs_walk(m));
      Value id = pm.get(member_attr);
      if (!is_no_id(id)) member_table.assoc(id, Value(tempid(member_attr, id)));
      pm = std::move(pm).assoc("session-membership/session"_kw, session_tempid);
      pm = update(std::move(pm), "session-membership/user"_kw,
                  [](const Value& u) { return ref_tempid("user/id"_kw, u); });
      out.conj(remove_empty_values(pm));
    }
    const Value table = std::move(member_table).build();
    // A second loop, so that the table is complete before the ids are read. The id goes through
    // the same rewrite as in the loop above, or the lookup could miss.
    for (const Value& m : members.items()) {
      Value v = table.get(rewrite_refs_walk(m.get(member_attr)));
      if (!v.is_nil()) member_ids.conj(std::move(v));
    }
  }

  if (!transcripts.is_nil()) {
    for (const Value& t : transcripts.items()) {
      const Value analysis = t.get("session-transcript/analysis"_kw);
      Value cleaned;
      if (analysis.is_map()) {
        const Value ctx_kw = "session-transcript-analysis/transcript-context"_kw;
        const Value changes_kw = "session-transcript-analysis/context-changes"_kw;
        cleaned = entity_in_one_pass(analysis, analysis_attr,
                                     {Put{ctx_kw,
                                          [&] {
                                            VectorBuilder ctx;
                                            // Rewritten first, so that bare ids and maps have
                                            // become lookup refs when they are unwrapped for the
                                            // table.
                                            const Value refs = rewritten_entry(ctx_kw, analysis.get(ctx_kw), analysis);
                                            for (const Value& r : refs_of(refs)) {
                                              Value v = transcript_table.get(lookup_ref_id(transcript_attr, r));
                                              if (!v.is_nil()) ctx.conj(std::move(v));
                                            }
                                            return std::move(ctx).build();
                                          }}},
                                     [&](const MapEntry& e) -> std::optional<Value> {
                                       if (!e.key.identical(changes_kw)) return std::nullopt;
                                       // Answers the entry with nil, which drops it. Returning
                                       // std::nullopt would mean no answer and leave the entry to
                                       // the default handling.
                                       if (e.val.is_nil()) return Value();
                                       VectorBuilder cs(e.val.count());
                                       for (const Value& c : e.val.items())
                                         cs.conj(entity_in_one_pass(c, change_attr, {}));
                                       return std::move(cs).build();
                                     });
      }
      const Value speaker_kw = "session-transcript/speaker-member"_kw;
      // The analysis is built before its transcript, although it is written after it, because the
      // transcript's reference is read from the finished analysis.
      out.conj(entity_in_one_pass(
          t, transcript_attr,
          {Put{"session-transcript/analysis"_kw, [&] { return cleaned.get("db/id"_kw); }},
           Put{speaker_kw, [&] {
                 return logical_id_to_tempid(
                     member_attr, lookup_ref_id(member_attr, rewritten_entry(speaker_kw, t.get(speaker_kw), t)));
               }}}));
      if (!cleaned.is_nil()) out.conj(std::move(cleaned));
    }
  }

  if (!history.is_nil())
    for (const Value& h : history.items()) out.conj(entity_in_one_pass(h, history_attr, {}));

  const Value pending_kw = "session/pending-context-changes"_kw;
  Value pending_entity;
  if (const Value pending = wire.get(pending_kw); pending.is_map()) {
    // The same sequence as in the stepwise way: rewrite, :db/id, temporary ids, cleaning.
    Value pp = ensure_entity_db_id("session-context-pending-changes/id"_kw, rewrite_refs_walk(pending));
    pending_entity = remove_empty_values(pending_context_changes_ref_tempids(pp));
    out.conj(pending_entity);
  }

  auto table_values = [](const std::vector<Ids>& ids, const Value& table) {
    VectorBuilder vals;
    for (const Ids& i : ids) {
      Value v = table.get(i.id);
      if (!v.is_nil()) vals.conj(std::move(v));
    }
    Value vec = std::move(vals).build();
    return vec.empty() ? Value() : vec;
  };
  // Replaces the raw member maps that were passed through above; finished_root does the same for
  // the other three components.
  root = std::move(root).assoc("session/members"_kw, std::move(member_ids).build());
  out.conj(finished_root(std::move(root), pending_entity, table_values(transcript_ids, transcript_table),
                         table_values(history_ids, history_table)));
  return std::move(out).build();
}

}  // namespace

// Both ways give the same result; the shape test only decides which can be used. For session "s1"
// with host "u1" and one member "m1" of the same user, the vector holds the user under
// "user-id-u1", the membership under "session-membership-id-m1" with its session "session-id-s1"
// and user "user-id-u1", and last the root "session-id-s1", whose host is "user-id-u1" and whose
// members are ["session-membership-id-m1"].
Value session_wire_to_upsert_tx(const Value& wire) {
  return one_pass_shape(wire) ? upsert_tx_in_one_pass(wire) : upsert_tx_stepwise(wire);
}

}  // namespace zorva::data_structures::db::snapshot
