/*
 * Answers catalog requests for development from one EDN source and keeps each account's own scenes
 * beside the presets. The source is loaded and checked on first use, then shared by the helpers
 * and by CatalogServer, which builds its answers from it on each call. Own scenes live in
 * user_scenes_, while places_ holds their order and touched_ the rows that changed; a method that
 * changes scenes must keep the three in step. scene_changes turns the touched scenes into rows,
 * and restore_scenes reads rows of that shape back, dropping what was held before. Asset URLs are
 * built in asset_catalog and taken apart again in file, so the two must agree on prefix, id and
 * extension.
 */
#include "devbackend/catalog.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/data/data_structures/assets.h"
#include "app/data/validation_framework/generic_validations.h"
#include "core/edn.h"
#include "core/error.h"

namespace zorva::devbackend {

namespace {

// The catalog source, read once: its context values, assets and scenes in their EDN form.
struct Source {
  Value version;
  Value moods;
  Value locations;
  Value assets;  // songs, then ambiences, then images, each with :type added
  Value scenes;
};

// Reads the whole file at once. A path that cannot be opened, the empty one included, throws with
// the path in the message.
std::string slurp(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) throw Error("The development catalog source " + path + " cannot be read.");
  return f.readAll().toStdString();
}

// Joins a type and a slug with a slash, so "mood" and "calm" give "mood/calm". assets_of cuts ids
// at that slash to get the slug back.
std::string context_id(std::string_view type, const Value& slug) { return std::string(type) + "/" + to_text(slug); }

// Every slug a list names must be one of `known` (the ids of one context type).
void check_refs(const Value& item, const char* key, std::string_view type, const Value& known) {
  // Stops at the first unknown slug, and the error names both the item and the id it could not
  // find.
  for (const Value& slug : item.get(Value::keyword(key)).items())
    if (!known.contains(Value(context_id(type, slug))))
      throw Error("The development catalog's " + to_text(item.get("id"_kw)) + " names the unknown " +
                  context_id(type, slug) + ".");
}

// Gathers the mood and location ids first, because the assets and scenes after them are checked
// against those ids. One bad reference throws, so a Source that is returned has no dangling mood
// or location.
Source load(const std::string& path) {
  const Value data = edn::read(slurp(path));
  Source s;
  s.version = data.get("catalog-version"_kw);
  s.moods = data.get("moods"_kw);
  s.locations = data.get("locations"_kw);
  SetBuilder moods, locations;
  for (const Value& m : s.moods.items()) moods.conj(Value(context_id("mood", m.get("slug"_kw))));
  for (const Value& l : s.locations.items()) locations.conj(Value(context_id("location", l.get("slug"_kw))));
  const Value mood_ids = std::move(moods).build(), location_ids = std::move(locations).build();
  VectorBuilder assets;
  // Pairs each list's key with the type its items get. The order here fixes the order of assets,
  // which asset_catalog and assets_of both follow.
  for (const auto& [key, type] :
       {std::pair{"songs", "song"}, std::pair{"ambiences", "ambience"}, std::pair{"images", "image"}})
    for (const Value& a : data.get(Value::keyword(key)).items()) {
      check_refs(a, "moods", "mood", mood_ids);
      check_refs(a, "locations", "location", location_ids);
      assets.conj(a.assoc("type"_kw, Value::keyword(type)));
    }
  s.assets = std::move(assets).build();
  s.scenes = data.get("scenes"_kw);
  for (const Value& sc : s.scenes.items()) {
    check_refs(sc, "moods", "mood", mood_ids);
    check_refs(sc, "locations", "location", location_ids);
  }
  return s;
}

const Source& source() {
  // A local static is filled on the first call. If load throws, it stays unset and the next call
  // reads the file again; once it has loaded, later edits to the file are not seen until a
  // restart.
  static const Source s = load(default_catalog_source());
  return s;
}

// Everything but an image counts as FLAC. The URLs of asset_catalog and the check in file both use
// this, so a new asset type with another format must be added here and to the content type in
// file.
const char* extension_of(const Value& type) { return type == "image"_kw ? ".png" : ".flac"; }

// The result points into the static Source and so outlives the call. It is null for an unknown id,
// and the first match wins if an id occurs twice.
const Value* find_asset(std::string_view id) {
  for (const Value& a : source().assets.items())
    if (a.get("id"_kw) == Value(id)) return &a;
  return nullptr;
}

// Wraps each id in a map, the form scenes and assets carry in the catalog; context_ids gives the
// same ids as plain texts for scene_context.
Value context_refs(const char* type, const Value& slugs) {
  VectorBuilder out;
  for (const Value& slug : slugs.items()) out.conj(Value::map({{"context-value/id"_kw, context_id(type, slug)}}));
  return std::move(out).build();
}

Value context_ids(const char* type, const Value& slugs) {
  VectorBuilder out;
  for (const Value& slug : slugs.items()) out.conj(Value(context_id(type, slug)));
  return std::move(out).build();
}

Value preset_owner() { return Value::map({{"user/id"_kw, "zorva"}, {"user/display-name"_kw, "Zorva"}}); }

bool lists(const Value& items, const Value& x) {
  for (const Value& i : items.items())
    if (i == x) return true;
  return false;
}

// Collects the ids of the assets of one type whose `list` names the context's slug, in source
// order. The part before the slash is dropped without a look, so the caller must pair the right
// kind of id with the right list.
std::vector<std::string> assets_of(const Value& type, const char* list, std::string_view context) {
  std::vector<std::string> out;
  const std::size_t slash = context.find('/');
  // An id without a slash has no slug to look for and matches nothing.
  if (slash == std::string_view::npos) return out;
  const Value slug(context.substr(slash + 1));
  for (const Value& a : source().assets.items())
    if (a.get("type"_kw) == type && lists(a.get(Value::keyword(list)), slug)) out.push_back(to_text(a.get("id"_kw)));
  return out;
}

// The one shape of a failed answer: :success false and an :error with a keyword code to branch on
// and a message to show.
Value refused(const char* code, std::string message) {
  return Value::map(
      {{"success"_kw, false},
       {"error"_kw, Value::map({{"code"_kw, Value::keyword(code)}, {"message"_kw, std::move(message)}})}});
}

// Defined by exclusion, so nil, texts, numbers, keywords and booleans all count as scalars.
bool is_scalar(const Value& v) { return !v.is_map() && !v.is_sequential() && !v.is_set() && !v.is_object(); }

// A value a trigger map holds: a scalar, or a context value as a map or a lookup reference of scalars.
bool is_trigger_value(const Value& v) {
  if (is_scalar(v)) return true;
  if (v.is_map()) {
    // Only one level deep: a map inside the map is refused, while an empty map passes.
    for (const MapEntry& e : v.entries())
      if (!is_scalar(e.key) || !is_scalar(e.val)) return false;
    return true;
  }
  // A lookup reference must be a vector; a list is refused. [:context-value/id "mood/calm"] passes
  // and [["calm"]] does not.
  if (!v.is_vector()) return false;
  for (const Value& x : v.items())
    if (!is_scalar(x)) return false;
  return true;
}

// An empty list passes, and one item that is not a text fails the whole list.
bool is_text_list(const Value& v) {
  if (!v.is_vector() && !v.is_list()) return false;
  for (const Value& x : v.items())
    if (!x.is_string()) return false;
  return true;
}

// A scene definition of the scene intents ({:name :moods ["Casual"] ...}) as a scene map.
Value scene_of_definition(const std::string& scene_id, const Account& account, const Value& definition) {
  // Turns labels into references through context_value_id. Empty labels and those that are not
  // texts are skipped, and the ids are not looked up in the source, so a label the catalog does
  // not know gets a reference too.
  auto refs = [&](const Value& kind, const Value& labels) {
    VectorBuilder out;
    for (const Value& label : labels.items())
      if (label.is_string() && !label.as_string().empty())
        out.conj(Value::map({{"context-value/id"_kw, data_structures::assets::context_value_id(kind, label)}}));
    return std::move(out).build();
  };
  // A missing field, or one of another kind, becomes an empty text, so the scene has its name,
  // description and icon keys in every case.
  auto text = [&](const char* key) {
    const Value v = definition.get(Value::keyword(key));
    return v.is_string() ? v : Value("");
  };
  MapBuilder m;
  m.assoc("scene/id"_kw, scene_id);
  m.assoc("scene/name"_kw, text("name"));
  m.assoc("scene/description"_kw, text("description"));
  m.assoc("scene/icon"_kw, text("icon"));
  // Only an explicit false switches a scene off; a missing or nil flag leaves it active.
  m.assoc("scene/active?"_kw, definition.get("active?"_kw) != Value(false));
  m.assoc("scene/creator"_kw, Value::map({{"user/id"_kw, account.user_id}}));
  m.assoc("scene/moods"_kw, refs("mood"_kw, definition.get("moods"_kw)));
  m.assoc("scene/locations"_kw, refs("location"_kw, definition.get("locations"_kw)));
  // Missing or empty triggers leave the key out altogether instead of storing an empty list.
  if (const Value triggers = definition.get("triggers"_kw); triggers.is_sequential() && !triggers.empty())
    m.assoc("scene/triggers"_kw, triggers);
  if (const Value target = definition.get("override-target-scene-id"_kw); target.is_string())
    m.assoc("scene/override-target"_kw, Value::map({{"scene/id"_kw, target}}));
  return std::move(m).build();
}

}  // namespace

