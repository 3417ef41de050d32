/*
 * Turns catalog items into transaction data and writes them to the store. The conversions build
 * entity maps with temporary ids and lookup refs, and convert_all() drops whatever converts to
 * nil. catalog_sync_phases() arranges the results so that referenced entities come before the
 * scenes and metadata that name them. The appliers then write a phase item by item, yielding to
 * the loop in between, or write the scenes of an account in one go with a fallback to single
 * writes. After the writes they either try to select the session's scene or retry the update that
 * waits for assets.
 */
#include "app/sync/catalog_tx.h"

#include <exception>
#include <string>
#include <utility>

#include "app/async/ui.h"
#include "app/state/connection.h"
#include "app/state/db_api.h"
#include "app/sync/snapshot_tx.h"
#include "app/sync/sync_queue.h"
#include "core/edn.h"
#include "core/log.h"
#include "core/text.h"

namespace zorva::app::sync::reconcile {

namespace connection = state::connection;

namespace {

bool is_sequence(const Value& v) { return v.is_vector() || v.is_list(); }

// The same prefix and id give the same text, so a creator named by two scenes gets one temporary
// id: "user-id-u1" both times for the id "u1".
Value tempid(const char* prefix, const Value& id) { return Value(std::string(prefix) + to_text(id)); }

// The id a reference of one entity kind names: a map's value at the id attribute, the second
// element of a lookup ref on that attribute, a text itself; nil for anything else.
Value id_from_ref(const Value& ref, const Value& id_attr) {
  if (ref.is_map()) return ref.get(id_attr);
  // The default passed to nth() makes a vector that holds just the attribute read as nil.
  if (ref.is_vector() && ref.count() >= 1 && ref.nth(0) == id_attr) return ref.nth(1, Value());
  if (ref.is_string()) return ref;
  return Value();
}

// Converts each element with `convert`, leaving out the nils; empty unless `items` is a sequence.
template <class F>
Value convert_all(const Value& items, F convert) {
  // Keeps the order of the input and does not remove duplicates. The result is a vector even when
  // nothing was converted, so callers can append it or test it for emptiness without a nil check.
  VectorBuilder out;
  if (is_sequence(items)) {
    for (const Value& item : items.items()) {
      Value converted = convert(item);
      if (!converted.is_nil()) out.conj(std::move(converted));
    }
  }
  return std::move(out).build();
}

void append_all(VectorBuilder& out, const Value& items) {
  for (const Value& item : items.items()) out.conj(item);
}

Value with_context_refs(const Value& entity, const Value& moods_attr, const Value& locations_attr) {
  // Both attributes are written even when the entity lacks them, in which case they become empty
  // vectors. The entity must be a map.
  return entity.assoc(moods_attr, normalize_context_value_refs(entity.get(moods_attr)))
      .assoc(locations_attr, normalize_context_value_refs(entity.get(locations_attr)));
}

}  // namespace

Value context_value_ref(const Value& ref) {
  // Accepts the map form alone: {:context-value/id "calm" ...} becomes [:context-value/id "calm"],
  // while a bare id or a vector gives nil and is left out of the list by
  // normalize_context_value_refs().
  if (!ref.is_map()) return Value();
  const Value id = ref.get("context-value/id"_kw);
  if (!id.truthy()) return Value();
  return Value::vector({"context-value/id"_kw, id});
}

Value normalize_context_value_refs(const Value& refs) { return convert_all(refs, context_value_ref); }

Value catalog_context_value_to_tx(const Value& context_value) {
  const Value id = context_value.get("context-value/id"_kw);
  if (id.is_nil()) return Value();
  return context_value.assoc("db/id"_kw, tempid("context-value-id-", id));
}

Value context_value_tx(const Value& catalog_metadata) {
  if (!catalog_metadata.is_map()) return Value::vector();
  return convert_all(catalog_metadata.get("catalog-metadata/context-values"_kw), catalog_context_value_to_tx);
}

Value user_id_from_ref(const Value& user_ref) { return id_from_ref(user_ref, "user/id"_kw); }

Value scene_id_from_ref(const Value& scene_ref) { return id_from_ref(scene_ref, "scene/id"_kw); }

// Builds the user from whatever form the reference has. The text "u1" gives {:db/id "user-id-u1"
// :user/id "u1"}; a map can add the display name.
Value catalog_user_to_tx(const Value& user_ref) {
  const Value id = user_id_from_ref(user_ref);
  if (id.is_nil()) return Value();
  Value user = Value::map({{"db/id"_kw, tempid("user-id-", id)}, {"user/id"_kw, id}});
  if (user_ref.is_map()) {
    const Value name = user_ref.get("user/display-name"_kw);
    // A missing name is left out of the map, so that no nil value enters the transaction.
    if (name.truthy()) user = std::move(user).assoc("user/display-name"_kw, name);
  }
  return user;
}

Value scene_user_tx(const Value& scene_catalog) {
  // One user map per scene with a readable creator, so a creator of several scenes appears several
  // times under the same temporary id.
  return convert_all(scene_catalog, [](const Value& scene) {
    const Value creator = scene.get("scene/creator"_kw);
    return creator.is_nil() ? Value() : catalog_user_to_tx(creator);
  });
}

Value catalog_scene_creator_ref(const Value& scene) {
  const Value id = user_id_from_ref(scene.get("scene/creator"_kw));
  return id.is_nil() ? Value() : Value::vector({"user/id"_kw, id});
}

Value catalog_scene_override_target_ref(const Value& scene) {
  const Value id = scene_id_from_ref(scene.get("scene/override-target"_kw));
  return id.is_nil() ? Value() : Value::vector({"scene/id"_kw, id});
}

Value catalog_scene_context_refs(const Value& scene) {
  return with_context_refs(scene, "scene/moods"_kw, "scene/locations"_kw);
}

Value catalog_scene_to_tx(const Value& scene) {
  const Value id = scene.get("scene/id"_kw);
  if (id.is_nil()) return Value();
  Value out = scene.assoc("db/id"_kw, tempid("scene-id-", id));
  // The creator and the override target are replaced by lookup refs when an id can be read from
  // them. Otherwise the scene keeps the value it came with.
  if (Value creator = catalog_scene_creator_ref(scene); !creator.is_nil())
    out = std::move(out).assoc("scene/creator"_kw, std::move(creator));
  if (Value target = catalog_scene_override_target_ref(scene); !target.is_nil())
    out = std::move(out).assoc("scene/override-target"_kw, std::move(target));
  return out;
}

Value scene_tx(const Value& scene_catalog) {
  return convert_all(scene_catalog, [](const Value& scene) {
    // An item that is no map becomes nil before the conversions, which associate keys onto it, and
    // convert_all() then leaves it out.
    return scene.is_map() ? catalog_scene_to_tx(catalog_scene_context_refs(scene)) : Value();
  });
}

Value existing_preset_scene_ids() {
  const Value db = connection::db();
  if (db.is_nil()) return Value::set();
  // Parsed once, on the first call that finds a database, and reused afterwards. The owner's id is
  // passed in as ?owner.
  static const Value query = edn::read(
      "[:find ?scene-id :in $ ?owner :where [?user :user/id ?owner] [?scene :scene/creator ?user] "
      "[?scene :scene/id ?scene-id]]");
  SetBuilder ids;
  for (const Value& row : state::db_api::q(query, db, {Value(kPresetOwnerId)}).items()) ids.conj(row.nth(0));
  return std::move(ids).build();
}

// Retracts the stored preset scenes whose ids the incoming catalog does not contain: with "a" and
// "b" stored and "b" and "c" incoming, "a" goes. An empty or absent catalog keeps no id, so all
// stored preset scenes are retracted; callers must pass the whole catalog, not a part of it.
Value retract_stale_preset_scenes_tx(const Value& scene_catalog) {
  SetBuilder incoming;
  if (is_sequence(scene_catalog))
    for (const Value& scene : scene_catalog.items())
      if (const Value id = scene.get("scene/id"_kw); !id.is_nil()) incoming.conj(id);
  const Value keep = std::move(incoming).build();
  VectorBuilder out;
  for (const Value& id : existing_preset_scene_ids().items())
    if (!keep.contains(id)) out.conj(Value::vector({"db/retractEntity"_kw, Value::vector({"scene/id"_kw, id})}));
  return std::move(out).build();
}

Value catalog_metadata_to_tx(const Value& catalog_metadata) {
  const Value id = catalog_metadata.get("catalog-metadata/id"_kw);
  if (id.is_nil()) return Value();
  return catalog_metadata.assoc("db/id"_kw, tempid("catalog-metadata-id-", id))
      .assoc("catalog-metadata/context-values"_kw,
             normalize_context_value_refs(catalog_metadata.get("catalog-metadata/context-values"_kw)));
}

Value catalog_asset_context_refs(const Value& asset) {
  return with_context_refs(asset, "asset/moods"_kw, "asset/locations"_kw);
}

Value catalog_asset_to_tx(const Value& asset) {
  const Value id = asset.get("asset/id"_kw);
  if (id.is_nil()) return Value();
  return asset.assoc("db/id"_kw, tempid("asset-id-", id));
}

Value asset_tx(const Value& asset_catalog) {
  return convert_all(asset_catalog, [](const Value& asset) {
    return asset.is_map() ? catalog_asset_to_tx(catalog_asset_context_refs(asset)) : Value();
  });
}

Value catalog_sync_phases(const Value& asset_catalog, const Value& scene_catalog, const Value& catalog_metadata) {
  // The order matters because the appliers write these items one transaction at a time: context
  // values and creators must be stored before the scenes whose lookup refs name them, and the
  // metadata refers to the context values too. Assets carry the same kind of refs, so their phase
  // belongs after this one.
  VectorBuilder essential;
  append_all(essential, context_value_tx(catalog_metadata));
  append_all(essential, scene_user_tx(scene_catalog));
  append_all(essential, scene_tx(scene_catalog));
  append_all(essential, retract_stale_preset_scenes_tx(scene_catalog));
  if (Value metadata = catalog_metadata_to_tx(catalog_metadata); !metadata.is_nil())
    essential.conj(std::move(metadata));
  return Value::map({{"essential"_kw, std::move(essential).build()}, {"assets"_kw, asset_tx(asset_catalog)}});
}

namespace {

Value payload_phases(const Value& payload) {
  return catalog_sync_phases(payload.get("asset-catalog"_kw), payload.get("scene-catalog"_kw),
                             payload.get("catalog-metadata"_kw));
}

constexpr std::size_t kSkippedSceneErrorUnits = 160;

// A scene the store refuses (its triggers nested past reading, say) is left out with a log line,
// so that one unreadable scene of an account never keeps its other scenes away.
void transact_scene_or_skip(const Value& scene) {
  try {
    connection::app_transact(Value::vector({scene}));
  } catch (const std::exception&) {
    // The store quotes what it refused, which for such a scene runs long: the line keeps the start.
    std::string error = log::describe(std::current_exception());
    // The limit counts UTF-16 units while substr() counts bytes, so it is converted to a byte
    // offset first. A text within the limit is logged whole, without the ellipsis.
    const std::size_t cut = text::byte_offset_of_utf16(error, text::Utf16Count(kSkippedSceneErrorUnits));
    if (cut < error.size()) error = error.substr(0, cut) + "…";
    log::line("[CATALOG] scene skipped: it cannot be read",
              Value::map({{"scene-id"_kw, scene.get("scene/id"_kw)}, {"error"_kw, std::move(error)}}));
  }
}

// Picks out the items whose failure may be skipped. Retractions are vectors, and users, context
// values and metadata lack :scene/id, so a failure in one of those propagates and ends the phase.
bool is_scene_item(const Value& item) { return item.is_map() && item.contains("scene/id"_kw); }

// One item per chunk when there is any, as transact_chunks does; a scene that cannot be read is
// skipped.
async::Task<void> transact_if_any(Value data) {
  if (!is_sequence(data)) co_return;
  // The task owns `data` by value, which keeps the items alive across the suspensions in this
  // loop.
  for (const Value& item : data.items()) {
    // Gives other work on the loop a turn before each write, so a large catalog does not hold it
    // up.
    co_await async_ui::yield();
    if (is_scene_item(item)) {
      transact_scene_or_skip(item);
    } else {
      connection::app_transact(Value::vector({item}));
    }
  }
}

}  // namespace

async::Task<bool> apply_asset_catalog_essential_async(Value payload) {
  co_await async_ui::yield();
  // The phases are computed after the yield, so the stale presets are worked out against the
  // database as it is then, not as it was when the task was created.
  co_await transact_if_any(payload_phases(payload).get("essential"_kw));
  select_session_scene_when_resolved();
  co_return true;
}

async::Task<bool> apply_asset_catalog_assets_async(Value payload) {
  co_await async_ui::yield();
  co_await transact_if_any(payload_phases(payload).get("assets"_kw));
  // Runs after the last asset is written, since the waiting update needs those assets in the
  // store.
  co_await retry_pending_session_sync();
  co_return true;
}

// Adds or updates the given scenes without retracting any, so a partial list is fine here, unlike
// in the essential phase.
async::Task<bool> apply_catalog_scenes_async(Value payload) {
  const Value scenes = payload.get("scene-catalog"_kw);
  const Value users = scene_user_tx(scenes);
  // The creators go first and in their own transaction: the scenes' lookup refs need them, and a
  // refused scene then cannot undo them. A failure here is outside the try block and ends the
  // task.
  if (!users.empty()) connection::app_transact(users);
  const Value converted = scene_tx(scenes);
  if (!converted.empty()) {
    try {
      connection::app_transact(converted);
    } catch (const std::exception&) {
      // One write failed as a whole: each scene again on its own, the unreadable ones left out.
      for (const Value& scene : converted.items()) transact_scene_or_skip(scene);
    }
  }
  select_session_scene_when_resolved();
  co_return true;
}

async::Task<bool> apply_catalog_essential_async(Value file) {
  co_await transact_if_any(file.get("essential"_kw));
  select_session_scene_when_resolved();
  co_return true;
}

async::Task<bool> apply_catalog_assets_async(Value file) {
  co_await transact_if_any(file.get("assets"_kw));
  co_await retry_pending_session_sync();
  co_return true;
}

async::Task<bool> apply_current_assets_async(Value reply) {
  // The reply's assets are raw catalog items and need converting, unlike the phases of the
  // built-in file.
  co_await transact_if_any(asset_tx(reply.get("asset-catalog"_kw)));
  co_await retry_pending_session_sync();
  co_return true;
}

}  // namespace zorva::app::sync::reconcile
