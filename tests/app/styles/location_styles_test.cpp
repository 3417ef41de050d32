// Reducing titles and location texts to a location, and the built-in frames of the locations.
#include "app/styles/location_styles.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/data/data_structures/customization.h"
#include "app/styles/image_palette.h"
#include "core/edn.h"
#include "support/value_printing.h"

namespace zorva::app::styles::image_palette {
namespace location_styles_test {

// Checks how a title or location text is reduced to a location and how that location yields a
// frame. A text goes through location_token, which gives a folded lower-case word or nil.
// location_name turns that token into the spelling of the style table, and location_style_for
// finds the table entry from which location_frame builds its map. Texts that the table lacks still
// have a token and a name, but no style and a nil frame. The last test walks the whole table and
// sends each name back through these functions.
TEST(LocationToken, FirstWordWithoutDigitsLowerCasedAndFolded) {
  const std::vector<std::pair<Value, Value>> cases = {
      {"Caves of ice", "cave"},
      {"Mountains3 someone", "mountain"},
      {"FeyWild2", "feywild"},
      {"Fewild", "feywild"},
      {"MagicWild", "feywild"},
      {"Void", "astral"},
      {"Shadow", "shadowfell"},
      {"  Forest  ", "forest"},
      {"\tForest\nclearing", "forest"},
      {"Forest\u3000clearing", "forest"},  // ideographic space separates words too
      {"Mountain12", "mountain"},
      {"Tavern2b", "tavern2b"},  // only digits at the end go
      {"2Forest", "2forest"},
      {"Nine Hells", "nine"},
      {"Library", "library"},
      {"forest"_kw, ":forest"},
      {"", Value()},
      {"   ", Value()},
      {"1234 Forest", Value()},
      {Value(), Value()},
  };
  for (const auto& [in, token] : cases) EXPECT_EQ(location_token(in), token) << edn::print(in);
}

// The lookup goes by token, so case, plural and trailing digits are gone before the table is
// asked: "ShadowFell2 someone" becomes "shadowfell" and comes back as "Shadowfell". "Nine Hells"
// gives "nine", because the first word alone counts, and that is no table name.
TEST(LocationName, TableSpellingElseTheToken) {
  const std::vector<std::pair<Value, Value>> cases = {
      {"ShadowFell2 someone", "Shadowfell"},
      {"NINEHELLS", "NineHells"},
      {"ninehells", "NineHells"},
      {"fewild", "FeyWild"},
      {"Caves", "Cave"},
      {"Library", "library"},
      {"Nine Hells", "nine"},
      {"forest"_kw, ":forest"},
      {" ", Value()},
      {Value(), Value()},
  };
  for (const auto& [in, name] : cases) EXPECT_EQ(location_name(in), name) << edn::print(in);
}

TEST(LocationStyleFor, AnyCaseAndTrailingDigits) {
  for (const Value& v : {Value("Forest"), Value("FOREST"), Value("forest12"), Value("Forest7 someone")}) {
    const LocationStyle* style = location_style_for(v);
    ASSERT_NE(style, nullptr) << edn::print(v);
    EXPECT_EQ(style->name, "Forest");
  }
  // "2Forest" keeps its leading digit and the keyword keeps its colon, so their tokens "2forest"
  // and ":forest" miss the table entry for "Forest".
  for (const Value& v : {Value("Library"), Value("2Forest"), Value("forest"_kw), Value(""), Value()}) {
    EXPECT_EQ(location_style_for(v), nullptr) << edn::print(v);
    EXPECT_EQ(location_frame(v), Value()) << edn::print(v);
  }
}

TEST(LocationFrame, AstralTitle) {
  EXPECT_EQ(location_frame("Astral2 someone"),
            edn::read("{:border :gray :outer 2.0 :fill :glass :inset 10.0 :inner 12.0 :outer-line? false "
                      ":step 22.0 :gap 2.0}"));
  EXPECT_EQ(location_frame("volcano"),
            edn::read("{:border :red :outer 0.0 :fill :slate :inset 11.0 :inner 0.0 :outer-line? true "
                      ":step 5.0 :gap 8.0}"));
}

// Each name comes back through location_name; each frame names a palette key, has the eight keys
// and no :opacity, and is already a normalised frame (every number within its range).
TEST(LocationStyles, EveryLocationRoundTrips) {
  ASSERT_EQ(location_styles().size(), 24u);
  int slate = 0;
  std::vector<std::string_view> without_outer_line;
  for (const LocationStyle& style : location_styles()) {
    SCOPED_TRACE(std::string(style.name));
    const Value name(style.name);
    EXPECT_EQ(location_name(name), name);
    // The addresses are compared, so the lookup must return the entry inside the table and not a
    // copy; the loop variable has to stay a reference for this to hold.
    EXPECT_EQ(location_style_for(name), &style);
    const Value frame = location_frame(name);
    ASSERT_TRUE(frame.is_map());
    EXPECT_EQ(frame.count(), 8u);
    EXPECT_FALSE(frame.contains("opacity"_kw));
    EXPECT_EQ(palette_color(frame.get("border"_kw)), style.border);
    const Value normal = data_structures::customization::normalize_frame(frame);
    // The fill is not in this list; it is checked by the count of slate entries after the loop.
    for (const Value& k : {"outer"_kw, "step"_kw, "inner"_kw, "inset"_kw, "gap"_kw, "outer-line?"_kw, "border"_kw}) {
      EXPECT_EQ(normal.get(k), frame.get(k)) << edn::print(k);
    }
    if (style.fill == "slate"_kw) ++slate;
    if (!style.outer_line) without_outer_line.push_back(style.name);
  }
  EXPECT_EQ(slate, 12);
  EXPECT_EQ(without_outer_line, (std::vector<std::string_view>{"Astral", "Countryside"}));
}

}  // namespace location_styles_test
}  // namespace zorva::app::styles::image_palette