// The directory is fixed when the program is built. Without the macro it is empty, and file then
// looks for "/" plus the file's name.
std::string default_media_dir() {
#ifdef ZORVA_DEVBACKEND_MEDIA_DIR
  return ZORVA_DEVBACKEND_MEDIA_DIR;
#else
  return {};
#endif
}

// Also fixed at build time. Without the macro the path is empty, and the first use of source()
// throws because slurp cannot open it.
std::string default_catalog_source() {
#ifdef ZORVA_DEVBACKEND_CATALOG_SOURCE
  return ZORVA_DEVBACKEND_CATALOG_SOURCE;
#else
  return {};
#endif
}

Value CatalogServer::context_values() const {
  VectorBuilder out;
  for (const auto& [type, list] : {std::pair{"mood", &source().moods}, std::pair{"location", &source().locations}})
    for (const Value& c : list->items())
      out.conj(Value::map({{"context-value/id"_kw, context_id(type, c.get("slug"_kw))},
                           {"context-value/type"_kw, Value::keyword(type)},
                           {"context-value/value"_kw, c.get("label"_kw)}}));
  return std::move(out).build();
}

// Puts moods, locations and preset scenes in one list of the same shape. Missing synonyms become
// an empty vector, so a reader can loop over them without a nil check. Scenes bring their own id,
// while moods and locations get theirs from type and slug.
Value CatalogServer::names() const {
  VectorBuilder out;
  for (const auto& [type, list] : {std::pair{"mood", &source().moods}, std::pair{"location", &source().locations}})
    for (const Value& c : list->items())
      out.conj(Value::map({{"id"_kw, context_id(type, c.get("slug"_kw))},
                           {"type"_kw, Value::keyword(type)},
                           {"label"_kw, c.get("label"_kw)},
                           {"synonyms"_kw, c.get("synonyms"_kw).is_nil() ? Value::vector() : c.get("synonyms"_kw)}}));
  for (const Value& s : source().scenes.items())
    out.conj(Value::map({{"id"_kw, s.get("id"_kw)},
                         {"type"_kw, "scene"_kw},
                         {"label"_kw, s.get("name"_kw)},
                         {"synonyms"_kw, s.get("synonyms"_kw).is_nil() ? Value::vector() : s.get("synonyms"_kw)}}));
  return std::move(out).build();
}

