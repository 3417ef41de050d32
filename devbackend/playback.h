// The session's playback as the hosted service keeps it, over a session's wire map: which song,
// ambience and image play, taken from asset lists that the session's context picks, and the
// anchor (paused or not, the position and when playing from it started).
//
// Each kind (:song, :ambience, :image) has an asset list on the session,
//   :session-playback/<kind>-asset-list {:asset-list/id :asset-list/type :asset-list/playlist-key
//                                        :asset-list/current-index}
// whose playlist key names where its items come from: a context value id ("mood/calm" for songs,
// "location/forest" for ambiences and images), or, in sessions kept from before a scene brought
// its mood and location into the context, a scene ("scene:<scene id>", the songs of all its moods
// or the items of all its locations). The items are the catalog's, in catalog order; the current
// asset of a kind is the item at the list's index. What plays is always of the session's mood and
// location, so that what the session says it is in is what its members hear and see.
//
// Pure functions of the wire map: the session server applies them inside one change, so every
// member's client follows through the session sync.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value.h"
#include "devbackend/catalog.h"

namespace zorva::devbackend::playback {

// The items of a playlist key for a kind; empty for an unknown key or a context without items.
std::vector<std::string> playlist(const CatalogServer& catalog, const Value& kind, std::string_view key);

// A new session's playback: every kind's list from the session's context, playing from the start.
Value start(Value wire, const CatalogServer& catalog, std::int64_t now_ms);

// After a context change from `before` to `wire`: a kind whose context changed takes its list
// from the new context (the mood for songs, the location for ambiences and images; a changed
// scene counts as a change of both). The current asset stays when the new list holds it;
// otherwise the list starts at its first item, and a new song plays from its beginning. A context
// without items leaves that kind as it was.
Value follow_context(Value wire, const Value& before, const CatalogServer& catalog, std::int64_t now_ms);

// Moves a kind's list by `step` (wrapping around) and makes that item current; a new song plays
// from its beginning. A kind without a list or items stays.
Value advance(Value wire, const Value& kind, int step, const CatalogServer& catalog, std::int64_t now_ms);

// Pauses or resumes at `position_ms`, anchored at now.
Value set_paused(Value wire, bool paused, std::int64_t position_ms, std::int64_t now_ms);

// The current asset id of a kind; "" when none.
std::string current(const Value& wire, const Value& kind);

}  // namespace zorva::devbackend::playback
