/*
 * Saves and loads an account's channel volumes through two small tables that pair an entry of the
 * settings map with the parts of its storage key. Both directions walk the same tables and apply
 * the same range check to volumes. Saving skips an unfit number, while loading starts from the
 * full default map and replaces entries, so a skipped one keeps its default.
 */
#include "app/state/preferences_volumes.h"

#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "app/state/preferences.h"
#include "app/state/preferences_internal.h"
#include "core/error.h"
#include "core/log.h"

namespace zorva::app::state::preferences {

namespace {

// The row "music-volume", "music", "live" links :music-volume to the key "zorva.volume.<user
// id>.music.live". A new volume row needs an entry in volume_defaults() too, or it is absent from
// the loaded map while nothing is stored.
struct VolumeEntry {
  std::string_view settings_key;  // the key of the volume settings map
  std::string_view channel;
  std::string_view field;
};

// In the order the entries are written.
constexpr std::array<VolumeEntry, 4> kVolumes = {{{"music-volume", "music", "live"},
                                                  {"ambience-volume", "ambience", "live"},
                                                  {"music-ghost-volume", "music", "ghost"},
                                                  {"ambience-ghost-volume", "ambience", "ghost"}}};
constexpr std::array<VolumeEntry, 2> kMuted = {
    {{"music-muted?", "music", "muted"}, {"ambience-muted?", "ambience", "muted"}}};

// The store refuses what is not a number, so such a value would stop the restore, and with it the
// sign-in, on every start.
void skipped(std::string_view what, const std::string& key, double v) {
  log::line(std::string(what), Value::map({{"key"_kw, key}, {"value"_kw, v}}));
}

}  // namespace

// Both ends count: 0 and 100 are levels, while 100.5, NaN and the infinities are not.
bool is_volume_level(double v) { return std::isfinite(v) && v >= kMinVolume && v <= kMaxVolume; }

std::string volume_key(const Value& user_id, std::string_view channel_name, std::string_view field) {
  return "zorva.volume." + user_id_text(user_id) + "." + std::string(channel_name) + "." + std::string(field);
}

const Value& volume_defaults() {
  static const Value v = Value::map({{kw("music-volume"), 75.0},
                                     {kw("music-ghost-volume"), 75.0},
                                     {kw("music-muted?"), false},
                                     {kw("ambience-volume"), 50.0},
                                     {kw("ambience-ghost-volume"), 50.0},
                                     {kw("ambience-muted?"), false}})
                             .make_immortal();
  return v;
}

async::Task<void> save_volume_state(Value user_id, Value settings) {
  if (user_id_text(user_id).empty()) co_return;
  std::shared_ptr<platform::Preferences> store = co_await instance();
  for (const VolumeEntry& e : kVolumes) {
    const Value v = settings.get(kw(e.settings_key));
    if (v.is_nil()) continue;
    // Thrown in the middle of the loop, so rows before this one are already written: a text as
    // :ambience-volume fails the save after the music volume was stored.
    if (!v.is_number()) throw_type_error("number", v);
    const std::string key = volume_key(user_id, e.channel, e.field);
    if (!is_volume_level(v.as_number())) {
      skipped("[PREFERENCES] a volume that is not a level from 0 to 100 is not saved", key, v.as_number());
      continue;
    }
    store->set_double(key, v.as_number());
  }
  for (const VolumeEntry& e : kMuted) {
    // Tests for presence and not for nil, unlike the volumes above: a flag that is present but nil
    // is stored as false.
    if (!settings.contains(kw(e.settings_key))) continue;
    store->set_bool(volume_key(user_id, e.channel, e.field), settings.get(kw(e.settings_key)) == Value(true));
  }
}

async::Task<Value> load_volume_state(Value user_id) {
  if (user_id_text(user_id).empty()) co_return volume_defaults();
  std::shared_ptr<platform::Preferences> store = co_await instance();
  Value out = volume_defaults();
  for (const VolumeEntry& e : kVolumes) {
    const std::string key = volume_key(user_id, e.channel, e.field);
    const std::optional<double> v = store->get_double(key);
    if (!v) continue;
    if (!is_volume_level(*v)) {
      skipped("[PREFERENCES] a stored volume that is not a level from 0 to 100 reads as its default", key, *v);
      continue;
    }
    out = std::move(out).assoc(kw(e.settings_key), *v);
  }
  // A missing flag is written as false over the default, so a default of true in volume_defaults()
  // would show only for an empty user id.
  for (const VolumeEntry& e : kMuted)
    out = std::move(out).assoc(kw(e.settings_key), store->get_bool(volume_key(user_id, e.channel, e.field)) == true);
  co_return out;
}

}  // namespace zorva::app::state::preferences
