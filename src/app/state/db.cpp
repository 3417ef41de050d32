/*
 * Builds the constant values a new connection is configured and seeded with. The two default maps
 * go through their seed functions, which lay them over the entity's identity, and
 * default_conn_config joins both seeds with the two attribute lists into one config. Each constant
 * is a function-local static made immortal on first use, so later calls return a reference to the
 * same value.
 */
#include "app/state/db.h"

#include "app/data/data_structures/db/schemas.h"
#include "app/state/schemas.h"

namespace zorva::app::state::db {

namespace {

// The reference may lead back to the temporary passed in, so callers copy it into their static
// within the same full expression.
const Value& immortal(const Value& v) { return v.make_immortal(); }

// Only nil is dropped: false, 0.0, empty texts and empty vectors stay in the entity. A key of
// values wins over the same key of base, so values holding :db/id would replace the temporary id.
Value seed_entity(Value base, const Value& values) {
  for (const MapEntry& e : values.entries())
    if (!e.val.is_nil()) base = std::move(base).assoc(e.key, e.val);
  return base;
}

}  // namespace

const Value& ui_ref() {
  static const Value v = immortal(Value::vector({"ui/id"_kw, kUiEntityId}));
  return v;
}

const Value& ui_scene_ref() {
  static const Value v = immortal(Value::vector({"scene/id"_kw, kUiSceneId}));
  return v;
}

const Value& app_defaults() {
  // The speech language, microphone sensitivity and ASR provider repeat the fallbacks in
  // preferences.cpp ("en", -5.0, :auto). Change them together, or the seed and a load without
  // saved settings will disagree.
  static const Value v = immortal(Value::map({
      {"ui/authenticated?"_kw, false},
      {"ui/listening?"_kw, true},
      {"ui/listening-transitioning?"_kw, false},
      {"ui/cinematic-mode?"_kw, false},
      {"ui/visual-style"_kw, "fancy"_kw},
      {"ui/frame-outer-radius"_kw, 0.0},
      {"ui/frame-outer-inner-radius"_kw, 0.0},
      {"ui/frame-inner-radius"_kw, 0.0},
      {"ui/frame-inset"_kw, 7.0},
      {"ui/frame-gap"_kw, 7.0},
      {"ui/frame-outer-line?"_kw, true},
      {"ui/frame-glass-opacity"_kw, 18.0},
      {"ui/frame-slate?"_kw, false},
      {"ui/frame-fill"_kw, "glass"_kw},
      {"ui/playback-transitioning?"_kw, false},
      {"ui/audio-ready?"_kw, false},
      {"ui/microphone-input-level"_kw, 0.0},
      {"ui/speech-language"_kw, "en"},
      {"ui/microphone-sensitivity-db"_kw, -5.0},
      {"ui/context-tab"_kw, 0},
      {"ui/scene-builder-tab"_kw, "presets"_kw},
      {"ui/music-volume"_kw, 75.0},
      {"ui/ambience-volume"_kw, 50.0},
      {"ui/music-ghost-volume"_kw, 75.0},
      {"ui/ambience-ghost-volume"_kw, 50.0},
      {"ui/music-mute-state"_kw, "unmuted"_kw},
      {"ui/ambience-mute-state"_kw, "unmuted"_kw},
      {"ui/stream-friendly-mode?"_kw, false},
      {"ui/prompt-mood-changes?"_kw, false},
      {"ui/prompt-location-changes?"_kw, false},
      {"ui/prompt-scene-changes?"_kw, true},
      {"ui/asr-provider"_kw, "auto"_kw},
      {"ui/session-list-status"_kw, "idle"_kw},
      {"ui/session-stage"_kw, "chooser"_kw},
      {"ui/session-join-code-draft"_kw, ""},
      {"ui/session-host?"_kw, true},
      {"ui/web-access-granted?"_kw, false},
      {"ui/session-list"_kw, Value::vector()},
      {"ui/session-members"_kw, Value::vector()},
  }));
  return v;
}

const Value& ui_scene_defaults() {
  static const Value v = immortal(Value::map({
      {"scene/name"_kw, ""},
      {"scene/active?"_kw, true},
      {"scene/id"_kw, kUiSceneId},
      {"scene/moods"_kw, Value::vector()},
      {"scene/icon"_kw, ""},
      {"scene/description"_kw, ""},
      {"scene/triggers"_kw, Value::vector()},
      {"scene/locations"_kw, Value::vector()},
  }));
  return v;
}

Value init_values_to_seed_entity(const Value& values) {
  // The -1 here and the text kUiSceneTempid differ, so the two seed maps do not share a :db/id
  // when they stand in one transaction.
  return seed_entity(Value::map({{"db/id"_kw, -1}, {"ui/id"_kw, kUiEntityId}}), values);
}

Value init_ui_scene_seed_entity(const Value& values) {
  return seed_entity(Value::map({{"scene/id"_kw, kUiSceneId}, {"db/id"_kw, kUiSceneTempid}}), values);
}

const Value& default_conn_config() {
  static const Value v = [] {
    VectorBuilder schema;
    // The UI maps go in first: where both lists declare the same ident,
    // attribute_schema_to_store_schema keeps the later map, which is the domain's.
    for (const Value& m : schemas::ui_state_schema().items()) schema.conj(m);
    for (const Value& m : data_structures::db::schemas::schema().items()) schema.conj(m);
    Value config = Value::map({
        {"schema"_kw, std::move(schema).build()},
        {"seed-data"_kw,
         Value::vector({init_values_to_seed_entity(app_defaults()), init_ui_scene_seed_entity(ui_scene_defaults())})},
    });
    config.make_immortal();
    return config;
  }();
  return v;
}

}  // namespace zorva::app::state::db
