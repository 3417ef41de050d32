// The current session's playback: the playback state map, one map per channel (song, ambience,
// image), the paused flag as stored and as shown to this user, asset summaries, and the loading
// actions the screens show as in progress. The song this device last heard (the :ui/heard-song-*
// values) stands in for the session's song while its baseline equals the session's song id.
//
// The playback state map has 14 keys with a session (:session-playback/is-paused,
// :session-playback/anchor-position-ms, :session-playback/anchor-started-at-ms,
// :current-song-asset-id, :alignment-song-asset-id (never overlaid), :current-song-url,
// :current-song-name, :current-song-artist, :local-song?, :current-ambience-asset-id,
// :current-ambience-url, :current-image-asset-id, :current-image-url, :current-image-artist);
// without one it is default_session_playback_state(), 12 keys.
//
// Forms as in queries.h. Loop thread only.
#pragma once

#include "app/state/cell.h"
#include "core/value.h"

namespace zorva::app::state::queries {

// [:asset/id :asset/name :asset/artist :asset/url]
const Value& playback_asset_pull();
// Paused, both anchors 0, and nil for the nine asset fields; no :alignment-song-asset-id and no
// :local-song?.
const Value& default_session_playback_state();
// #{:create-hosted-session :join-session :rename-session :hide-session :delete-session
//   :set-session-open :approve-join-request :reject-join-request}
const Value& session_loading_actions();
// #{:play :pause :seek-next :seek-previous :member-ready-for-next :set-context
//   :set-stream-friendly-filter :accept-pending-context-changes}
const Value& playback_transition_loading_actions();

Value db_session_playback_state(const Value& db);
// The default map without a connection.
Value get_session_playback_state();
// {:asset-id :asset-url :asset-artist :asset-name} of the heard song when the song id is not nil,
// a song was heard and its baseline equals the song id; else nil.
Value heard_song_overlay(const Value& db, const Value& song_id);
// {:asset-id :asset-url :asset-artist :asset-name} of the asset on the channel
// (:session-playback/current-song-asset, /current-ambience-asset or /current-image-asset); the
// song channel is the heard-song overlay whole when one applies.
Value db_session_playback_channel(const Value& db, const Value& channel_attr);
// {:current-song-name :current-song-artist}: the song the music sounds, named by the credits and
// the media metadata. While the music channel hands off to another song the song it leaves
// (:ui/outgoing-song-asset-id) sounds on; else the session's song channel's asset. Not what the
// syncs play: those follow db_session_playback_state.
Value db_song_credits(const Value& db);
// {:name :asset-id :artist :url} of the asset (nil fields when it is not found); nil without a
// connection.
Value asset_summary(const Value& asset_id);
// The session's paused flag; true without a session or when the flag is absent.
bool db_session_playback_paused(const Value& db);
// The paused state to show this user: the pending request's paused state while one is on its
// way, else the playback state map's. Raises without a connection.
bool is_effective_session_paused();
bool db_effective_session_paused(const Value& db);
// A session move in flight, else a loading action of session_loading_actions(), else nil.
Value db_session_loading_action(const Value& db);
bool is_playback_transition_loading_action(const Value& action);

Ref<Cell> subscribe_to_session_playback_state();    // [:session/playback-state]
Ref<Cell> subscribe_to_current_session_song();      // [:session/current-song]
Ref<Cell> subscribe_to_current_session_ambience();  // [:session/current-ambience]
Ref<Cell> subscribe_to_song_credits();              // [:session/song-credits]
// [:session/current-image] or [:session/current-image suffix]
Ref<Cell> subscribe_to_current_session_image(const Value& suffix = Value());
Ref<Cell> subscribe_to_session_playback_paused();      // [:session/playback-paused]
Ref<Cell> is_subscribe_to_effective_session_paused();  // [:session/effective-paused?]
// [:session/loading-action], watching :ui/loading-action and :ui/moving only.
Ref<Cell> subscribe_to_session_loading_action();

}  // namespace zorva::app::state::queries
