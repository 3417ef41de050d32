/*
 * Reads of the UI entity funnel through db_ui_value, which chooses between a direct index walk and
 * a query and then applies the default. ui_value feeds it the connection's current database value,
 * and subscribe_to_ui_value wraps it in a selector for connection::app_subscribe. Nearly all the
 * named reads and subscriptions only pick an attribute and a default for these two. A
 * subscription's watch_attrs must name what its selector reads, so an attribute added to a
 * selector has to be added there as well.
 */
#include "app/state/queries.h"

#include "app/data/config.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries_internal.h"
#include "core/edn.h"
#include "core/error.h"
#include "store/db.h"
#include "store/index_access.h"

namespace zorva::app::state::queries {

using internal::first_value;

namespace {

// The attribute is an input, not part of the text, so one parsed query serves every attribute.
const Value& ui_value_query() {
  static const Value q = edn::read("[:find ?value :in $ ?ui ?attr :where [?ui ?attr ?value]]").make_immortal();
  return q;
}

const Value& live() {
  static const Value k = "live"_kw;
  return k;
}

}  // namespace

Value single_query_value(const Value& query, std::initializer_list<Value> inputs) {
  return first_value(connection::app_query(query, inputs));
}

Value single_db_query_value(const Value& db, const Value& query, std::initializer_list<Value> inputs) {
  return first_value(db_api::q(query, db, inputs));
}

Value query_entity_ids(const Value& db, const Value& query, std::initializer_list<Value> inputs) {
  return connection::query_ids(db, query, inputs);
}

// With id_attr :user/id, both [:user/id "u1"] and {:user/id "u1"} give "u1", and a bare "u1"
// passes through. A vector led by another attribute comes back whole, and the one-element
// [:user/id] gives nil. The count test has to precede nth(0), which is called without a default.
Value normalize_ref_id(const Value& x, const Value& id_attr) {
  if (x.is_vector() && x.count() > 0 && x.nth(0) == id_attr) return x.nth(1, Value());
  if (x.is_map()) return x.get(id_attr);
  return x;
}

Value db_ui_value(const Value& db, const Value& attr, const Value& default_value) {
  Value v;
  // The index walk needs a keyword attribute and a database value of the store; any other
  // combination goes through the query.
  if (attr.is_keyword() && store::db::is_db(db)) {
    // The query's own path: the UI entity's lookup ref resolves strictly, then [e attr].
    const store::db::DB& d = store::db::db_of(db);
    const Value e = store::db::entid_strict(d, db::ui_ref());
    // Only the first datom counts, as first_value takes only the first row on the query path. When
    // there is no datom the body never runs and v stays nil.
    for (const store::db::Datom& datom : store::db::datoms(d, store::db::IndexName::eavt, e, attr)) {
      v = datom.v;
      break;
    }
  } else {
    v = single_db_query_value(db, ui_value_query(), {db::ui_ref(), attr});
  }
  // Testing for nil rather than truthiness keeps a stored false from being replaced by a default
  // of true.
  return v.is_nil() ? default_value : v;
}

Value ui_value(const Value& attr, const Value& default_value) {
  const Value current = connection::db();
  // Without this check a missing connection would look the same as an absent attribute and quietly
  // give the default.
  if (current.is_nil()) throw Error("Connection is not initialized.", Value::map({{"op"_kw, "q"_kw}}));
  return db_ui_value(current, attr, default_value);
}

Ref<Cell> subscribe_to_ui_value(const Value& attr, const Value& default_value, const Value& suffix) {
  // The key holds both values that the selector captures, so subscriptions differing only in their
  // default get different keys. The live music volume, for example, has [:ui/value
  // :ui/music-volume 50.0].
  Value key = Value::vector({"ui/value"_kw, attr, default_value});
  if (suffix.truthy()) key = std::move(key).conj(suffix);
  connection::SubscribeOptions options;
  options.watch_attrs = Value::set({attr});
  // The selector captures copies because it runs after this call has returned, when references to
  // the arguments could dangle.
  return connection::app_subscribe(
      std::move(key), [attr, default_value](const Value& db) { return db_ui_value(db, attr, default_value); },
      std::move(options));
}

// A selector that starts from the current session needs these among its watched attributes, next
// to those of the data it goes on to read; subscribe_session_context_value joins them that way.
const Value& current_session_change_attrs() {
  static const Value s =
      Value::set({"ui/current-session-id"_kw, "ui/current-user-id"_kw, "session/id"_kw, "session/code"_kw,
                  "session/ended?"_kw, "user/id"_kw, "session-membership/session"_kw, "session-membership/status"_kw})
          .make_immortal();
  return s;
}

// Callers evaluate this before they touch the connection, so an unsupported key or kind raises its
// own error even when there is no connection yet.
Value volume_attr(const Value& key, const Value& kind) {
  if (key == "music"_kw && kind == live()) return "ui/music-volume"_kw;
  if (key == "music"_kw && kind == "ghost"_kw) return "ui/music-ghost-volume"_kw;
  if (key == "ambience"_kw && kind == live()) return "ui/ambience-volume"_kw;
  if (key == "ambience"_kw && kind == "ghost"_kw) return "ui/ambience-ghost-volume"_kw;
  throw Error("Unsupported volume attribute.", Value::map({{"volume-key"_kw, key}, {"volume-kind"_kw, kind}}));
}

Value mute_state_attr(const Value& key) {
  if (key == "music"_kw) return "ui/music-mute-state"_kw;
  if (key == "ambience"_kw) return "ui/ambience-mute-state"_kw;
  throw Error("Unsupported volume key.", Value::map({{"volume-key"_kw, key}}));
}

// The default here and in subscribe_to_volume must stay equal, or a one-time read and a cell would
// disagree while no volume is stored.
Value get_volume(const Value& key, const Value& kind) { return ui_value(volume_attr(key, kind), 50.0); }

Value get_mute_state(const Value& key) { return ui_value(mute_state_attr(key), "unmuted"_kw); }

// This is also the selector of subscribe_to_api_state, so the attributes read here and the ones
// watched there must match.
Value db_api_state(const Value& db) {
  return Value::map({{"error"_kw, db_ui_value(db, "ui/api-error-message"_kw, Value())},
                     {"loading-action"_kw, db_ui_value(db, "ui/loading-action"_kw, Value())},
                     {"diagnostic"_kw, db_ui_value(db, "ui/api-diagnostic"_kw, Value())}});
}

Value get_api_state() {
  return Value::map({{"error"_kw, ui_value("ui/api-error-message"_kw, Value())},
                     {"loading-action"_kw, ui_value("ui/loading-action"_kw, Value())},
                     {"diagnostic"_kw, ui_value("ui/api-diagnostic"_kw, Value())}});
}

// An absent flag gives nil here, while the cell of is_subscribe_to_authenticated gives false for
// it.
Value is_authenticated() {
  static const Value q =
      edn::read("[:find ?authenticated? :in $ ?ui :where [?ui :ui/authenticated? ?authenticated?]]").make_immortal();
  return single_query_value(q, {db::ui_ref()});
}

// Read for every captured chunk while listening: the UI entity's datom, not a query.
Value is_listening() { return ui_value("ui/listening?"_kw, Value()); }

Value listening_error_message() { return ui_value("ui/listening-error-message"_kw, Value()); }

Value get_speech_language() { return ui_value("ui/speech-language"_kw, "en"); }

Value moving() { return ui_value("ui/moving"_kw, Value()); }

bool is_asr_provider_locked() { return !(api::config::current().configured_asr_provider == "auto"_kw); }

// A locked provider is returned without looking at the stored value, so this works without a
// connection in that case.
Value get_asr_provider() {
  if (is_asr_provider_locked()) return api::config::current().configured_asr_provider;
  return ui_value("ui/asr-provider"_kw, "auto"_kw);
}

Ref<Cell> subscribe_to_volume(const Value& key, const Value& kind) {
  return subscribe_to_ui_value(volume_attr(key, kind), 50.0);
}

Ref<Cell> subscribe_to_mute_state(const Value& key) {
  return subscribe_to_ui_value(mute_state_attr(key), "unmuted"_kw);
}

Ref<Cell> subscribe_to_asr_provider(const Value& suffix) {
  if (is_asr_provider_locked())
    return subscribe_to_ui_value("ui/asr-provider"_kw, api::config::current().configured_asr_provider,
                                 suffix.truthy() ? suffix : "configured-asr-provider"_kw);
  return subscribe_to_ui_value("ui/asr-provider"_kw, "auto"_kw, suffix.truthy() ? suffix : "asr-provider"_kw);
}

Ref<Cell> subscribe_to_asr_lifecycle(const Value& suffix) {
  // The fallback suffix keeps this key apart from that of a plain subscribe_to_ui_value call:
  // [:ui/value :ui/asr-lifecycle nil :asr-lifecycle].
  return subscribe_to_ui_value("ui/asr-lifecycle"_kw, Value(), suffix.truthy() ? suffix : "asr-lifecycle"_kw);
}

Ref<Cell> subscribe_to_listening_readiness(const Value& suffix) {
  return subscribe_to_ui_value("ui/listening-readiness"_kw, Value(), suffix);
}

Ref<Cell> is_subscribe_to_listening_transitioning() {
  return subscribe_to_ui_value("ui/listening-transitioning?"_kw, false);
}

Ref<Cell> subscribe_to_listening_error_message() {
  return subscribe_to_ui_value("ui/listening-error-message"_kw, Value());
}

Ref<Cell> is_subscribe_to_audio_ready() { return subscribe_to_ui_value("ui/audio-ready?"_kw, false); }

Ref<Cell> subscribe_to_session_inactivity_notice() {
  return subscribe_to_ui_value("ui/session-inactivity-notice"_kw, Value());
}

Ref<Cell> subscribe_to_api_state() {
  connection::SubscribeOptions options;
  options.watch_attrs = Value::set({"ui/api-error-message"_kw, "ui/loading-action"_kw, "ui/api-diagnostic"_kw});
  return connection::app_subscribe(Value::vector({"ui/api-state"_kw}), db_api_state, std::move(options));
}

Ref<Cell> is_subscribe_to_authenticated() {
  // Every call hands out this one cell, for as long as the registry that updates it lives (the
  // life of the process, unless the connection is made anew).
  static Ref<Cell> authenticated_watch;
  // The starting value has no meaning of its own, since the null cell alone makes the first call
  // subscribe.
  static std::uint64_t made_in = 0;
  if (authenticated_watch && made_in == connection::registry_generation()) return authenticated_watch;
  made_in = connection::registry_generation();
  connection::SubscribeOptions options;
  // Accepting every change takes the place of a watch_attrs set here.
  options.predicate = [](const Value&) { return true; };
  authenticated_watch = connection::app_subscribe(
      Value::vector({"ui/authenticated?"_kw}),
      [](const Value& db) { return db_ui_value(db, "ui/authenticated?"_kw, false); }, std::move(options));
  return authenticated_watch;
}

}  // namespace zorva::app::state::queries
