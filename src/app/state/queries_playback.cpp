/*
 * Answers what the current session is playing, from a database value passed in or from the current
 * connection, and offers cells over those reads. The db_ functions do the work: they find the
 * session, pull its playback record or a single channel, and look up the assets it refers to. Song
 * reads also go through heard_song_overlay, which can put the song this device heard in place of
 * the session's. Each subscribe function joins a cell key, a set of watched attributes and one of
 * these reads, so a read that starts using another attribute needs it added to the watch set too,
 * or the cell goes stale.
 */
#include "app/state/queries_playback.h"

#include "app/data/data_structures/db/queries_entities.h"
#include "app/data/session_platform.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_internal.h"
#include "app/state/queries_session.h"

namespace zorva::app::state::queries {

using internal::form;

namespace {

// The three channel attributes serve as pull keys, as watched attributes and as the channel
// argument of db_session_playback_channel, which recognises the song channel by comparing its
// argument with this value.
const Value& song_attr() {
  static const Value k = "session-playback/current-song-asset"_kw;
  return k;
}
const Value& ambience_attr() {
  static const Value k = "session-playback/current-ambience-asset"_kw;
  return k;
}
const Value& image_attr() {
  static const Value k = "session-playback/current-image-asset"_kw;
  return k;
}

// a unless it is nil or false, else b.
Value or_else(const Value& a, const Value& b) { return a.truthy() ? a : b; }

// Reduces a pulled channel reference, such as {:asset/id "a1"}, to the bare id that asset_by_id
// and the overlay comparison work with.
Value asset_id_of(const Value& pulled_ref) { return normalize_ref_id(pulled_ref, "asset/id"_kw); }

// The watch set of a channel read: the current session's, the channel attributes given, the
// asset display fields and the list index.
Value channel_watch(std::initializer_list<Value> channel_attrs) {
  // The asset attributes are in the set because a channel's url, name or artist can change while
  // the session still refers to the same asset.
  Value s = internal::with_watched(current_session_change_attrs(), {"asset/id"_kw, "asset/name"_kw, "asset/artist"_kw,
                                                                    "asset/url"_kw, "asset-list/current-index"_kw});
  for (const Value& a : channel_attrs) s = std::move(s).conj(a);
  return s;
}

// These are the five values heard_song_overlay reads. Any cell whose read reaches the song channel
// has to watch them as well, since the heard song can change without a change to the session.
const Value& heard_song_attrs() {
  static const Value s = form(
      "#{:ui/heard-song-asset-id :ui/heard-song-url :ui/heard-song-name :ui/heard-song-artist"
      " :ui/heard-song-baseline-id}");
  return s;
}

}  // namespace

const Value& playback_asset_pull() {
  static const Value p = form("[:asset/id :asset/name :asset/artist :asset/url]");
  return p;
}

// Returned as it is when there is no session or no connection, so readers get a paused map at
// position 0 and need no nil check of their own.
const Value& default_session_playback_state() {
  static const Value m = form(
      "{:session-playback/is-paused true :session-playback/anchor-position-ms 0"
      " :session-playback/anchor-started-at-ms 0 :current-song-asset-id nil :current-song-url nil"
      " :current-song-name nil :current-song-artist nil :current-ambience-asset-id nil :current-ambience-url nil"
      " :current-image-asset-id nil :current-image-url nil :current-image-artist nil}");
  return m;
}

// Doubles as the filter of db_session_loading_action: an action missing from this set is reported
// there as nil.
const Value& session_loading_actions() {
  static const Value s = form(
      "#{:create-hosted-session :join-session :rename-session :hide-session :delete-session :set-session-open"
      " :approve-join-request :reject-join-request}");
  return s;
}

// Shares no action with session_loading_actions(), so an action such as :set-context counts as a
// playback transition and never as a session loading action.
const Value& playback_transition_loading_actions() {
  static const Value s = form(
      "#{:play :pause :seek-next :seek-previous :member-ready-for-next :set-context :set-stream-friendly-filter"
      " :accept-pending-context-changes}");
  return s;
}

// The baseline ties the heard song to one session song. With baseline "a" and heard song "b", the
// overlay describes "b" while the session's song is "a"; once the session moves on to "c" the
// baseline no longer matches and the result is nil, without anyone clearing the heard values.
Value heard_song_overlay(const Value& db, const Value& song_id) {
  const Value baseline = db_ui_value(db, "ui/heard-song-baseline-id"_kw, Value());
  const Value heard_id = db_ui_value(db, "ui/heard-song-asset-id"_kw, Value());
  // The nil test on song_id has to be there besides the comparison: with no session song and no
  // baseline, nil would equal nil and a leftover heard song would show.
  if (song_id.is_nil() || heard_id.is_nil() || !(baseline == song_id)) return Value();
  return Value::map({{"asset-id"_kw, heard_id},
                     {"asset-url"_kw, db_ui_value(db, "ui/heard-song-url"_kw, Value())},
                     {"asset-artist"_kw, db_ui_value(db, "ui/heard-song-artist"_kw, Value())},
                     {"asset-name"_kw, db_ui_value(db, "ui/heard-song-name"_kw, Value())}});
}

// Pulls the whole playback record once, resolves the three channel ids to assets, then lays the
// heard song over the song fields only. A channel without an asset ends up with nil fields.
Value db_session_playback_state(const Value& db) {
  const Value session = db_current_session_eid(db);
  if (!session.truthy()) return default_session_playback_state();
  const Value record = db_api::pull(db, data_structures::db::queries::session_playback_pull(), session);
  const Value song_id = asset_id_of(record.get(song_attr()));
  const Value ambience_id = asset_id_of(record.get(ambience_attr()));
  const Value image_id = asset_id_of(record.get(image_attr()));
  const Value song = asset_by_id(db, song_id);
  const Value ambience = asset_by_id(db, ambience_id);
  const Value image = asset_by_id(db, image_id);
  // Matched against the session's own song id, before any replacement, because that is what the
  // baseline is compared with.
  const Value overlay = heard_song_overlay(db, song_id);
  // The song fields are chosen one by one: an overlay without a url but with a name gives the
  // session asset's url next to the heard name. db_session_playback_channel instead returns the
  // overlay whole, nil fields included.
  return Value::map({
      {"session-playback/is-paused"_kw, record.get("session-playback/is-paused"_kw) == true},
      {"session-playback/anchor-position-ms"_kw, or_else(record.get("session-playback/anchor-position-ms"_kw), 0)},
      {"session-playback/anchor-started-at-ms"_kw, or_else(record.get("session-playback/anchor-started-at-ms"_kw), 0)},
      {"current-song-asset-id"_kw, or_else(overlay.get("asset-id"_kw), song_id)},
      {"alignment-song-asset-id"_kw, song_id},
      {"current-song-url"_kw, or_else(overlay.get("asset-url"_kw), song.get("asset/url"_kw))},
      {"current-song-name"_kw, or_else(overlay.get("asset-name"_kw), song.get("asset/name"_kw))},
      {"current-song-artist"_kw, or_else(overlay.get("asset-artist"_kw), song.get("asset/artist"_kw))},
      {"local-song?"_kw, !overlay.is_nil()},
      {"current-ambience-asset-id"_kw, ambience_id},
      {"current-ambience-url"_kw, ambience.get("asset/url"_kw)},
      {"current-image-asset-id"_kw, image_id},
      {"current-image-url"_kw, image.get("asset/url"_kw)},
      {"current-image-artist"_kw, image.get("asset/artist"_kw)},
  });
}

Value get_session_playback_state() {
  const Value db = connection::db();
  return db.is_nil() ? default_session_playback_state() : db_session_playback_state(db);
}

// Pulls just the one channel, with the pattern [{channel_attr [:asset/id]}], instead of the whole
// record. Without a session the id stays nil and the map still has its four keys, all nil.
Value db_session_playback_channel(const Value& db, const Value& channel_attr) {
  const Value session = db_current_session_eid(db);
  Value id;
  if (session.truthy()) {
    const Value pattern = Value::vector({Value::map({{channel_attr, Value::vector({"asset/id"_kw})}})});
    id = asset_id_of(db_api::pull(db, pattern, session).get(channel_attr));
    if (channel_attr == song_attr()) {
      // The overlay already has the same four keys as the map built below, so it can be returned
      // in its place.
      Value overlay = heard_song_overlay(db, id);
      if (!overlay.is_nil()) return overlay;
    }
  }
  const Value asset = session.truthy() ? asset_by_id(db, id, playback_asset_pull()) : Value();
  return Value::map({{"asset-id"_kw, id},
                     {"asset-url"_kw, asset.get("asset/url"_kw)},
                     {"asset-artist"_kw, asset.get("asset/artist"_kw)},
                     {"asset-name"_kw, asset.get("asset/name"_kw)}});
}

Value db_song_credits(const Value& db) {
  const Value outgoing = db_ui_value(db, "ui/outgoing-song-asset-id"_kw, Value());
  // The outgoing song counts only while there is a session; a leftover value after leaving one
  // gives no credits.
  const Value asset = outgoing.is_nil() || !db_current_session_eid(db).truthy()
                          ? Value()
                          : asset_by_id(db, outgoing, playback_asset_pull());
  // An outgoing id whose asset is not found falls through to the song channel rather than giving
  // empty credits.
  if (!asset.is_nil()) {
    return Value::map({{"current-song-name"_kw, asset.get("asset/name"_kw)},
                       {"current-song-artist"_kw, asset.get("asset/artist"_kw)}});
  }
  const Value c = db_session_playback_channel(db, song_attr());
  return Value::map(
      {{"current-song-name"_kw, c.get("asset-name"_kw)}, {"current-song-artist"_kw, c.get("asset-artist"_kw)}});
}

// The id is echoed from the argument, so it is present even when the asset is not found and the
// other three fields are nil.
Value asset_summary(const Value& asset_id) {
  const Value db = connection::db();
  if (db.is_nil()) return Value();
  const Value asset = asset_by_id(db, asset_id, playback_asset_pull());
  return Value::map({{"name"_kw, asset.get("asset/name"_kw)},
                     {"asset-id"_kw, asset_id},
                     {"artist"_kw, asset.get("asset/artist"_kw)},
                     {"url"_kw, asset.get("asset/url"_kw)}});
}

bool db_session_playback_paused(const Value& db) {
  static const Value p = form("[:session-playback/is-paused]");
  const Value session = db_current_session_eid(db);
  if (!session.truthy()) return true;
  // The default of true covers a session that has no flag stored yet, which reads as paused just
  // as having no session does.
  return db_api::pull(db, p, session).get("session-playback/is-paused"_kw, true) == true;
}

// While a request is pending its own paused value decides and the playback state is not read;
// otherwise the platform rule judges the full state map.
bool db_effective_session_paused(const Value& db) {
  if (!(db_ui_value(db, "ui/playback-pending?"_kw, false) == true))
    return session::platform::is_effective_session_paused(db_session_playback_state(db));
  // A pending request that carries no paused value is shown as paused.
  return db_ui_value(db, "ui/playback-pending-paused?"_kw, true) == true;
}

bool is_effective_session_paused() { return db_effective_session_paused(internal::current_db()); }

// A move wins over any loading action. Without one, :join-session comes back as itself, while
// :play gives nil because it belongs to the playback transitions.
Value db_session_loading_action(const Value& db) {
  const Value action = db_ui_value(db, "ui/loading-action"_kw, Value());
  const Value move = db_ui_value(db, "ui/moving"_kw, Value());
  if (move.truthy()) return move;
  return session_loading_actions().contains(action) ? action : Value();
}

bool is_playback_transition_loading_action(const Value& action) {
  return playback_transition_loading_actions().contains(action);
}

// Watches all three channels and both anchors, since the map holds values from each of them. The
// static set is built once, on the first call, and reused by later ones.
Ref<Cell> subscribe_to_session_playback_state() {
  static const Value watch =
      internal::watch_union(
          channel_watch({"session-playback/is-paused"_kw, "session-playback/anchor-position-ms"_kw,
                         "session-playback/anchor-started-at-ms"_kw, song_attr(), ambience_attr(), image_attr()}),
          heard_song_attrs())
          .make_immortal();
  return internal::subscribe(Value::vector({"session/playback-state"_kw}), watch, db_session_playback_state);
}

// Renames the channel's keys to the names of the playback state map, so a reader of the song alone
// is not recomputed for a change to the anchors or the paused flag.
Ref<Cell> subscribe_to_current_session_song() {
  static const Value watch = internal::watch_union(channel_watch({song_attr()}), heard_song_attrs()).make_immortal();
  return internal::subscribe(Value::vector({"session/current-song"_kw}), watch, [](const Value& db) {
    const Value c = db_session_playback_channel(db, song_attr());
    return Value::map({{"current-song-url"_kw, c.get("asset-url"_kw)},
                       {"current-song-name"_kw, c.get("asset-name"_kw)},
                       {"current-song-asset-id"_kw, c.get("asset-id"_kw)},
                       {"current-song-artist"_kw, c.get("asset-artist"_kw)}});
  });
}

// Needs the outgoing song's id on top of the song channel's attributes, because the credits switch
// when a handoff starts or ends even if the session's song stays the same.
Ref<Cell> subscribe_to_song_credits() {
  static const Value watch = internal::watch_union(channel_watch({song_attr()}), heard_song_attrs())
                                 .conj("ui/outgoing-song-asset-id"_kw)
                                 .make_immortal();
  return internal::subscribe(Value::vector({"session/song-credits"_kw}), watch, db_song_credits);
}

// No heard-song attributes here: the overlay applies to the song channel alone.
Ref<Cell> subscribe_to_current_session_ambience() {
  static const Value watch = channel_watch({ambience_attr()}).make_immortal();
  return internal::subscribe(Value::vector({"session/current-ambience"_kw}), watch, [](const Value& db) {
    const Value c = db_session_playback_channel(db, ambience_attr());
    return Value::map(
        {{"current-ambience-asset-id"_kw, c.get("asset-id"_kw)}, {"current-ambience-url"_kw, c.get("asset-url"_kw)}});
  });
}

// A suffix changes only the key, for example to [:session/current-image :x]; the watch set and the
// value read are the same.
Ref<Cell> subscribe_to_current_session_image(const Value& suffix) {
  static const Value watch = channel_watch({image_attr()}).make_immortal();
  Value key = Value::vector({"session/current-image"_kw});
  if (!suffix.is_nil()) key = std::move(key).conj(suffix);
  return internal::subscribe(std::move(key), watch, [](const Value& db) {
    const Value c = db_session_playback_channel(db, image_attr());
    return Value::map({{"current-image-url"_kw, c.get("asset-url"_kw)},
                       {"current-image-name"_kw, c.get("asset-name"_kw)},
                       {"current-image-asset-id"_kw, c.get("asset-id"_kw)}});
  });
}

Ref<Cell> subscribe_to_session_playback_paused() {
  return internal::subscribe(Value::vector({"session/playback-paused"_kw}),
                             internal::with_watched(current_session_change_attrs(), {"session-playback/is-paused"_kw}),
                             [](const Value& db) { return Value(db_session_playback_paused(db)); });
}

// The two pending values are watched along with the stored flag, so the shown state turns as soon
// as a request is marked pending and again when it is cleared.
Ref<Cell> is_subscribe_to_effective_session_paused() {
  return internal::subscribe(Value::vector({"session/effective-paused?"_kw}),
                             internal::with_watched(current_session_change_attrs(),
                                                    {"ui/playback-pending?"_kw, "ui/playback-pending-paused?"_kw,
                                                     "session-playback/is-paused"_kw}),
                             [](const Value& db) { return Value(db_effective_session_paused(db)); });
}

Ref<Cell> subscribe_to_session_loading_action() {
  return internal::subscribe(Value::vector({"session/loading-action"_kw}),
                             Value::set({"ui/loading-action"_kw, "ui/moving"_kw}), db_session_loading_action);
}

}  // namespace zorva::app::state::queries
