/*
 * Fills the store with a small catalog and gates screenshots on its pictures being decoded. A
 * screen initialises the connection, adds the catalog, and then registers through the wrapper
 * here, which hands the readiness check to the screenshot entry as a function. That check reads
 * the moods and locations back through subscriptions, so it follows what the store holds at the
 * time. The fake input runtimes are separate from the store and last as long as the process.
 */
#include "session_fixture.h"

#include <vector>

#include "app/action/transactions_ui.h"
#include "app/state/connection.h"
#include "app/state/queries_context.h"
#include "core/edn.h"
#include "ui/composites/context_option_images.h"
#include "ui/views/context_option_values.h"

namespace zorva::ui::testing {

using namespace literals;
namespace state = app::state;

void add_ready_catalog(const char* session_id) {
  state::connection::app_transact(edn::read(R"([
    {:db/id "tense" :context-value/id "mood/tense" :context-value/type :mood :context-value/value "Tense"}
    {:db/id "calm" :context-value/id "mood/calm" :context-value/type :mood :context-value/value "Calm"}
    {:db/id "joyful" :context-value/id "mood/joyful" :context-value/type :mood :context-value/value "Joyful"}
    {:db/id "eerie" :context-value/id "mood/eerie" :context-value/type :mood :context-value/value "Eerie"}
    {:db/id "forest" :context-value/id "location/forest" :context-value/type :location :context-value/value "Forest"}
    {:db/id "tavern" :context-value/id "location/tavern" :context-value/type :location :context-value/value "Tavern"}
    {:db/id "tundra" :context-value/id "location/tundra" :context-value/type :location :context-value/value "Tundra"}
    {:db/id "volcano" :context-value/id "location/volcano" :context-value/type :location :context-value/value "Volcano"}
    {:catalog-metadata/id "asset-catalog"
     :catalog-metadata/context-values ["tense" "calm" "joyful" "eerie" "forest" "tavern" "tundra" "volcano"]}])"));
  // This is a second transaction because its pairs of attribute and value look up the mood and
  // location by id, and those must already be stored. A null session_id skips only this step; the
  // UI selection below is still made.
  if (session_id != nullptr)
    state::connection::app_transact(Value::vector(
        {Value::map({{"session/id"_kw, session_id},
                     {"session-context/mood"_kw, edn::read(R"([:context-value/id "mood/calm"])")},
                     {"session-context/location"_kw, edn::read(R"([:context-value/id "location/forest"])")}})}));
  state::transactions::set_ui_many(
      Value::map({{"ui/audio-ready?"_kw, true},
                  {"ui/selected-mood"_kw, Value::vector({"context-value/id"_kw, "mood/calm"})},
                  {"ui/selected-location"_kw, Value::vector({"context-value/id"_kw, "location/forest"})}}));
}

bool catalog_pictures_ready() {
  namespace general = composites::general;
  // Locations are asked for only once the moods are ready, because && stops at the first false.
  return general::is_context_option_images_ready(
             state::queries::subscribe_to_catalog_moods(views::session::default_moods())->value()) &&
         general::is_context_option_images_ready(
             state::queries::subscribe_to_catalog_locations(views::session::default_locations())->value());
}

ScreenEntry once_pictures_drawn(std::string name, QSizeF size, std::function<Element()> build, int frames,
                                std::function<void(Surface&)> act) {
  // The check is passed uncalled, so readiness is judged when the shot is run and not when the
  // entry is made.
  return ScreenEntry{std::move(name), size, std::move(build), frames, false, catalog_pictures_ready, std::move(act)};
}

zorva::testing::FakeInputRuntime& kept_input_runtime() {
  // The vector holds pointers, so its growth moves no runtime: after a second call the reference
  // from the first is still valid.
  static auto* const kept = new std::vector<zorva::testing::FakeInputRuntime*>();
  kept->push_back(new zorva::testing::FakeInputRuntime());
  return *kept->back();
}

}  // namespace zorva::ui::testing
