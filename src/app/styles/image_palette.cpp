/*
 * Finds the colours of a backdrop title in fixed tables and remembers one title as the active one.
 * The whole title selects a glass and border entry, but a border is first sought through the
 * location style of the title's first word. The active colours are worked out from the stored
 * title when asked for, so activate() has no other state to keep in step. The title table needs
 * the palette, which needs nothing else here, so building both on first use works in any order.
 */
#include "app/styles/image_palette.h"

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/data/util/text_forms.h"
#include "app/styles/location_styles.h"

namespace zorva::app::styles::image_palette {

namespace {

// Rows of the backdrop titles the catalog ships, keyed by the whole title: the location word
// with its number, a blank, and the image's credit.
constexpr std::array<ImageColorRow, 8> kImageColorRows = {{
    {"Astral2 zorva", 0xFF274C51, "blue"},
    {"Fewild2 zorva", 0xFF3F514A, "green"},
    {"Mountain2 zorva", 0xFF51463F, "red"},
    {"Mountain12 zorva", 0xFF3F4151, "blue"},
    {"Mountains zorva", 0xFF3F514F, "green"},
    {"NineHells zorva", 0xFF512E32, "red"},
    {"Unspecified4 zorva", 0xFF2A5142, "green"},
    {"Volcano2 zorva", 0xFF50513F, "gold"},
}};

using ColorTable = std::unordered_map<std::string, ColorEntry>;

const ColorTable& colors() {
  static const ColorTable table = [] {
    ColorTable t;
    for (const ImageColorRow& row : kImageColorRows) {
      // A row naming no palette colour is a fault in the rows above; the table test finds it.
      const std::optional<Color> border = palette_color(Value::keyword(row.border));
      // If two rows had the same title, emplace would keep the first.
      if (border) t.emplace(std::string(row.title), ColorEntry{Color{row.glass}, *border});
    }
    return t;
  }();
  return table;
}

Value& active_title_cell() {
  static Value title;
  return title;
}

}  // namespace

std::span<const PaletteEntry> border_palette() {
  static const std::array<PaletteEntry, 6> palette = {{
      {"gray"_kw, Color{0xFFA7A7A7}},
      {"red"_kw, Color{0xFF992B23}},
      {"green"_kw, Color{0xFF56AD5B}},
      {"blue"_kw, Color{0xFF18C8E0}},
      {"purple"_kw, Color{0xFFA46DC9}},
      {"gold"_kw, Color{0xFFF5D68C}},
  }};
  return palette;
}

// The text "gold" gives 0xFFF5D68C, while the text ":gold" equals no key's name and gives nothing.
std::optional<Color> palette_color(const Value& key) {
  if (!key.truthy()) return std::nullopt;
  if (key.is_keyword()) {
    for (const PaletteEntry& e : border_palette()) {
      if (e.key == key) return e.color;
    }
    return std::nullopt;
  }
  // A text with a slash would make a keyword with a namespace, which no palette key has.
  const std::string text = util::str(key);
  if (text.find('/') != std::string::npos) return std::nullopt;
  for (const PaletteEntry& e : border_palette()) {
    if (e.key.name() == text) return e.color;
  }
  return std::nullopt;
}

Value palette_name(std::optional<Color> color) {
  if (!color) return Value();
  for (const PaletteEntry& e : border_palette()) {
    // Compares all 32 bits, alpha included, so 0x00F5D68C is not gold.
    if (e.color == *color) return e.key;
  }
  return Value();
}

std::span<const ImageColorRow> image_color_rows() { return kImageColorRows; }

// "Volcano2 zorva" gives glass 0xFF50513F with the gold border 0xFFF5D68C; "volcano2 zorva"
// differs in case and gives nothing.
std::optional<ColorEntry> colors_for(const Value& title) {
  if (!title.truthy()) return std::nullopt;
  const ColorTable& table = colors();
  const auto it = table.find(util::str(title));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// The location style wins over the title's row: "Volcano2 zorva" loses its number, finds the
// Volcano style and gives red, 0xFF992B23, although its row says gold.
std::optional<Color> border_for(const Value& title) {
  if (const LocationStyle* style = location_style_for(title)) return style->border;
  if (const std::optional<ColorEntry> entry = colors_for(title)) return entry->border;
  return std::nullopt;
}

std::optional<ColorEntry> activate(const Value& title) {
  Value text = title.truthy() ? Value(util::str(title)) : Value();
  Value& cell = active_title_cell();
  // The title becomes active even when the table has no entry for it, so an empty result does not
  // mean that the earlier title is still in force.
  if (text != cell) cell = std::move(text);
  return colors_for(title);
}

Value active_title() { return active_title_cell(); }

std::optional<Color> active_border() { return border_for(active_title_cell()); }

// Reads the title table alone, so a title can have an active border and no background: "Tavern
// zorva" takes gold from its location style but has no row.
std::optional<Color> active_background() {
  const std::optional<ColorEntry> entry = colors_for(active_title_cell());
  if (!entry) return std::nullopt;
  return entry->glass;
}

}  // namespace zorva::app::styles::image_palette
