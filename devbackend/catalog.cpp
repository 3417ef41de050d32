#include "devbackend/catalog.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace zorva::devbackend {

namespace {

struct ContextDecl {
  const char* type;
  const char* slug;
  const char* label;
};

const ContextDecl kContextValues[] = {
    {"mood", "calm", "Calm"},          {"mood", "tense", "Tense"},       {"mood", "joyful", "Joyful"},
    {"mood", "eerie", "Eerie"},        {"location", "tavern", "Tavern"}, {"location", "forest", "Forest"},
    {"location", "dungeon", "Dungeon"}, {"location", "city", "City"},
};

struct AssetDecl {
  const char* id;
  const char* type;  // song, ambience or image
  const char* name;
  std::vector<const char*> moods;
  std::vector<const char*> locations;
  double pitch_hz;  // of the song's tone; the image's hue for images
};

const std::vector<AssetDecl>& asset_decls() {
  static const std::vector<AssetDecl> decls = {
      {"song-hearthside-waltz", "song", "Hearthside Waltz", {"calm"}, {"tavern"}, 261.63},
      {"song-ale-and-laughter", "song", "Ale and Laughter", {"joyful"}, {"tavern", "city"}, 329.63},
      {"song-deep-woods", "song", "Deep Woods", {"calm", "eerie"}, {"forest"}, 196.00},
      {"song-torchlit-halls", "song", "Torchlit Halls", {"tense"}, {"dungeon"}, 146.83},
      {"song-market-day", "song", "Market Day", {"joyful"}, {"city"}, 392.00},
      {"ambience-tavern-murmur", "ambience", "Tavern Murmur", {}, {"tavern"}, 0},
      {"ambience-forest-birds", "ambience", "Forest Birds", {}, {"forest"}, 0},
      {"ambience-dripping-cave", "ambience", "Dripping Cave", {}, {"dungeon"}, 0},
      {"ambience-city-street", "ambience", "City Street", {}, {"city"}, 0},
      {"image-tavern", "image", "Warm Tavern", {}, {"tavern"}, 30},
      {"image-forest", "image", "Forest Clearing", {}, {"forest"}, 120},
      {"image-dungeon", "image", "Dungeon Stairs", {}, {"dungeon"}, 260},
      {"image-city", "image", "City Square", {}, {"city"}, 200},
  };
  return decls;
}

struct SceneDecl {
  const char* id;
  const char* name;
  const char* icon;
  const char* description;
  std::vector<const char*> moods;
  std::vector<const char*> locations;
};

const std::vector<SceneDecl>& scene_decls() {
  static const std::vector<SceneDecl> decls = {
      {"preset-tavern-evening", "Tavern Evening", "mug", "A crowded common room after a long road.",
       {"calm", "joyful"}, {"tavern"}},
      {"preset-forest-path", "Forest Path", "tree", "Quiet travel under old trees.", {"calm"}, {"forest"}},
      {"preset-dungeon-crawl", "Dungeon Crawl", "torch", "Stone corridors and something waiting.",
       {"tense", "eerie"}, {"dungeon"}},
      {"preset-city-market", "City Market", "coins", "Stalls, hawkers and a pickpocket or two.", {"joyful"},
       {"city"}},
  };
  return decls;
}

const char* extension_of(std::string_view type) { return type == "image" ? ".png" : ".wav"; }

const AssetDecl* find_asset(std::string_view id) {
  for (const AssetDecl& a : asset_decls())
    if (id == a.id) return &a;
  return nullptr;
}

Value context_refs(const char* type, const std::vector<const char*>& slugs) {
  VectorBuilder out;
  for (const char* slug : slugs) out.conj(Value::map({{"context-value/id"_kw, std::string(type) + "/" + slug}}));
  return std::move(out).build();
}

Value preset_owner() { return Value::map({{"user/id"_kw, "zorva"}, {"user/display-name"_kw, "Zorva"}}); }

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A second of 8 kHz mono 16-bit audio: a soft tone for songs, a quiet deterministic hiss for
// ambiences.
std::string wav(const AssetDecl& a) {
  constexpr std::uint32_t kRate = 8000;
  constexpr std::uint32_t kSamples = kRate;
  std::string pcm;
  pcm.reserve(kSamples * 2);
  std::uint32_t noise = 2463534242u;
  for (std::uint32_t i = 0; i < kSamples; ++i) {
    double s;
    if (a.pitch_hz > 0) {
      s = 0.2 * std::sin(2.0 * M_PI * a.pitch_hz * i / kRate);
    } else {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      s = 0.05 * (static_cast<double>(noise % 2001) / 1000.0 - 1.0);
    }
    put_le(pcm, static_cast<std::uint16_t>(static_cast<std::int16_t>(s * 32767)), 2);
  }
  std::string out = "RIFF";
  put_le(out, 36 + static_cast<std::uint32_t>(pcm.size()), 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, 1, 2);  // mono
  put_le(out, kRate, 4);
  put_le(out, kRate * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out += "data";
  put_le(out, static_cast<std::uint32_t>(pcm.size()), 4);
  return out + pcm;
}

// A small 16:9 gradient in the asset's hue.
std::string png(const AssetDecl& a) {
  QImage image(64, 36, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixelColor(x, y, QColor::fromHsv(static_cast<int>(a.pitch_hz), 160, 80 + y * 4 + x));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

}  // namespace

Value CatalogServer::context_values() const {
  VectorBuilder out;
  for (const ContextDecl& c : kContextValues)
    out.conj(Value::map({{"context-value/id"_kw, std::string(c.type) + "/" + c.slug},
                         {"context-value/type"_kw, Value::keyword(c.type)},
                         {"context-value/value"_kw, c.label}}));
  return std::move(out).build();
}

Value CatalogServer::asset_catalog() const {
  VectorBuilder out;
  for (const AssetDecl& a : asset_decls()) {
    MapBuilder m;
    m.assoc("asset/id"_kw, a.id);
    m.assoc("asset/type"_kw, Value::keyword(a.type));
    m.assoc("asset/name"_kw, a.name);
    if (std::string_view(a.type) != "image") m.assoc("asset/artist"_kw, "Zorva Studio");
    m.assoc("asset/url"_kw, origin_ + std::string(kFilesPrefix) + a.id + extension_of(a.type));
    m.assoc("asset/moods"_kw, context_refs("mood", a.moods));
    m.assoc("asset/locations"_kw, context_refs("location", a.locations));
    m.assoc("asset/stream-friendly?"_kw, true);
    out.conj(std::move(m).build());
  }
  return std::move(out).build();
}

Value CatalogServer::preset_scenes() const {
  VectorBuilder out;
  for (const SceneDecl& s : scene_decls())
    out.conj(Value::map({{"scene/id"_kw, s.id},
                         {"scene/name"_kw, s.name},
                         {"scene/icon"_kw, s.icon},
                         {"scene/description"_kw, s.description},
                         {"scene/active?"_kw, true},
                         {"scene/creator"_kw, preset_owner()},
                         {"scene/moods"_kw, context_refs("mood", s.moods)},
                         {"scene/locations"_kw, context_refs("location", s.locations)}}));
  return std::move(out).build();
}

Value CatalogServer::catalog_metadata() const {
  // The context values travel whole inside the metadata: the catalog has no other list of them.
  return Value::map({{"catalog-metadata/id"_kw, "asset-catalog"},
                     {"catalog-metadata/manifest-version"_kw, version_},
                     {"catalog-metadata/context-values"_kw, context_values()}});
}

Value CatalogServer::manifest() const {
  return Value::map({{"success"_kw, true}, {"catalog-version"_kw, version_}});
}

Value CatalogServer::public_catalog() const {
  return Value::map({{"success"_kw, true},
                     {"asset-catalog"_kw, asset_catalog()},
                     {"scene-catalog"_kw, preset_scenes()},
                     {"catalog-metadata"_kw, catalog_metadata()}});
}

Value CatalogServer::user_scenes(const Account& account) const {
  Value scenes = preset_scenes();
  if (auto it = user_scenes_.find(account.user_id); it != user_scenes_.end())
    for (const Value& s : it->second.items()) scenes = std::move(scenes).conj(s);
  return Value::map({{"success"_kw, true}, {"scene-catalog"_kw, std::move(scenes)}});
}

Value CatalogServer::user_catalog(const Account& account) const {
  return public_catalog().assoc("scene-catalog"_kw, user_scenes(account).get("scene-catalog"_kw));
}

void CatalogServer::set_user_scenes(const Account& account, Value scenes) {
  VectorBuilder out;
  for (const Value& s : scenes.items())
    out.conj(s.contains("scene/creator"_kw) ? s
                                            : s.assoc("scene/creator"_kw, Value::map({{"user/id"_kw, account.user_id}})));
  user_scenes_[account.user_id] = std::move(out).build();
}

bool CatalogServer::has_asset(std::string_view asset_id) const { return find_asset(asset_id) != nullptr; }

Value CatalogServer::assets(const Value& ids) const {
  VectorBuilder found;
  if (!ids.is_sequential()) return std::move(found).build();
  const Value all = asset_catalog();
  for (const Value& id : ids.items())
    for (const Value& a : all.items())
      if (a.get("asset/id"_kw) == id) found.conj(a);
  return std::move(found).build();
}

std::optional<CatalogServer::File> CatalogServer::file(std::string_view path) const {
  if (path.substr(0, kFilesPrefix.size()) != kFilesPrefix) return std::nullopt;
  const std::string_view name = path.substr(kFilesPrefix.size());
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const AssetDecl* a = find_asset(name.substr(0, dot));
  if (!a || name.substr(dot) != extension_of(a->type)) return std::nullopt;
  if (std::string_view(a->type) == "image") return File{"image/png", png(*a)};
  return File{"audio/wav", wav(*a)};
}

}  // namespace zorva::devbackend
