/*
 * Turns tables of short attribute declarations into vectors of schema maps, one vector per entity
 * kind, and concatenates those into larger ones. A table goes through attribute_maps, which
 * expands its rows into keyword maps; join then flattens finished vectors, first for the parts of
 * the session and then for the whole schema. Each accessor keeps its result in a function-local
 * static, so calling schema() first also builds the kinds nobody has asked for yet. A row changed
 * here shows up in the kind's own vector and in the joined ones alike.
 */
#include "app/data/data_structures/db/schemas.h"

namespace zorva::data_structures::db::schemas {

// Expands the declarations one by one, keeping their order. The row {"scene/moods", "ref", kMany}
// becomes {:db/ident :scene/moods, :db/valueType :db.type/ref, :db/cardinality
// :db.cardinality/many}; flags that are off leave their key out instead of writing false. The rows
// hold string views, so their text must live through the call, which the literals in the tables
// do.
Value attribute_maps(std::initializer_list<AttrDecl> decls) {
  VectorBuilder out(decls.size());
  for (const AttrDecl& d : decls) {
    // Five is the most one declaration can produce: ident, value type, cardinality, uniqueness and
    // component flag.
    MapBuilder m(5);
    m.assoc("db/ident"_kw, Value::keyword(d.ident));
    // The ident text brings its own namespace, but the type is a bare name that is put under
    // db.type here: "ref" becomes :db.type/ref. An empty type leaves the key out.
    if (!d.type.empty()) m.assoc("db/valueType"_kw, Value::keyword("db.type", d.type));
    // Cardinality is written for the default too, so a row that stops after its type, such as
    // {"scene/name", "string"}, is explicitly of cardinality one.
    m.assoc("db/cardinality"_kw, d.many ? "db.cardinality/many"_kw : "db.cardinality/one"_kw);
    // In Datomic's schema vocabulary, which these idents follow, an entity asserted with a known
    // value of an identity attribute resolves to the stored entity instead of creating a second
    // one.
    if (d.identity) m.assoc("db/unique"_kw, "db.unique/identity"_kw);
    if (d.component) m.assoc("db/isComponent"_kw, true);
    out.conj(std::move(m).build());
  }
  Value v = std::move(out).build();
  v.make_immortal();
  return v;
}

namespace {

// Short forms for the tables below: one value, or many; identity; component.
constexpr bool kMany = true;
// AttrDecl is filled by position, so these names only help the reader and do not pick a field:
// many comes first, then identity, then component. That is why a component row has to spell out a
// false for identity, as {"session/members", "ref", kMany, false, kComponent} does.
constexpr bool kOne = false;
constexpr bool kIdentity = true;
constexpr bool kComponent = true;

// Concatenates the parts one level deep, keeping the order of the parts and of the maps within
// them. Idents are not checked for repeats, so two parts that declare the same one would both end
// up in the result. The pointers are dereferenced unchecked and must not be null.
Value join(std::initializer_list<const Value*> parts) {
  VectorBuilder out;
  for (const Value* part : parts)
    for (const Value& m : part->items()) out.conj(m);
  Value v = std::move(out).build();
  v.make_immortal();
  return v;
}

}  // namespace

// Scenes and hidden sessions are plain references without the component flag: the user points at
// them but does not own them.
const Value& user_schema() {
  static const Value v = attribute_maps({
      {"user/id", "string", kOne, kIdentity},
      {"user/display-name", "string"},
      {"user/display-color-h", "double"},
      {"user/display-color-s", "double"},
      {"user/display-color-v", "double"},
      {"user/scenes", "ref", kMany},
      {"user/hidden-sessions", "ref", kMany},
      {"user/default-stream-friendly-mode?", "boolean"},
      {"user/default-prompt-mood-changes?", "boolean"},
      {"user/default-prompt-location-changes?", "boolean"},
      {"user/default-prompt-scene-changes?", "boolean"},
      {"user/default-guest-audio-prompts-changes?", "boolean"},
      {"user/default-mood-change-sensitivity", "double"},
      {"user/default-location-change-sensitivity", "double"},
      {"user/visual-style", "keyword"},
      {"user/location-frames", "string"},
      {"user/location-style-override", "string"},
  });
  return v;
}

// Triggers, moods and locations are many-valued references and not components, so the scene refers
// to entities with a life of their own.
const Value& scene_schema() {
  static const Value v = attribute_maps({
      {"scene/id", "string", kOne, kIdentity},
      {"scene/creator", "ref"},
      {"scene/name", "string"},
      {"scene/icon", "string"},
      {"scene/active?", "boolean"},
      {"scene/description", "string"},
      {"scene/triggers", "ref", kMany},
      {"scene/moods", "ref", kMany},
      {"scene/locations", "ref", kMany},
      {"scene/override-target", "ref"},
      {"scene/created-at", "instant"},
      {"scene/updated-at", "instant"},
  });
  return v;
}

const Value& scene_trigger_schema() {
  static const Value v = attribute_maps({
      {"scene-trigger/id", "string", kOne, kIdentity},
      {"scene-trigger/phrase", "string"},
      {"scene-trigger/mood", "ref"},
      {"scene-trigger/location", "ref"},
  });
  return v;
}

// The snapshot code resolves moods, locations and scenes of a session's context through
// :context-value/id alike, so a change to that ident has to be carried over to the reference table
// there.
const Value& context_value_schema() {
  static const Value v = attribute_maps({
      {"context-value/id", "string", kOne, kIdentity},
      {"context-value/type", "keyword"},
      {"context-value/value", "string"},
  });
  return v;
}

// These are the attributes that asset_pull lists. One added here is not fetched through that
// pattern until it is added there as well.
const Value& asset_schema() {
  static const Value v = attribute_maps({
      {"asset/id", "string", kOne, kIdentity},
      {"asset/type", "keyword"},
      {"asset/name", "string"},
      {"asset/artist", "string"},
      {"asset/url", "string"},
      {"asset/moods", "ref", kMany},
      {"asset/locations", "ref", kMany},
      {"asset/time-of-day", "keyword"},
      {"asset/stream-friendly?", "boolean"},
  });
  return v;
}

const Value& asset_list_schema() {
  static const Value v = attribute_maps({
      {"asset-list/id", "string", kOne, kIdentity},
      {"asset-list/type", "keyword"},
      {"asset-list/playlist-key", "string"},
      {"asset-list/shuffle-seed", "long"},
      {"asset-list/current-index", "long"},
  });
  return v;
}

const Value& asset_catalog_schema() {
  static const Value v = attribute_maps({
      {"catalog-metadata/id", "string", kOne, kIdentity},
      {"catalog-metadata/context-values", "ref", kMany},
      {"catalog-metadata/manifest-version", "long"},
  });
  return v;
}

// Both id and code are identity attributes, so a session can be found by either. The five
// component rows mark what the session owns; the host and the booted users are plain references,
// since users exist apart from a session.
const Value& session_core_schema() {
  static const Value v = attribute_maps({
      {"session/id", "string", kOne, kIdentity},
      {"session/host", "ref"},
      {"session/joinable?", "boolean"},
      {"session/code", "string", kOne, kIdentity},
      {"session/name", "string"},
      {"session/home?", "boolean"},
      {"session/created-at", "instant"},
      {"session/last-active-at", "instant"},
      {"session/version", "long"},
      {"session/schema-version", "string"},
      {"session/ended?", "boolean"},
      {"session/hosting?", "boolean"},
      {"session/booted-users", "ref", kMany},
      {"session/members", "ref", kMany, false, kComponent},
      {"session/transcripts", "ref", kMany, false, kComponent},
      {"session/pending-context-changes", "ref", kOne, false, kComponent},
      {"session/intent-events", "ref", kMany, false, kComponent},
      {"session/history-events", "ref", kMany, false, kComponent},
  });
  return v;
}

// Unlike the core vector, this one has no identity attribute, and neither do the context and
// playback vectors below: their entries cannot be looked up by an id of their own.
const Value& session_settings_schema() {
  static const Value v = attribute_maps({
      {"session-settings/max-users", "long"},
      {"session-settings/prompt-mood-changes?", "boolean"},
      {"session-settings/prompt-location-changes?", "boolean"},
      {"session-settings/prompt-scene-changes?", "boolean"},
      {"session-settings/guest-audio-prompts-changes?", "boolean"},
      {"session-settings/show-transcript-analysis-details?", "boolean"},
      {"session-settings/mood-change-sensitivity", "double"},
      {"session-settings/location-change-sensitivity", "double"},
      {"session-settings/music-volume", "double"},
      {"session-settings/ambience-volume", "double"},
      {"session-settings/music-ghost-volume", "double"},
      {"session-settings/ambience-ghost-volume", "double"},
      {"session-settings/music-muted?", "boolean"},
      {"session-settings/ambience-muted?", "boolean"},
  });
  return v;
}

// The snapshot code reads mood, location and scene straight from the session's root map, not from
// a nested entity.
const Value& session_context_schema() {
  static const Value v = attribute_maps({
      {"session-context/mood", "ref"},
      {"session-context/location", "ref"},
      {"session-context/scene", "ref"},
      {"session-context/stream-friendly-mode?", "boolean"},
      {"session-context/time-of-day", "keyword"},
      {"session-context/non-scene-guess-count", "long"},
  });
  return v;
}

const Value& session_playback_schema() {
  static const Value v = attribute_maps({
      {"session-playback/is-paused", "boolean"},
      {"session-playback/anchor-position-ms", "long"},
      {"session-playback/anchor-started-at-ms", "long"},
      {"session-playback/current-song-asset", "ref"},
      {"session-playback/current-ambience-asset", "ref"},
      {"session-playback/current-image-asset", "ref"},
      {"session-playback/song-asset-list", "ref"},
      {"session-playback/ambience-asset-list", "ref"},
      {"session-playback/image-asset-list", "ref"},
  });
  return v;
}

// The actor is held as a string id and not as a reference, so an event does not depend on a user
// entity being present. The history event below does the same and also keeps the display name as
// text.
const Value& intent_event_schema() {
  static const Value v = attribute_maps({
      {"intent-event/id", "string", kOne, kIdentity},
      {"intent-event/request-id", "string"},
      {"intent-event/intent-key", "string"},
      {"intent-event/actor-user-id", "string"},
      {"intent-event/at", "instant"},
      {"intent-event/session-version", "long"},
      {"intent-event/payload", "string"},
  });
  return v;
}

const Value& session_history_event_schema() {
  static const Value v = attribute_maps({
      {"session-history-event/id", "string", kOne, kIdentity},
      {"session-history-event/type", "keyword"},
      {"session-history-event/at", "instant"},
      {"session-history-event/actor-user-id", "string"},
      {"session-history-event/actor-display-name", "string"},
      {"session-history-event/label", "string"},
      {"session-history-event/detail", "string"},
  });
  return v;
}

// Joins the parts in the order listed: 18 + 14 + 6 + 9 + 7 + 7 = 61 maps. The accessors called
// here build their own statics first; none of them may call back into this function, because
// re-entering a static while it is being initialised is undefined behaviour.
const Value& session_schema() {
  static const Value v = join({&session_core_schema(), &session_settings_schema(), &session_context_schema(),
                               &session_playback_schema(), &intent_event_schema(), &session_history_event_schema()});
  return v;
}

// The link to the session runs both ways: the session lists its memberships as components, and a
// membership refers back through :session-membership/session, which the snapshot code fills in
// itself.
const Value& session_member_schema() {
  static const Value v = attribute_maps({
      {"session-membership/id", "string", kOne, kIdentity},
      {"session-membership/session", "ref"},
      {"session-membership/user", "ref"},
      {"session-membership/status", "keyword"},
      {"session-membership/display-name", "string"},
      {"session-membership/display-color-h", "double"},
      {"session-membership/display-color-s", "double"},
      {"session-membership/display-color-v", "double"},
      {"session-membership/collaborative-control?", "boolean"},
  });
  return v;
}

const Value& join_request_schema() {
  static const Value v = attribute_maps({
      {"join-request/id", "string", kOne, kIdentity},
      {"join-request/user", "ref"},
      {"join-request/session", "ref"},
      {"join-request/status", "keyword"},
      {"join-request/created-at", "instant"},
  });
  return v;
}

// The analysis is a component, owned by its transcript, while the speaker is a plain reference
// because the membership already belongs to the session.
const Value& session_transcript_schema() {
  static const Value v = attribute_maps({
      {"session-transcript/id", "string", kOne, kIdentity},
      {"session-transcript/text", "string"},
      {"session-transcript/stable-prefix", "string"},
      {"session-transcript/started-at", "instant"},
      {"session-transcript/speaker-member", "ref"},
      {"session-transcript/analysis", "ref", kOne, false, kComponent},
      {"session-transcript/final?", "boolean"},
      {"session-transcript/asr-provider", "keyword"},
      {"session-transcript/utterance-id", "string"},
  });
  return v;
}

// Only the context changes are owned. The transcripts used as context are plain references to
// entries that belong to the session, and the values at request time are references too.
const Value& session_transcript_analysis_schema() {
  static const Value v = attribute_maps({
      {"session-transcript-analysis/id", "string", kOne, kIdentity},
      {"session-transcript-analysis/status", "keyword"},
      {"session-transcript-analysis/context-change-status", "keyword"},
      {"session-transcript-analysis/scene-restriction-used?", "boolean"},
      {"session-transcript-analysis/scene-restriction-could-affect?", "boolean"},
      {"session-transcript-analysis/result", "string"},
      {"session-transcript-analysis/transcript-context", "ref", kMany},
      {"session-transcript-analysis/error", "string"},
      {"session-transcript-analysis/context-changes", "ref", kMany, false, kComponent},
      {"session-transcript-analysis/mood-at-request", "ref"},
      {"session-transcript-analysis/location-at-request", "ref"},
      {"session-transcript-analysis/scene-at-request", "ref"},
  });
  return v;
}

// The schema does not say what predicted-value, scene-guess and ground-truth refer to. The
// snapshot code decides by the change: a change of type :scene refers through :scene/id, other
// types normally through :context-value/id.
const Value& session_transcript_analysis_context_change_schema() {
  static const Value v = attribute_maps({
      {"session-transcript-analysis-change/id", "string", kOne, kIdentity},
      {"session-transcript-analysis-change/type", "keyword"},
      {"session-transcript-analysis-change/status", "keyword"},
      {"session-transcript-analysis-change/outcome", "keyword"},
      {"session-transcript-analysis-change/rejection-reason", "keyword"},
      {"session-transcript-analysis-change/predicted-value", "ref"},
      {"session-transcript-analysis-change/scene-guess", "ref"},
      {"session-transcript-analysis-change/ground-truth", "ref"},
      {"session-transcript-analysis-change/resolution-source", "keyword"},
      {"session-transcript-analysis-change/resolved-by-user-id", "string"},
      {"session-transcript-analysis-change/resolved-by-display-name", "string"},
      {"session-transcript-analysis-change/detected-at", "instant"},
      {"session-transcript-analysis-change/resolved-at", "instant"},
      {"session-transcript-analysis-change/guess-confidence", "double"},
      {"session-transcript-analysis-change/change-threshold", "double"},
  });
  return v;
}

// The source is a plain reference, since the analysis it names is already a component of a
// transcript.
const Value& session_context_pending_changes_schema() {
  static const Value v = attribute_maps({
      {"session-context-pending-changes/id", "string", kOne, kIdentity},
      {"session-context-pending-changes/analysis-source", "ref"},
      {"session-context-pending-changes/mood", "ref"},
      {"session-context-pending-changes/location", "ref"},
      {"session-context-pending-changes/scene", "ref"},
      {"session-context-pending-changes/created-at", "instant"},
  });
  return v;
}

const Value& usage_event_schema() {
  static const Value v = attribute_maps({
      {"usage-event/id", "string", kOne, kIdentity},
      {"usage-event/user", "ref"},
      {"usage-event/platform", "keyword"},
      {"usage-event/feature", "keyword"},
      {"usage-event/unit", "keyword"},
      {"usage-event/quantity", "double"},
      {"usage-event/rate-version", "string"},
      {"usage-event/started-at", "instant"},
      {"usage-event/ended-at", "instant"},
      {"usage-event/provider", "keyword"},
  });
  return v;
}

const Value& capacity_lease_schema() {
  static const Value v = attribute_maps({
      {"capacity-lease/id", "string", kOne, kIdentity},
      {"capacity-lease/environment", "string"},
      {"capacity-lease/operation", "keyword"},
      {"capacity-lease/owner", "string"},
      {"capacity-lease/expires-at", "instant"},
      {"capacity-lease/decision-id", "string"},
  });
  return v;
}

// The seven vectors before the session give 17 + 12 + 4 + 3 + 9 + 5 + 3 = 53 maps, the session
// brings 61, and the eight after it 9 + 5 + 9 + 12 + 15 + 6 + 10 + 6 = 72, together 186. The
// session's parts come in through session_schema; listing one of them here as well would declare
// its attributes twice.
const Value& schema() {
  static const Value v = join({
      &user_schema(),
      &scene_schema(),
      &scene_trigger_schema(),
      &context_value_schema(),
      &asset_schema(),
      &asset_list_schema(),
      &asset_catalog_schema(),
      &session_schema(),
      &session_member_schema(),
      &join_request_schema(),
      &session_transcript_schema(),
      &session_transcript_analysis_schema(),
      &session_transcript_analysis_context_change_schema(),
      &session_context_pending_changes_schema(),
      &usage_event_schema(),
      &capacity_lease_schema(),
  });
  return v;
}

}  // namespace zorva::data_structures::db::schemas
