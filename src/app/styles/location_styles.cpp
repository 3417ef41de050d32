/*
 * Reduces a free-form location value to a lower-case token and finds one of the 24 built-in frame
 * styles with it. The lookups share token_text, so they agree on which location a value names. The
 * style table is built once from kStyleRows, and the index maps lower-cased names to pointers into
 * it. Neither changes afterwards, which keeps the styles handed out valid while the program runs.
 */
#include "app/styles/location_styles.h"

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/data/util/text_forms.h"
#include "app/styles/image_palette.h"
#include "core/text.h"

namespace zorva::app::styles::image_palette {

namespace {

// The compile-time form of a style: the border is still a palette key and the fill a flag, which
// styles() turns into a colour and a keyword.
struct StyleRow {
  std::string_view name;
  std::string_view border;  // palette key
  bool slate;
  double outer, step, inner, inset, gap;
  bool outer_line;
};

// name, border, slate fill, outer, step, inner, inset, gap, outer line
constexpr std::array<StyleRow, 24> kStyleRows = {{
    {"Astral", "gray", false, 2, 22, 12, 10, 2, false},    {"Beach", "blue", false, 24, 14, 18, 10, 5, true},
    {"Campfire", "gold", false, 16, 24, 11, 8, 6, true},   {"Cave", "gray", true, 0, 24, 24, 16, 9, true},
    {"City", "gold", true, 0, 24, 0, 10, 8, true},         {"Countryside", "blue", false, 14, 8, 14, 7, 5, false},
    {"Desert", "red", true, 0, 0, 0, 12, 10, true},        {"Dungeon", "red", true, 0, 24, 0, 13, 8, true},
    {"FeyWild", "purple", false, 24, 0, 24, 14, 10, true}, {"Forest", "green", false, 24, 24, 24, 13, 8, true},
    {"Infernal", "red", true, 0, 24, 0, 14, 12, true},     {"Jungle", "green", false, 23, 0, 19, 11, 8, true},
    {"Manor", "gold", true, 24, 1, 4, 10, 9, true},        {"Mountain", "gray", true, 9, 7, 5, 12, 9, true},
    {"NineHells", "red", true, 8, 24, 0, 16, 0, true},     {"Ocean", "blue", false, 24, 12, 24, 16, 12, true},
    {"Shadowfell", "gray", false, 9, 24, 4, 7, 4, true},   {"Shop", "gold", true, 4, 24, 4, 14, 11, true},
    {"Swamp", "green", false, 0, 24, 24, 15, 9, true},     {"Tavern", "gold", true, 3, 9, 14, 15, 11, true},
    {"Temple", "gold", true, 0, 24, 0, 14, 10, true},      {"Tundra", "blue", false, 0, 0, 0, 4, 3, true},
    {"Unspecified", "blue", false, 0, 24, 0, 10, 7, true}, {"Volcano", "red", true, 0, 5, 0, 11, 8, true},
}};

// Words that stand for a location under another name, already lower-cased.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kLocationAliases = {{
    {"caves", "cave"},
    {"mountains", "mountain"},
    {"magicwild", "feywild"},
    {"fewild", "feywild"},
    {"void", "astral"},
    {"shadow", "shadowfell"},
}};

const std::vector<LocationStyle>& styles() {
  static const std::vector<LocationStyle> table = [] {
    std::vector<LocationStyle> t;
    t.reserve(kStyleRows.size());
    for (const StyleRow& r : kStyleRows) {
      // Built apart from the braced list: clang 14 crashes on the conditional inside it.
      const Value fill = r.slate ? "slate"_kw : "glass"_kw;
      // The dereference has no check, so the border of every row must be a key of
      // border_palette(); another word would read an empty optional. The values are passed by
      // position and must keep this order.
      t.push_back(LocationStyle{r.name, *palette_color(Value::keyword(r.border)), fill, r.outer, r.step, r.inner,
                                r.inset, r.gap, r.outer_line});
    }
    return t;
  }();
  return table;
}

// Lower-cased location name to its style.
const std::unordered_map<std::string, const LocationStyle*>& style_index() {
  static const std::unordered_map<std::string, const LocationStyle*> index = [] {
    std::unordered_map<std::string, const LocationStyle*> m;
    // The index holds addresses of the vector's elements, so the vector must not grow or be
    // replaced once this has run. "FeyWild" is stored under "feywild", the same form the aliases
    // lead to.
    for (const LocationStyle& s : styles()) m.emplace(util::lower_case(s.name), &s);
    return m;
  }();
  return index;
}

// The token as text; empty when there is none.
std::string token_text(const Value& v) {
  if (v.is_nil()) return {};
  // Example: "Mountain12 zorva" is cut to "Mountain12", loses its digits and becomes "mountain";
  // "Caves3" becomes "caves" and then, through its alias, "cave".
  const std::string text = util::str(v);
  const std::string_view trimmed = util::trim_unicode_white_space(text);
  // The first word ends at the first white space; trimmed text starts with none.
  std::size_t end = 0;
  // Decoding moves pos past the character it reads, while end follows only after one that is not
  // white space. The cut therefore leaves out the blank and never falls inside a multi-byte
  // character.
  for (std::size_t pos = 0; pos < trimmed.size();) {
    if (util::is_unicode_white_space(text::decode_utf8(trimmed, pos))) break;
    end = pos;
  }
  std::string_view word = trimmed.substr(0, end);
  while (!word.empty() && word.back() >= '0' && word.back() <= '9') word.remove_suffix(1);
  std::string token = util::lower_case(word);
  // Compared after the digits are gone and the case is lowered, and replaced only once, so an
  // alias must lead straight to the lower-cased name of a style for the lookup to find it.
  for (const auto& [alias, location] : kLocationAliases) {
    if (token == alias) return std::string(location);
  }
  return token;
}

}  // namespace

std::span<const LocationStyle> location_styles() { return styles(); }

Value location_token(const Value& v) {
  std::string token = token_text(v);
  // A value of digits alone, such as "12", leaves no word and gives nil.
  return token.empty() ? Value() : Value(token);
}

Value location_name(const Value& v) {
  const std::string token = token_text(v);
  if (token.empty()) return Value();
  const auto& index = style_index();
  const auto it = index.find(token);
  // "fewild2" comes back in the table's spelling, "FeyWild"; a word without a style, such as
  // "Library3", comes back as its token, "library".
  return it == index.end() ? Value(token) : Value(it->second->name);
}

// Null when there is no token or no style of that name. Otherwise the pointer leads into the
// static table, and the caller must not free it.
const LocationStyle* location_style_for(const Value& v) {
  const std::string token = token_text(v);
  if (token.empty()) return nullptr;
  const auto& index = style_index();
  const auto it = index.find(token);
  return it == index.end() ? nullptr : it->second;
}

// The style keeps its border as a colour, so palette_name turns it back into the key. That gives
// the key the row was written with because no two palette colours are equal.
Value location_frame(const Value& v) {
  const LocationStyle* style = location_style_for(v);
  if (!style) return Value();
  return Value::map({
      {"border"_kw, palette_name(style->border)},
      {"outer"_kw, style->outer},
      {"fill"_kw, style->fill},
      {"inset"_kw, style->inset},
      {"inner"_kw, style->inner},
      {"outer-line?"_kw, style->outer_line},
      {"step"_kw, style->step},
      {"gap"_kw, style->gap},
  });
}

}  // namespace zorva::app::styles::image_palette
