// Pull patterns of the domain's entities that several reads share: context values, assets,
// users and a session's playback record. Built once on first use, immortal afterwards.
#pragma once

#include "core/value.h"

namespace zorva::data_structures::db::queries {

// [:db/id :context-value/id :context-value/type :context-value/value]
const Value& context_value_pull();
// [:db/id :asset/id :asset/type :asset/name :asset/artist :asset/url {:asset/moods <cv>}
//  {:asset/locations <cv>} :asset/time-of-day :asset/stream-friendly?], <cv> the pattern above
const Value& asset_pull();
// [:db/id :user/id :user/display-name :user/display-color-h :user/display-color-s
//  :user/display-color-v :user/visual-style :user/location-frames :user/location-style-override]
const Value& user_pull();
// [:db/id :session-playback/is-paused :session-playback/anchor-position-ms
//  :session-playback/anchor-started-at-ms and the three channel assets with [:asset/id]]
const Value& session_playback_pull();

}  // namespace zorva::data_structures::db::queries
