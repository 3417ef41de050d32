/*
 * Keeps the song this device plays ahead of its session in two places, a baseline cell and
 * attributes of the UI entity, and passes song details on to the platform. remember_heard_song()
 * fills both places; realign_heard_song() later empties them when the session names another song,
 * or shift_heard_song_baseline() moves the baseline along to it. song_fields() reads an asset's
 * fields from the store, which it first fills from the backend when the URL is lacking. Metadata
 * goes from the watched cells through publish_media_metadata() to the function in the slot.
 */
#include "app/audio/playback_heard_song.h"

#include <utility>

#include "app/api/client.h"
#include "app/audio/playback_coordinator_internal.h"
#include "app/audio/playback_state.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_session.h"
#include "app/sync/catalog_tx.h"
#include "audio/background_service.h"
#include "core/best_effort.h"
#include "core/edn.h"
#include "core/log.h"

namespace zorva::app::audio::playback {
namespace {

// A value stored as text; nil stays nil.
Value as_text(const Value& v) { return v.is_nil() ? Value() : Value(to_text(v)); }

// Empty text counts the same as nil, so an asset whose URL is "" is fetched like one that has
// none.
bool non_empty(const Value& v) { return !v.is_nil() && !to_text(v).empty(); }

// nullopt for nil; throws for anything but text.
std::optional<std::string> optional_text(const Value& v) {
  if (v.is_nil()) return std::nullopt;
  // Numbers and keywords are refused here, not converted as as_text() would do.
  if (!v.is_string()) throw Error("Media metadata must be text", Value::map({{"value"_kw, v}}));
  return std::string(v.as_string());
}

// Song and image are taken by value because the coroutine can outlive the references its caller
// was given.
async::Task<bool> publish_task(Value song, Value image) {
  try {
    // The three conversions stay inside the try, so a value that is not text ends as false, like a
    // failed hand-over.
    const async::Future<bool> published = media_metadata_slot().get()(optional_text(song.get("current-song-name"_kw)),
                                                                      optional_text(song.get("current-song-artist"_kw)),
                                                                      optional_text(image.get("current-image-url"_kw)));
    const bool accepted = co_await published;
    co_return accepted;
  } catch (...) {
    best_effort::gave_up("the media metadata", "playback goes on without it", std::current_exception());
  }
  co_return false;
}

}  // namespace

void transact_ui(Value entity) {
  state::connection::app_transact(Value::vector({std::move(entity).assoc("db/id"_kw, state::db::ui_ref())}));
}

const Value& heard_song_attrs() {
  static const Value attrs =
      Value::vector({"ui/heard-song-asset-id"_kw, "ui/heard-song-url"_kw, "ui/heard-song-name"_kw,
                     "ui/heard-song-artist"_kw, "ui/heard-song-baseline-id"_kw});
  return attrs;
}

void remember_heard_song(const Value& song) {
  // The cell keeps the id unconverted because realign_heard_song() compares it with the session's
  // own id; the store gets it as text.
  cells().heard_song_baseline = song.get("baseline-id"_kw);
  Value entity = Value::map({{"ui/heard-song-asset-id"_kw, as_text(song.get("asset-id"_kw))},
                             {"ui/heard-song-baseline-id"_kw, as_text(song.get("baseline-id"_kw))}});
  for (const auto& [key, attr] :
       {std::pair{"url"_kw, "ui/heard-song-url"_kw}, std::pair{"name"_kw, "ui/heard-song-name"_kw},
        std::pair{"artist"_kw, "ui/heard-song-artist"_kw}}) {
    const Value v = song.get(key);
    // An empty field is left out of the map, not sent as nil, which would retract the attribute.
    if (non_empty(v)) entity = std::move(entity).assoc(attr, as_text(v));
  }
  transact_ui(std::move(entity));
}

async::Task<Value> song_fields(Value asset_id) {
  const Value summary = state::queries::asset_summary(asset_id);
  if (summary.is_nil() || non_empty(summary.get("url"_kw))) co_return summary;
  try {
    Value ids = Value::vector({asset_id});
    const async::Future<Value> fetched = api::client::fetch_assets_by_ids(std::move(ids)).future();
    const Value reply = co_await fetched;
    if (reply.get("success"_kw).truthy()) {
      const async::Future<bool> applied = sync::reconcile::apply_current_assets_async(reply).future();
      // The store has to take in the reply before the summary is read again below, since the reply
      // itself is not returned.
      co_await applied;
    }
  } catch (...) {
    best_effort::gave_up("the heard song's asset", "without its URL the caller gives the song up",
                         std::current_exception());
  }
  co_return state::queries::asset_summary(asset_id);
}

Value realign_heard_song(const Value& alignment_song_id) {
  const Value& baseline = cells().heard_song_baseline;
  // With baseline 7, an alignment id of 7 changes nothing and 8 drops the song. A nil id differs
  // from 7 too, so it also drops it.
  if (baseline.is_nil() || baseline == alignment_song_id) return Value();
  clear_heard_song();
  return Value(true);
}

Value shift_heard_song_baseline(const Value& alignment_song_id) {
  // A nil id is turned down here, unlike in realign_heard_song(): a nil baseline would mean that
  // no heard song is set.
  if (cells().heard_song_baseline.is_nil() || alignment_song_id.is_nil()) return Value();
  cells().heard_song_baseline = alignment_song_id;
  transact_ui(Value::map({{"ui/heard-song-baseline-id"_kw, as_text(alignment_song_id)}}));
  return Value(true);
}

void clear_heard_song() {
  cells().heard_song_baseline = Value();
  Value retractions = Value::vector({});
  // The retractions are gathered into one transaction, so the heard song leaves the store as a
  // whole.
  for (const Value& attr : heard_song_attrs().items()) {
    retractions = std::move(retractions).conj(Value::vector({"db/retract"_kw, state::db::ui_ref(), attr}));
  }
  state::connection::app_transact(retractions);
}

Slot<MediaMetadata>& media_metadata_slot() {
  static Slot<MediaMetadata> slot(
      [](std::optional<std::string> title, std::optional<std::string> artist, std::optional<std::string> art) {
        return zorva::audio::setZorvaMediaMetadata(std::move(title), std::move(artist), std::move(art));
      });
  return slot;
}

async::Future<bool> publish_media_metadata(const Value& song, const Value& image) {
  return publish_task(song, image).future();
}

async::Future<bool> attach_media_metadata_watch(const Ref<state::Cell>& song, const Ref<state::Cell>& image) {
  const Value key = "app.audio.playback/media-metadata"_kw;
  // The watches point at the cells without owning them (each cell owns its watches): the caller
  // keeps both cells while the watches may fire.
  state::Cell* const song_cell = song.get();
  state::Cell* const image_cell = image.get();
  const auto publish_on_change = [song_cell, image_cell](const Value&, const Value& old_value, const Value& new_value) {
    // Both cells are read instead of new_value because one callback serves the song and the image.
    // The future can be dropped, as the task logs its own errors.
    if (old_value != new_value) (void)publish_media_metadata(song_cell->value(), image_cell->value());
  };
  song->add_watch(key, publish_on_change);
  image->add_watch(key, publish_on_change);
  // The watches react to changes only, so the values already in the cells are published here.
  return publish_media_metadata(song->value(), image->value());
}

void playback_log(std::string_view event, const Value& data) {
  // Without a database there is no session to ask for, and the line carries a nil session id
  // unless the data brings one.
  const Value db = state::connection::db();
  const Value session_id = db.is_nil() ? Value() : state::queries::db_current_session_id(db);
  log::line(event, merge(Value::map({{"session-id"_kw, session_id}}), data));
}

}  // namespace zorva::app::audio::playback
