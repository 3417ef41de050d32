// The heard song: the next song a song-end reply named, played on this device at once. It is kept
// on the UI entity with its baseline, the session song it follows; while the session still names
// the baseline, the playback reads show and play the heard song in its place. Also the song's
// title, artist and artwork handed to the background-audio owner, and the playback log.
// Loop thread only.
//
// Invariants:
// (1) The baseline cell (Cells::heard_song_baseline) is written before the store, so a sync that
//     the store write's watches start already sees the new baseline.
// (2) publish_media_metadata() never fails: every error is the answer false.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/cell.h"
#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::audio::playback {

// [:ui/heard-song-asset-id :ui/heard-song-url :ui/heard-song-name :ui/heard-song-artist
//  :ui/heard-song-baseline-id]
const Value& heard_song_attrs();

// Stores {:baseline-id :asset-id :url :name :artist}: the asset and baseline ids always, the
// others only when non-empty (others keep their earlier values).
void remember_heard_song(const Value& song);
// {:name :asset-id :artist :url} of the asset, fetched from the backend first when the store has
// no URL for it; still without URL when the fetch fails. Nil without a database.
async::Task<Value> song_fields(Value asset_id);
// Drops the heard song when its baseline is set and differs from `alignment_song_id`: true then,
// else nil.
Value realign_heard_song(const Value& alignment_song_id);
// Moves the baseline to `alignment_song_id` when a heard song is set and the id is not nil: true
// then, else nil.
Value shift_heard_song_baseline(const Value& alignment_song_id);
void clear_heard_song();

// Hands title, artist and artwork address on. Default: setZorvaMediaMetadata.
using MediaMetadata = std::function<async::Future<bool>(
    std::optional<std::string> title, std::optional<std::string> artist, std::optional<std::string> art_uri)>;
Slot<MediaMetadata>& media_metadata_slot();

// Publishes the song's :current-song-name and :current-song-artist and the image's
// :current-image-url; false when one of them is neither text nor nil, or on any error.
async::Future<bool> publish_media_metadata(const Value& song, const Value& image);
// Watches both subscriptions (key :app.audio.playback/media-metadata), publishing both current
// values on every change; publishes once now and returns that. REQUIRES: the caller keeps both
// cells while the watches may fire; the watches do not own them.
async::Future<bool> attach_media_metadata_watch(const Ref<state::Cell>& song, const Ref<state::Cell>& image);

// Writes `event`, a blank and {:session-id <current session id or nil>} merged with `data` (its
// keys win) on standard output; URLs lose their query strings.
void playback_log(std::string_view event, const Value& data);

}  // namespace zorva::app::audio::playback
