#include "core/value.h"

#include <gtest/gtest.h>

#include "core/edn.h"
#include "core/error.h"

namespace zorva {
namespace {

TEST(ValueTest, MapBuildLookupAndIterationOrder) {
  Value m = Value::map({{"user/id"_kw, 42}, {"user/name"_kw, "Ada"}});
  m = std::move(m).assoc("user/age"_kw, 36);
  EXPECT_EQ(m.get("user/id"_kw), Value(42));
  EXPECT_EQ(m.find("missing"_kw), nullptr);
  std::vector<std::string> keys;
  for (const MapEntry& e : m.entries()) keys.emplace_back(e.key.qualified_name());
  EXPECT_EQ(keys, (std::vector<std::string>{"user/id", "user/name", "user/age"}));
  EXPECT_EQ(edn::print(m), "{:user/id 42, :user/name \"Ada\", :user/age 36}");
}

}  // namespace
}  // namespace zorva
