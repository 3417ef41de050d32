#include "app/state/preferences_volumes.h"

#include <array>
#include <optional>
#include <utility>

#include "app/state/preferences.h"
#include "app/state/preferences_internal.h"
#include "core/error.h"

namespace zorva::app::state::preferences {

namespace {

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

}  // namespace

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
    if (!v.is_number()) throw_type_error("number", v);
    store->set_double(volume_key(user_id, e.channel, e.field), v.as_number());
  }
  for (const VolumeEntry& e : kMuted) {
    if (!settings.contains(kw(e.settings_key))) continue;
    store->set_bool(volume_key(user_id, e.channel, e.field), settings.get(kw(e.settings_key)) == Value(true));
  }
}

async::Task<Value> load_volume_state(Value user_id) {
  if (user_id_text(user_id).empty()) co_return volume_defaults();
  std::shared_ptr<platform::Preferences> store = co_await instance();
  Value out = volume_defaults();
  for (const VolumeEntry& e : kVolumes) {
    std::optional<double> v = store->get_double(volume_key(user_id, e.channel, e.field));
    if (v) out = std::move(out).assoc(kw(e.settings_key), *v);
  }
  for (const VolumeEntry& e : kMuted)
    out = std::move(out).assoc(kw(e.settings_key), store->get_bool(volume_key(user_id, e.channel, e.field)) == true);
  co_return out;
}

}  // namespace zorva::app::state::preferences
