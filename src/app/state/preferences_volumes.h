// An account's channel volumes in the preferences: the live and ghost volume and the muted flag
// of :music and :ambience, under "zorva.volume.<user id>.<channel>.<field>". Loop thread only;
// the rules of preferences.h hold.
#pragma once

#include <string>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::state::preferences {

// "zorva.volume." + user id + "." + channel name + "." + field ("live", "ghost" or "muted").
std::string volume_key(const Value& user_id, std::string_view channel_name, std::string_view field);

// {:music-volume 75.0 :music-ghost-volume 75.0 :music-muted? false
//  :ambience-volume 50.0 :ambience-ghost-volume 50.0 :ambience-muted? false}
const Value& volume_defaults();

inline constexpr double kMinVolume = 0.0;
inline constexpr double kMaxVolume = 100.0;
// A finite number from kMinVolume to kMaxVolume.
bool is_volume_level(double v);

// Writes the entries present in `settings` (any subset of a volume settings map), in this order:
// music live, ambience live, music ghost, ambience ghost (each when present and not nil, as a
// double), music muted, ambience muted (each when the key is present; true exactly when the
// entry is true). A volume that is not a level is not written (the stored one stays), with a log
// line. Nothing for an empty user id.
async::Task<void> save_volume_state(Value user_id, Value settings);

// A full volume settings map: each missing volume from volume_defaults(), a muted flag true only
// when true is stored; volumes as stored (not clamped), except that a stored volume that is not a
// level (not finite, or out of range) reads as its default, with a log line. The defaults for an
// empty user id, without reading.
async::Task<Value> load_volume_state(Value user_id);

}  // namespace zorva::app::state::preferences
