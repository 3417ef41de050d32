/*
 * Hands out pull patterns as shared constants: three are parsed from EDN text, while the asset
 * pattern is assembled in code because it embeds the context value pattern twice. Each accessor
 * keeps its value in a function-local static, so the first call pays for the parsing and later
 * calls return a reference to the same value.
 */
#include "app/data/data_structures/db/queries_entities.h"

#include "core/edn.h"

namespace zorva::data_structures::db::queries {

namespace {
Value pattern(std::string_view text) { return edn::read(text).make_immortal(); }
}  // namespace

const Value& context_value_pull() {
  static const Value p = pattern("[:db/id :context-value/id :context-value/type :context-value/value]");
  return p;
}

const Value& asset_pull() {
  static const Value p = [] {
    VectorBuilder b;
    for (const char* attr : {"db/id", "asset/id", "asset/type", "asset/name", "asset/artist", "asset/url"})
      b.conj(Value::keyword(attr));
    // A one-entry map inside a pattern is a join: the attribute is followed and the nested pattern
    // is applied to what it refers to.
    b.conj(Value::map({{"asset/moods"_kw, context_value_pull()}}));
    b.conj(Value::map({{"asset/locations"_kw, context_value_pull()}}));
    b.conj("asset/time-of-day"_kw);
    b.conj("asset/stream-friendly?"_kw);
    return std::move(b).build().make_immortal();
  }();
  return p;
}

const Value& user_pull() {
  static const Value p = pattern(
      "[:db/id :user/id :user/display-name :user/display-color-h :user/display-color-s :user/display-color-v"
      " :user/visual-style :user/location-frames :user/location-style-override]");
  return p;
}

const Value& session_playback_pull() {
  static const Value p = pattern(
      "[:db/id :session-playback/is-paused :session-playback/anchor-position-ms"
      " :session-playback/anchor-started-at-ms {:session-playback/current-song-asset [:asset/id]}"
      " {:session-playback/current-ambience-asset [:asset/id]} {:session-playback/current-image-asset [:asset/id]}]");
  return p;
}

}  // namespace zorva::data_structures::db::queries
