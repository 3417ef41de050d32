// Spans util/uuid.cpp and data_structures/assets.cpp.
// Identifiers: context value ids and new random identifiers.
#include "app/data/util/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/data/data_structures/assets.h"
#include "core/error.h"

namespace zorva {
namespace uuid_test {

TEST(ContextValueId, SlugTable) {
  // The id is the type's name, a slash and the label in lower case, with each run of other
  // characters turned into one hyphen and none left at the ends. In "Café Noir" the accented
  // letter and the blank form one run, giving caf-noir. A label with nothing usable leaves
  // "mood/".
  const std::vector<std::tuple<Value, Value, std::string>> cases = {
      {"location"_kw, "  Dark Forest!! ", "location/dark-forest"},
      {"mood"_kw, "Caf\xC3\xA9 Noir", "mood/caf-noir"},
      {"scene"_kw, "No Scene", "scene/no-scene"},
      {"mood"_kw, "Calm Night", "mood/calm-night"},
      {"mood"_kw, Value(), "mood/"},
      {"mood"_kw, false, "mood/"},
      {"mood"_kw, "!!!", "mood/"},
      {"mood"_kw, "a--b__c", "mood/a-b-c"},
      {"mood"_kw, "Track 7", "mood/track-7"},
      {"mood"_kw, 42, "mood/42"},
      {"ui/mood"_kw, "Calm", "mood/calm"},  // the type's namespace is left out
      {"location"_kw,
       "\xE2\x84\xAA"
       "eep",
       "location/keep"},  // KELVIN SIGN lowers to k in every locale
  };
  for (const auto& [type, label, id] : cases)
    EXPECT_EQ(data_structures::assets::context_value_id(type, label), id) << id;
  // A nil label is accepted, but a nil type throws.
  EXPECT_THROW(data_structures::assets::context_value_id(Value(), "x"), TypeError);
}

TEST(UuidV4, StandardTextFormOfRandomVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = util::uuid::v4();
    ASSERT_EQ(id.size(), 36u) << id;
    for (char c : id) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-') << id;
    const std::optional<Uuid> parsed = Uuid::parse(id);
    ASSERT_TRUE(parsed) << id;
    EXPECT_EQ(parsed->version(), 4);
    // The mask keeps the top two bits, which must be 10, so the byte lies in 0x80..0xBF.
    EXPECT_EQ(parsed->bytes[8] & 0xC0, 0x80) << id;  // RFC 4122 variant
    seen.insert(id);
  }
  // The set drops repeats, so a full count means all ids differed.
  EXPECT_EQ(seen.size(), 1000u);
  // Comparing addresses shows that both calls return the same generator object.
  EXPECT_EQ(&util::uuid::uuid_gen(), &util::uuid::uuid_gen());
}

}  // namespace uuid_test
}  // namespace zorva
