/*
 * Loads a packaged EDN file through a replaceable loader, parses it and hands the whole map on
 * only if it passes a shape check. The default loader reads Qt resources and remembers each text
 * by path; read() parses that text again on every call.
 */
#include "app/cache/catalog_bundle.h"

#include <QFile>
#include <exception>
#include <map>
#include <utility>

#include "app/data/action_result.h"
#include "core/edn.h"
#include "core/error.h"

namespace zorva::app::cache::catalog_bundle {

namespace {

std::map<std::string, std::string, std::less<>>& loaded_texts() {
  // Allocated once and not freed, so the map stays usable while other static objects are being
  // destroyed at exit.
  static auto* texts = new std::map<std::string, std::string, std::less<>>();
  return *texts;
}

// Whether the collection has items. nil counts as empty; a value that is no collection cannot be
// taken as a sequence at all.
bool has_items(const Value& v) {
  if (v.is_nil()) return false;
  if (v.is_vector() || v.is_list() || v.is_set() || v.is_map()) return !v.empty();
  throw Error("The catalog file's " + to_edn(v).substr(0, 40) + " cannot be taken as a sequence.");
}

}  // namespace

std::string load_packaged_text(const std::string& path) {
  if (auto it = loaded_texts().find(path); it != loaded_texts().end()) return it->second;
  QFile file(QStringLiteral(":/") + QString::fromStdString(path));
  // A failed open stores nothing, so a later call for the same path tries again.
  if (!file.open(QIODevice::ReadOnly)) throw Error("The application has no asset " + path + ".");
  std::string text = file.readAll().toStdString();
  loaded_texts().emplace(path, text);
  return text;
}

Slot<TextAssetLoader>& text_asset_loader_slot() {
  static Slot<TextAssetLoader> slot(load_packaged_text);
  return slot;
}

async::Task<Value> read() {
  try {
    const std::string text = text_asset_loader_slot().get()(kAssetPath);
    Value file = edn::read(text);
    // The map test comes first, so the lookups run on a map only. An empty :assets vector gives
    // :catalog-bundle-invalid, but a number there makes has_items throw and ends as
    // :catalog-bundle-unavailable.
    const bool valid = file.is_map() && has_items(file.get("essential"_kw)) && has_items(file.get("assets"_kw)) &&
                       !file.get("catalog-version"_kw).is_nil();
    if (!valid) co_return action_result::failure("catalog-bundle-invalid"_kw);
    co_return action_result::success(Value::map({{"data"_kw, std::move(file)}}));
  } catch (const std::exception& e) {
    co_return action_result::failure("catalog-bundle-unavailable"_kw, e.what());
  }
}

}  // namespace zorva::app::cache::catalog_bundle
