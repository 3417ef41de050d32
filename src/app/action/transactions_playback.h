// The user's playback presses (play, pause, toggle, next or previous song, next image) as session
// intents, coordinated with the local playback layer: a pause fades the channels out first and
// sends the position where the music stopped; play and pause open a playback transition and set
// the pending flags so that the control shows what was asked while the request runs; the seeks
// run inside a track change. Every bracket, pending flag and loading action opened here is closed
// on every path, errors included. Loop thread only.
#pragma once

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::state::transactions {

async::Task<Value> play_session();
async::Task<Value> pause_session();
// Play while the shown state is paused (the pending request's, while one runs), else pause.
async::Task<Value> toggle_session_playback();
async::Task<Value> seek_next_song();
async::Task<Value> seek_previous_song();
async::Task<Value> cycle_next_image();
// The session's current song, else the song loaded on this device, else nil.
Value device_song_asset_id();

}  // namespace zorva::app::state::transactions