Value CatalogServer::asset_catalog() const {
  VectorBuilder out;
  for (const Value& a : source().assets.items()) {
    const Value type = a.get("type"_kw);
    MapBuilder m;
    m.assoc("asset/id"_kw, a.get("id"_kw));
    m.assoc("asset/type"_kw, type);
    m.assoc("asset/name"_kw, a.get("name"_kw));
    m.assoc("asset/artist"_kw, a.get("artist"_kw));
    // A song with the id "rain" ends in "rain.flac" after the origin and kFilesPrefix. file
    // reverses this, so the two must change together.
    m.assoc("asset/url"_kw, origin_ + std::string(kFilesPrefix) + to_text(a.get("id"_kw)) + extension_of(type));
    m.assoc("asset/moods"_kw, context_refs("mood", a.get("moods"_kw)));
    m.assoc("asset/locations"_kw, context_refs("location", a.get("locations"_kw)));
    m.assoc("asset/stream-friendly?"_kw, true);
    out.conj(std::move(m).build());
  }
  return std::move(out).build();
}

Value CatalogServer::preset_scenes() const {
  VectorBuilder out;
  for (const Value& s : source().scenes.items())
    out.conj(Value::map({{"scene/id"_kw, s.get("id"_kw)},
                         {"scene/name"_kw, s.get("name"_kw)},
                         {"scene/icon"_kw, s.get("icon"_kw)},
                         {"scene/description"_kw, s.get("description"_kw)},
                         {"scene/active?"_kw, true},
                         {"scene/creator"_kw, preset_owner()},
                         {"scene/moods"_kw, context_refs("mood", s.get("moods"_kw))},
                         {"scene/locations"_kw, context_refs("location", s.get("locations"_kw))}}));
  return std::move(out).build();
}

