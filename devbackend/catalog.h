// The development backend's asset catalog: the mood and location values, the audio and image
// assets (files this backend serves itself), the preset scenes of the preset owner "zorva", and
// the scenes each account made. Loop thread only.
//
// Everything but the accounts' scenes comes from one source file, assets/catalog/catalog.edn,
// from which the build also generates the songs, ambiences and backdrops (into the media folder
// this backend serves). The public catalog of a backend on the default development port is what
// the application ships as its built-in catalog file, and kDefaultVersion is that file's catalog
// version; a test keeps the two equal. Tests move the version, give accounts scenes of their own,
// or script failures through the backend's replies.
//
// Invariants:
// (1) Every asset URL points at a file that file() serves, under the origin given at construction
//     (once the build has generated the media).
// (2) Context values come before everything that refers to them in every reply, and every scene's
//     creator is a user map, so the catalog converts in one pass.
// (3) Every context value an asset or a preset scene names is one of the catalog's.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/async_clock.h"
#include "core/value.h"
#include "devbackend/identity.h"

namespace zorva::devbackend {

class CatalogServer {
 public:
  static constexpr std::int64_t kDefaultVersion = 2;
  static constexpr std::string_view kFilesPrefix = "/files/catalog/";

  // `origin` is the backend's own origin ("http://127.0.0.1:<port>"), which the asset URLs use.
  explicit CatalogServer(std::string origin = {}) : origin_(std::move(origin)) {}
  void set_origin(std::string origin) { origin_ = std::move(origin); }

  // --- what the routes answer ----------------------------------------------------------------------
  // {:success true :catalog-version v}
  Value manifest() const;
  // {:success true :asset-catalog [...] :scene-catalog [presets] :catalog-metadata {...}}
  Value public_catalog() const;
  // The public catalog with the account's own scenes after the presets (and its own file
  // addresses, when its copies are served late).
  Value user_catalog(const Account& account) const;
  // The assets as the account is to find them: the catalog's with its own file addresses, when
  // its copies are served late (wherever it is told of them: its catalog, a fetch by id).
  Value own_copies(const Account& account, Value assets) const;
  // {:success true :scene-catalog [presets, then the account's own scenes]}
  Value user_scenes(const Account& account) const;
  // The catalog's assets among the ids, in the order asked; unknown ids are left out.
  Value assets(const Value& ids) const;
  // Whether the id names a catalog asset.
  bool has_asset(std::string_view asset_id) const;

  struct File {
    std::string content_type;
    std::string path;  // on disk
  };
  // The generated file under kFilesPrefix that `path` names (the path of a request, without the
  // query); nullopt for a name the catalog has no asset of, or a file the build has not made.
  std::optional<File> file(std::string_view path) const;
  // Serves `on_disk` in place of the generated file of `asset_id` (tests that must know every
  // sample of what plays).
  void replace_file(const std::string& asset_id, std::string on_disk) { replaced_[asset_id] = std::move(on_disk); }
  // Serves the account's copies of the files `delay` late, as to a member on a slow link: from
  // then on its catalog names each file with a query of its own, which tells its requests from
  // the others' (so this is set before the account fetches the catalog; the delay may change at
  // any time, 0 serving them at once again).
  void serve_copies_late(const std::string& user_id, async::Duration delay) { late_copies_[user_id] = delay; }
  // How late a file request with this query is answered.
  async::Duration copy_delay(std::string_view query) const;

  // --- playback -----------------------------------------------------------------------------------
  // The asset ids a context plays from, in catalog order: the songs of a mood, the ambiences and
  // the images of a location (context value ids).
  std::vector<std::string> songs_of_mood(std::string_view mood_id) const;
  std::vector<std::string> ambiences_of_location(std::string_view location_id) const;
  std::vector<std::string> images_of_location(std::string_view location_id) const;
  // The moods and locations of a preset or account scene ({:moods [ids] :locations [ids]}); nil
  // when no scene has the id.
  Value scene_context(std::string_view scene_id) const;
  // The name of the preset or account scene with the id (or whose name has it as its context
  // value id); nil when no scene has it.
  Value scene_name(const Value& scene_id) const;

  // --- words --------------------------------------------------------------------------------------
  // Every context value and preset scene with the words that name it:
  // [{:id "mood/calm" :type :mood :label "Calm" :synonyms ["peaceful" ...]} ...
  //  {:id "preset-forest-path" :type :scene :label "Forest Path" :synonyms [...]}]
  Value names() const;

  // --- account scenes -----------------------------------------------------------------------------
  // The create, update and delete intents of the account's own scenes; nil for any other intent.
  Value answer_scene_intent(const Account& account, const Value& intent, const Value& payload);
  // What a scene definition of those intents breaks of its shape, in words a user can read; empty
  // when nothing. A definition is a map of a non-blank :name, texts :description, :icon and
  // :override-target-scene-id, a boolean :active?, vectors of texts :moods and :locations, and a
  // vector of trigger maps :triggers, whose values are scalars or a context value's map (or
  // reference) of scalars: so a scene nests no deeper than that.
  static std::vector<std::string> definition_problems(const Value& definition);

  // --- steering ---------------------------------------------------------------------------------
  Value version() const { return version_; }
  void set_version(Value version) { version_ = std::move(version); }
  // The account's own scenes (scene maps; the creator is set to the account when missing).
  void set_user_scenes(const Account& account, Value scenes);

  // --- what it keeps --------------------------------------------------------------------------
  // Each account scene is a row of its own, {"scene" {"<user id>#<scene id>" {:user-id :place
  // :scene}}}, so that a scene change writes that scene alone; :place keeps each account's order.
  // The rows of the scenes changed since the last restore or kept() (nil for a scene gone).
  Value scene_changes() const;
  void scenes_kept() { touched_.clear(); }
  // Takes the scenes of `rows` (the "scene" kind) of the accounts `known` knows, and those of
  // `legacy` ({user id [scene ...]}, as older backends kept them, for an account with no rows),
  // which count as changed: the next save writes them as rows.
  void restore_scenes(const Value& rows, const Value& legacy, const std::function<bool(std::string_view)>& known);

  // --- the fixture ------------------------------------------------------------------------------
  Value context_values() const;
  Value asset_catalog() const;
  Value preset_scenes() const;
  Value catalog_metadata() const;

 private:
  std::string origin_;
  std::map<std::string, std::string> replaced_;
  std::map<std::string, async::Duration, std::less<>> late_copies_;  // user id → delay
  Value version_ = kDefaultVersion;
  std::map<std::string, Value, std::less<>> user_scenes_;  // user id → scene maps
  // Marks the scene changed; `to_end`: it now comes last in its account's list.
  void touch_scene(const std::string& user_id, const Value& scene_id, bool to_end);
  std::map<std::string, std::int64_t, std::less<>> places_;  // by row key
  std::int64_t last_place_ = 0;
  std::set<std::pair<std::string, std::string>> touched_;  // (user id, scene id)
};

// Where the media the build generated are: <dir>/<asset id>.<flac|png>.
std::string default_media_dir();
// The catalog source the backend and the build read.
std::string default_catalog_source();

}  // namespace zorva::devbackend
