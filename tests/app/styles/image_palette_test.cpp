// The border palette, the image colour table, and the active title the fancy style reads.
#include "app/styles/image_palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/styles/location_styles.h"
#include "core/edn.h"
#include "support/value_printing.h"

namespace zorva::app::styles {

void PrintTo(Color c, std::ostream* os) { *os << std::hex << "0x" << c.argb; }

namespace image_palette {
namespace image_palette_test {

constexpr Color kGray{0xFFA7A7A7};
constexpr Color kRed{0xFF992B23};
constexpr Color kGreen{0xFF56AD5B};
constexpr Color kBlue{0xFF18C8E0};
constexpr Color kPurple{0xFFA46DC9};
constexpr Color kGold{0xFFF5D68C};

// The whole title of the one row that begins with the location word and number.
Value title_of(std::string_view word) {
  for (const ImageColorRow& row : image_color_rows()) {
    if (row.title.starts_with(std::string(word) + " ")) return Value(row.title);
  }
  ADD_FAILURE() << "no row begins with " << word;
  return Value();
}

TEST(BorderPalette, ColorOfAKey) {
  const std::vector<std::pair<Value, std::optional<Color>>> cases = {
      {"gray"_kw, kGray},
      {"red"_kw, kRed},
      {"green"_kw, kGreen},
      {"blue"_kw, kBlue},
      {"purple"_kw, kPurple},
      {"gold"_kw, kGold},
      {"blue", kBlue},
      {"gold", kGold},
      // A text is the keyword's name exactly: nothing stripped, trimmed or lowered.
      {":blue", std::nullopt},
      {"Blue", std::nullopt},
      {"blue ", std::nullopt},
      {" blue", std::nullopt},
      {"ui/blue", std::nullopt},
      {"ui/blue"_kw, std::nullopt},
      // Frame borders the palette does not offer, and things that name no colour at all.
      {"black"_kw, std::nullopt},
      {"white", std::nullopt},
      {Value(), std::nullopt},
      {false, std::nullopt},
      {3, std::nullopt},
  };
  for (const auto& [key, color] : cases) EXPECT_EQ(palette_color(key), color) << edn::print(key);
}

TEST(BorderPalette, NameOfAColorIsTheInverse) {
  std::set<std::uint32_t> seen;
  for (const PaletteEntry& e : border_palette()) {
    EXPECT_TRUE(seen.insert(e.color.argb).second) << "two keys share " << e.color.argb;
    EXPECT_EQ(palette_name(e.color), e.key);
    EXPECT_EQ(palette_color(e.key), e.color);
  }
  EXPECT_EQ(border_palette().size(), 6u);
  EXPECT_EQ(palette_name(Color{0xFFF5D68C}), "gold"_kw);
  EXPECT_EQ(palette_name(Color{0xFF000000}), Value());
  EXPECT_EQ(palette_name(Color{0x00F5D68C}), Value());  // the alpha is part of the colour
  EXPECT_EQ(palette_name(std::nullopt), Value());
}

// Every row, whatever its source: a dark opaque glass, a palette border, and a title whose first
// word names a location (so its border is that location's).
TEST(ImageColorTable, RowsKeepTheTableBounds) {
  std::set<std::string_view> titles;
  for (const ImageColorRow& row : image_color_rows()) {
    SCOPED_TRACE(std::string(row.title));
    EXPECT_TRUE(titles.insert(row.title).second);
    const std::uint32_t a = row.glass >> 24, r = (row.glass >> 16) & 0xFF, g = (row.glass >> 8) & 0xFF,
                        b = row.glass & 0xFF;
    EXPECT_EQ(a, 0xFFu);
    EXPECT_EQ(std::max({r, g, b}), 0x51u);
    EXPECT_GE(std::min({r, g, b}), 0x27u);
    EXPECT_LE(std::min({r, g, b}), 0x3Fu);
    EXPECT_NE(row.border, "gray");
    const std::optional<Color> border = palette_color(Value::keyword(row.border));
    ASSERT_TRUE(border.has_value());
    EXPECT_EQ(colors_for(Value(row.title)), (ColorEntry{Color{row.glass}, *border}));
    const LocationStyle* style = location_style_for(Value(row.title));
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(border_for(Value(row.title)), style->border);
  }
}

TEST(ImageColorTable, TellingRows) {
  struct Case {
    std::string_view word;
    std::uint32_t glass;
    Color border;
  };
  const std::vector<Case> cases = {
      {"Mountain2", 0xFF51463F, kRed},      {"Mountain12", 0xFF3F4151, kBlue}, {"Mountains", 0xFF3F514F, kGreen},
      {"Fewild2", 0xFF3F514A, kGreen},      {"NineHells", 0xFF512E32, kRed},   {"Astral2", 0xFF274C51, kBlue},
      {"Unspecified4", 0xFF2A5142, kGreen}, {"Volcano2", 0xFF50513F, kGold},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colors_for(title_of(c.word)), (ColorEntry{Color{c.glass}, c.border})) << c.word;
  }
}

TEST(ImageColorTable, TitlesMatchOnlyAsWholeTexts) {
  const std::string title(image_color_rows().front().title);
  const std::string upper = [&] {
    std::string s = title;
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  }();
  const std::string first_word = title.substr(0, title.find(' '));
  const std::vector<Value> misses = {
      Value(title + " "),
      Value(" " + title),
      Value(first_word + "  " + title.substr(first_word.size() + 1)),
      Value(first_word + title.substr(first_word.size() + 1)),
      Value(upper),
      Value(first_word),
      Value::keyword(title),
      Value(),
      Value(false),
      Value(""),
  };
  ASSERT_TRUE(colors_for(Value(title)).has_value());
  for (const Value& v : misses) EXPECT_EQ(colors_for(v), std::nullopt) << edn::print(v);
}

TEST(ImageColorTable, BorderComesFromTheLocationFirst) {
  // The Mountain rows carry red in their entries; the Mountain location's border is gray.
  const Value mountain2 = title_of("Mountain2");
  ASSERT_EQ(colors_for(mountain2)->border, kRed);
  EXPECT_EQ(border_for(mountain2), kGray);
  EXPECT_EQ(border_for("Forest someone"), kGreen);         // not in the table, names a location
  EXPECT_EQ(border_for("Library someone"), std::nullopt);  // neither
  EXPECT_EQ(border_for(Value()), std::nullopt);
}

TEST(ActiveTitle, FollowsEachActivation) {
  const Value in_table = title_of("Mountain2");
  EXPECT_EQ(activate(in_table), colors_for(in_table));
  EXPECT_EQ(active_title(), in_table);
  EXPECT_EQ(active_border(), kGray);
  EXPECT_EQ(active_background(), Color{0xFF51463F});

  // Not in the table, but its first word names a location.
  EXPECT_EQ(activate("Forest anyone"), std::nullopt);
  EXPECT_EQ(active_border(), kGreen);
  EXPECT_EQ(active_background(), std::nullopt);

  // A keyword is activated by its printed text, colon and all.
  EXPECT_EQ(activate("forest"_kw), std::nullopt);
  EXPECT_EQ(active_title(), Value(":forest"));
  EXPECT_EQ(active_border(), std::nullopt);

  for (const Value& none : {Value(), Value(false)}) {
    activate(in_table);
    EXPECT_EQ(activate(none), std::nullopt);
    EXPECT_EQ(active_title(), Value());
    EXPECT_EQ(active_border(), std::nullopt);
    EXPECT_EQ(active_background(), std::nullopt);
  }
}

}  // namespace image_palette_test
}  // namespace image_palette
}  // namespace zorva::app::styles