Value CatalogServer::catalog_metadata() const {
  // The context values travel whole inside the metadata: the catalog has no other list of them.
  return Value::map({{"catalog-metadata/id"_kw, "asset-catalog"},
                     {"catalog-metadata/manifest-version"_kw, version_},
                     {"catalog-metadata/context-values"_kw, context_values()}});
}

// Gives the same version_ as the metadata of the full catalog, so the two answers can be compared
// by version.
Value CatalogServer::manifest() const { return Value::map({{"success"_kw, true}, {"catalog-version"_kw, version_}}); }

Value CatalogServer::public_catalog() const {
  return Value::map({{"success"_kw, true},
                     {"asset-catalog"_kw, asset_catalog()},
                     {"scene-catalog"_kw, preset_scenes()},
                     {"catalog-metadata"_kw, catalog_metadata()}});
}

// Presets come first, then the account's own scenes in their stored order. An account with none
// gets the presets alone.
Value CatalogServer::user_scenes(const Account& account) const {
  Value scenes = preset_scenes();
  if (auto it = user_scenes_.find(account.user_id); it != user_scenes_.end())
    for (const Value& s : it->second.items()) scenes = std::move(scenes).conj(s);
  return Value::map({{"success"_kw, true}, {"scene-catalog"_kw, std::move(scenes)}});
}

namespace {
constexpr std::string_view kCopyFor = "copy-for=";
}  // namespace

Value CatalogServer::user_catalog(const Account& account) const {
  // Starts from the public catalog and swaps only the scenes and the assets, so the metadata stays
  // the same for every account.
  Value catalog = public_catalog().assoc("scene-catalog"_kw, user_scenes(account).get("scene-catalog"_kw));
  Value assets = own_copies(account, catalog.get("asset-catalog"_kw));
  return std::move(catalog).assoc("asset-catalog"_kw, std::move(assets));
}

// Marks the asset URLs of accounts listed in late_copies_ with the account's id; for other
// accounts the list comes back as it was. copy_delay reads the mark from the query when the file
// is asked for.
Value CatalogServer::own_copies(const Account& account, Value assets) const {
  if (!late_copies_.contains(account.user_id) || !assets.is_sequential()) return assets;
  VectorBuilder own;
  for (const Value& a : assets.items()) {
    const Value url = a.get("asset/url"_kw);
    // Only assets of this source with a text URL are marked; other entries pass through unchanged
    // and keep their place.
    own.conj(url.is_string() && has_asset(to_text(a.get("asset/id"_kw)))
                 ? a.assoc("asset/url"_kw, to_text(url) + "?" + std::string(kCopyFor) + account.user_id)
                 : a);
  }
  return std::move(own).build();
}

async::Duration CatalogServer::copy_delay(std::string_view query) const {
  // The query must begin with the key, and all that follows is taken as the user id. "copy-for=u1"
  // looks up "u1", while "x=1&copy-for=u1" gives no delay.
  if (query.rfind(kCopyFor, 0) != 0) return async::Duration{0};
  const auto it = late_copies_.find(query.substr(kCopyFor.size()));
  return it == late_copies_.end() ? async::Duration{0} : it->second;
}

// Replaces the account's whole list. The old scenes are touched as removed before the new ones are
// touched as added: a scene in both ends with a fresh place, and one left out keeps its mark
// without a place. In the reverse order, kept scenes would lose their places.
void CatalogServer::set_user_scenes(const Account& account, Value scenes) {
  if (auto it = user_scenes_.find(account.user_id); it != user_scenes_.end())
    for (const Value& s : it->second.items()) touch_scene(account.user_id, s.get("scene/id"_kw), false);
  VectorBuilder out;
  for (const Value& s : scenes.items()) {
    // A creator already on the scene is kept; only a scene without one is given to this account.
    out.conj(s.contains("scene/creator"_kw)
                 ? s
                 : s.assoc("scene/creator"_kw, Value::map({{"user/id"_kw, account.user_id}})));
    touch_scene(account.user_id, s.get("scene/id"_kw), true);
  }
  user_scenes_[account.user_id] = std::move(out).build();
}

