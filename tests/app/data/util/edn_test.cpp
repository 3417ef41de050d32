// Message texts of the session and speech streams read into maps.
#include "app/data/util/edn.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/error.h"
#include "support/value_printing.h"

namespace zorva::util::edn {
namespace edn_test {

TEST(DecodeEdnObject, MapsOnly) {
  const std::vector<std::pair<std::string, Value>> cases = {
      {"{:type :transcript :text \"hi\"}", Value::map({{"type"_kw, "transcript"_kw}, {"text"_kw, "hi"}})},
      {"  {:a 1} {:b 2}", Value::map({{"a"_kw, 1}})},  // the first value only
      {"{:a 1} (", Value::map({{"a"_kw, 1}})},         // what follows it is not read
      {"[1 2]", Value::map()},
      {"42", Value::map()},
      {"nil", Value::map()},
      {"", Value::map()},
      {" \t\r\n", Value::map()},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(decode_edn_object(text), decoded) << text;
  EXPECT_EQ(decode_edn_object(Value()), Value::map());
  EXPECT_EQ(decode_edn_object(Value("{:a 1}")), Value::map({{"a"_kw, 1}}));
}

TEST(DecodeEdnObject, ReaderErrorsReachTheCaller) {
  EXPECT_THROW(decode_edn_object("{:a"), ParseError);
  EXPECT_THROW(decode_edn_object("#unknown/tag 1"), ParseError);
  EXPECT_THROW(decode_edn_object(Value(5)), TypeError);
}

}  // namespace edn_test
}  // namespace zorva::util::edn