namespace {
// User "u1" and scene "s1" give "u1#s1". The same key serves places_ and the rows of
// scene_changes, so both must come from here.
std::string scene_row_key(const std::string& user_id, const std::string& scene_id) { return user_id + "#" + scene_id; }
}  // namespace

// Records a change for scene_changes and moves the scene to the end or drops its place. It does
// not alter user_scenes_, so the caller must update that list as well.
void CatalogServer::touch_scene(const std::string& user_id, const Value& scene_id, bool to_end) {
  const std::string id = to_text(scene_id);
  touched_.emplace(user_id, id);
  if (to_end) {
    // Counts up before use, so the new place is higher than those given before, for all users
    // together. A scene touched again moves behind the others.
    places_[scene_row_key(user_id, id)] = ++last_place_;
  } else {
    places_.erase(scene_row_key(user_id, id));
  }
}

// Gives one row for each touched scene. touched_ is not cleared here, so a second call gives the
// same scenes again.
Value CatalogServer::scene_changes() const {
  MapBuilder rows;
  for (const auto& [user_id, scene_id] : touched_) {
    const std::string key = scene_row_key(user_id, scene_id);
    // Stays nil unless the scene has both a place and an entry in its user's list. A nil row under
    // the key is how a removed scene shows up.
    Value row;
    auto place = places_.find(key);
    auto mine = user_scenes_.find(user_id);
    if (place != places_.end() && mine != user_scenes_.end())
      for (const Value& s : mine->second.items())
        if (to_text(s.get("scene/id"_kw)) == scene_id)
          row = Value::map({{"user-id"_kw, user_id}, {"place"_kw, place->second}, {"scene"_kw, s}});
    rows.assoc(key, row);
  }
  return Value::map({{"scene", std::move(rows).build()}});
}

// Rebuilds the state from saved rows, then takes users found only in `legacy`, a map from user id
// to a list of scenes. Users that `known` turns down are skipped in both.
void CatalogServer::restore_scenes(const Value& rows, const Value& legacy,
                                   const std::function<bool(std::string_view)>& known) {
  user_scenes_.clear();
  places_.clear();
  touched_.clear();
  last_place_ = 0;
  std::map<std::string, std::vector<std::pair<std::int64_t, Value>>, std::less<>> by_user;
  for (const MapEntry& e : rows.entries()) {
    const Value user = e.val.get("user-id"_kw);
    const Value place = e.val.get("place"_kw);
    const Value scene = e.val.get("scene"_kw);
    // A row without a usable user, place or scene is passed over, and so is the nil row of a
    // removed scene.
    if (!user.is_string() || !place.is_int() || !scene.is_map() || !known(user.as_string())) continue;
    by_user[std::string(user.as_string())].emplace_back(place.as_int(), scene);
    places_[scene_row_key(std::string(user.as_string()), to_text(scene.get("scene/id"_kw)))] = place.as_int();
    // Keeps the counter at the highest restored place, so scenes added later sort behind them.
    // After rows with places 3 and 7 the next scene gets 8.
    last_place_ = std::max(last_place_, place.as_int());
  }
  for (auto& [user, scenes] : by_user) {
    // The rows come in key order, not scene order, so the list is put back by place: places 7 and
    // 3 give the scene of 3 first.
    std::sort(scenes.begin(), scenes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    VectorBuilder list;
    for (const auto& [place, scene] : scenes) list.conj(scene);
    user_scenes_[user] = std::move(list).build();
  }
  for (const MapEntry& e : legacy.entries()) {
    // Rows win over the legacy form: a user who already has scenes from rows is not overwritten.
    if (!e.key.is_string() || !known(e.key.as_string()) || user_scenes_.contains(e.key.as_string())) continue;
    const std::string user(e.key.as_string());
    // Touching gives the legacy scenes places in list order and marks them, so the next
    // scene_changes brings them out as rows. Scenes restored from rows are left unmarked.
    for (const Value& s : e.val.items()) touch_scene(user, s.get("scene/id"_kw), true);
    user_scenes_[user] = e.val;
  }
}

// Handles create, update and delete of an account's own scene. Nil means the intent is not one of
// these, so it differs from a refusal, which is a map with :success false. Each refusal returns
// before touch_scene, so a refused intent changes nothing.
Value CatalogServer::answer_scene_intent(const Account& account, const Value& intent, const Value& payload) {
  const bool create = intent == "create-scene"_kw, update = intent == "update-scene"_kw,
             remove = intent == "delete-scene"_kw;
  if (!create && !update && !remove) return Value();
  const Value id_value = payload.get("scene-id"_kw);
  if (!id_value.is_string() || id_value.as_string().empty())
    return refused("invalid-request", "A scene id is required.");
  const std::string scene_id(id_value.as_string());
  // Checked before the account's own list, so a preset's id is refused for all three intents,
  // create included.
  for (const Value& preset : source().scenes.items())
    if (preset.get("id"_kw) == id_value) return refused("forbidden", "Preset scenes cannot be changed.");
  const Value mine = user_scenes_.contains(account.user_id) ? user_scenes_[account.user_id] : Value::vector();
  // Copies the list without the named scene. That alone is a delete; an update adds the new
  // version at the end, so updating a in [a b c] gives [b c a].
  VectorBuilder kept;
  bool found = false;
  for (const Value& s : mine.items()) {
    if (s.get("scene/id"_kw) == id_value) {
      found = true;
      continue;
    }
    kept.conj(s);
  }
  if (create && found) return refused("scene-exists", "A scene with that id exists.");
  if ((update || remove) && !found) return refused("scene-not-found", "No such scene.");
  if (!remove) {
    const Value definition = payload.get("definition"_kw);
    if (!definition.is_map()) return refused("invalid-request", "A scene definition is required.");
    // The new scene is made from the definition alone. An update does not merge, so fields it
    // leaves out fall back to their defaults and old values are lost.
    kept.conj(scene_of_definition(scene_id, account, definition));
  }
  // An update gets a new last place, which matches its new position at the end of the list. List
  // order and place order must agree, or a restore would reorder the scenes.
  touch_scene(account.user_id, id_value, !remove);
  user_scenes_[account.user_id] = std::move(kept).build();
  return Value::map({{"success"_kw, true}, {"scene-id"_kw, scene_id}});
}

// Collects every problem it finds instead of stopping at the first, apart from a definition that
// is not a map, where no field can be read. An empty result means none was found, and no state
// changes.
std::vector<std::string> CatalogServer::definition_problems(const Value& definition) {
  std::vector<std::string> out;
  if (!definition.is_map()) {
    out.push_back("The scene definition must be a map of its fields.");
    return out;
  }
  const Value name = definition.get("name"_kw);
  if (!validation_framework::generic_validations::is_non_blank_string(name)) out.push_back("The scene needs a name.");
  // Pairs a field with the word used for it in the message. Here and below, nil counts as absent;
  // only the name is required.
  for (const auto& [key, words] : {std::pair{"description", "description"}, std::pair{"icon", "icon"},
                                   std::pair{"override-target-scene-id", "preset"}})
    if (const Value* v = definition.find(Value::keyword(key)); v && !v->is_nil() && !v->is_string())
      out.push_back("The scene's " + std::string(words) + " must be a text.");
  if (const Value* v = definition.find("active?"_kw); v && !v->is_nil() && !v->is_bool())
    out.push_back("The scene's active flag must be true or false.");
  for (const char* key : {"moods", "locations"})
    if (const Value* v = definition.find(Value::keyword(key)); v && !v->is_nil() && !is_text_list(*v))
      out.push_back("The scene's " + std::string(key) + " must be a list of names.");
  if (const Value* v = definition.find("triggers"_kw); v && !v->is_nil()) {
    bool ok = v->is_vector() || v->is_list();
    // If the value is not a list, the loop runs over an empty span and ok stays false. Each
    // trigger must be a map with scalar keys and values that is_trigger_value accepts.
    for (const Value& t : ok ? v->items() : std::span<const Value>()) {
      ok = t.is_map();
      for (const MapEntry& e : ok ? t.entries() : std::span<const MapEntry>())
        ok = ok && is_scalar(e.key) && is_trigger_value(e.val);
      // Needed because ok is set anew for each trigger: without the break, a good trigger after a
      // bad one would hide the fault.
      if (!ok) break;
    }
    if (!ok) out.push_back("The scene's triggers must be a list of trigger phrases with their mood and location.");
  }
  return out;
}

// Finds the mood and location ids of a preset or, failing that, of any user's scene, and gives
// both in the same form. Nil means that no scene has the id.
Value CatalogServer::scene_context(std::string_view scene_id) const {
  for (const Value& s : source().scenes.items())
    if (s.get("id"_kw) == Value(scene_id))
      return Value::map({{"moods"_kw, context_ids("mood", s.get("moods"_kw))},
                         {"locations"_kw, context_ids("location", s.get("locations"_kw))}});
  for (const auto& [user, scenes] : user_scenes_)
    for (const Value& s : scenes.items())
      if (s.get("scene/id"_kw) == Value(scene_id)) {
        // Own scenes hold references as maps, where presets hold bare slugs, so the ids are taken
        // out here instead of being built by context_ids.
        auto ids = [](const Value& refs) {
          VectorBuilder out;
          for (const Value& r : refs.items()) out.conj(r.get("context-value/id"_kw));
          return std::move(out).build();
        };
        return Value::map(
            {{"moods"_kw, ids(s.get("scene/moods"_kw))}, {"locations"_kw, ids(s.get("scene/locations"_kw))}});
      }
  return Value();
}

// Accepts a scene's id or the id made from its name, trying presets before users' scenes. The
// first scene that fits either way gives its name, and nil means none did.
Value CatalogServer::scene_name(const Value& scene_id) const {
  // A scene chosen by its name travels as the context value id of that name.
  auto named = [&scene_id](const Value& name) {
    return name.is_string() && Value(data_structures::assets::context_value_id("scene"_kw, name)) == scene_id;
  };
  for (const Value& s : source().scenes.items())
    if (s.get("id"_kw) == scene_id || named(s.get("name"_kw))) return s.get("name"_kw);
  for (const auto& [user, scenes] : user_scenes_)
    for (const Value& s : scenes.items())
      if (s.get("scene/id"_kw) == scene_id || named(s.get("scene/name"_kw))) return s.get("scene/name"_kw);
  return Value();
}

// Songs are matched by mood, while the ambiences and images below are matched by location.
std::vector<std::string> CatalogServer::songs_of_mood(std::string_view mood_id) const {
  return assets_of("song"_kw, "moods", mood_id);
}

std::vector<std::string> CatalogServer::ambiences_of_location(std::string_view location_id) const {
  return assets_of("ambience"_kw, "locations", location_id);
}

std::vector<std::string> CatalogServer::images_of_location(std::string_view location_id) const {
  return assets_of("image"_kw, "locations", location_id);
}

bool CatalogServer::has_asset(std::string_view asset_id) const { return find_asset(asset_id) != nullptr; }

// Follows the order of the ids asked for: [b x a] gives b, then a, when x is unknown. An id asked
// for twice comes twice, and anything but a sequence gives an empty vector.
Value CatalogServer::assets(const Value& ids) const {
  VectorBuilder found;
  if (!ids.is_sequential()) return std::move(found).build();
  // Built once before the loops, since each call makes the whole catalog anew.
  const Value all = asset_catalog();
  for (const Value& id : ids.items())
    for (const Value& a : all.items())
      if (a.get("asset/id"_kw) == id) found.conj(a);
  return std::move(found).build();
}

// Turns a request path into a file on disk, or nothing if any step fails. The name must be a known
// asset id plus the extension of its type, so names outside the catalog never reach the disk.
std::optional<CatalogServer::File> CatalogServer::file(std::string_view path) const {
  if (path.substr(0, kFilesPrefix.size()) != kFilesPrefix) return std::nullopt;
  const std::string_view name = path.substr(kFilesPrefix.size());
  // Splits at the last dot, so an id may hold dots itself: "a.b.flac" gives the id "a.b".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const Value* a = find_asset(name.substr(0, dot));
  // The extension must fit the type: a song asked for as ".png" is not found, even if its id
  // exists.
  if (!a || name.substr(dot) != extension_of(a->get("type"_kw))) return std::nullopt;
  // An entry under the asset's id names another file to serve in place of the one in the media
  // directory. The content type still follows the asset's type.
  const auto replaced = replaced_.find(std::string(name.substr(0, dot)));
  const std::string on_disk =
      replaced != replaced_.end() ? replaced->second : default_media_dir() + "/" + std::string(name);
  // Looked up on each request, so a file that is absent or is a directory gives nothing, though
  // its asset is in the catalog.
  if (!QFileInfo(QString::fromStdString(on_disk)).isFile()) return std::nullopt;
  return File{a->get("type"_kw) == "image"_kw ? "image/png" : "audio/flac", on_disk};
}

}  // namespace zorva::devbackend
