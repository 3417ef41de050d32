#include "app/state/transaction_entry.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/edn.h"
#include "support/value_printing.h"

namespace zorva::app::state::connection {
namespace transaction_entry_test {

Value edn(std::string_view text) { return edn::read(text); }

TEST(AbsentValueRewrite, TransactionData) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"nil", "[]"},
      {"[]", "[]"},
      // Existing entities: an absent attribute becomes a retraction of all its values.
      {"[{:db/id 5 :a nil :b 1}]", "[[:db/retract 5 :a] {:db/id 5 :b 1}]"},
      {R"([{:db/id [:user/id "u1"] :user/display-name nil}])",
       R"([[:db/retract [:user/id "u1"] :user/display-name] {:db/id [:user/id "u1"]}])"},
      {"[{:db/id 5 :session/members []}]", "[[:db/retract 5 :session/members] {:db/id 5}]"},
      {"[{:db/id 5 :a ()}]", "[[:db/retract 5 :a] {:db/id 5}]"},
      // Temporary ids and entities without an id retract nothing.
      {R"([{:db/id "t1" :x/name nil}])", R"([{:db/id "t1"}])"},
      {"[{:db/id -3 :x/name nil :x/n 2}]", "[{:db/id -3 :x/n 2}]"},
      {"[{:a/b nil}]", "[]"},
      // Values that are not absent.
      {"[{:db/id 5 :a/list [nil]}]", "[{:db/id 5 :a/list []}]"},
      {"[{:db/id 5 :a/tags #{}}]", "[{:db/id 5 :a/tags #{}}]"},
      {R"([{:db/id 5 :a/name "" :a/flag false :a/n 0}])", R"([{:db/id 5 :a/name "" :a/flag false :a/n 0}])"},
      {"[{:db/id 5 :a/list (1 nil [] 2)}]", "[{:db/id 5 :a/list [1 2]}]"},
      // Lookup refs as values and as ids.
      {"[{:db/id 5 :a/ref [:user/id nil]}]", "[[:db/retract 5 :a/ref] {:db/id 5}]"},
      {"[{:db/id [:user/id nil] :a 1 :b nil}]", "[[:db/retract [:user/id nil] :b]]"},
      {"[{:db/id [] :a 1}]", "[]"},
      // Nested entity maps: cleaned, and omitted when nothing is left.
      {"[{:db/id 5 :a/child {:x/y nil}}]", "[[:db/retract 5 :a/child] {:db/id 5}]"},
      {"[{:db/id 5 :a/child {:db/id 9 :x/y nil :x/z 1}}]", "[{:db/id 5 :a/child {:db/id 9 :x/z 1}}]"},
      {"[{:db/id 5 :a/kids [{:x/y nil} {:x/z 2}]}]", "[{:db/id 5 :a/kids [{:x/z 2}]}]"},
      // Operation vectors.
      {"[[:db/add 5 :a nil] [:db/add 5 :a []] [:db/add [:user/id nil] :a 1] [:db/retract 7 :a/b nil]]", "[]"},
      {"[[:db/retract 7 :a/b] (:db/add 7 :a/c 1) [:db/retractEntity [:user/id \"u\"]]]",
       "[[:db/retract 7 :a/b] [:db/add 7 :a/c 1] [:db/retractEntity [:user/id \"u\"]]]"},
      {"[[:db/add 7 :a/m {:k nil}]]", "[[:db/add 7 :a/m {:k nil}]]"},
      {"[nil [] 3]", "[3]"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_nil_tx_data(edn(c.in)), edn(c.out)) << c.in;
  // Data that is not sequential is left for the store to refuse.
  EXPECT_EQ(rewrite_nil_tx_data(edn("{:db/id 5}")), edn("{:db/id 5}"));
}

// One map object standing several times (snapshot data shares its identity maps) is rewritten
// as its separate copies are, retractions included, in place each time.
TEST(AbsentValueRewrite, ARepeatedMapObjectAsItsCopies) {
  const Value shared = edn("{:db/id 5 :a nil :b 1}");
  const Value other = edn(R"({:db/id "t" :x/name nil :x/n 2})");
  const Value data = Value::vector({shared, other, shared, edn("[:db/add 5 :c 3]"), shared});
  const Value copies = edn(R"([{:db/id 5 :a nil :b 1} {:db/id "t" :x/name nil :x/n 2} {:db/id 5 :a nil :b 1}
                               [:db/add 5 :c 3] {:db/id 5 :a nil :b 1}])");
  EXPECT_EQ(rewrite_nil_tx_data(data), rewrite_nil_tx_data(copies));
  EXPECT_EQ(rewrite_nil_tx_data(data),
            edn(R"([[:db/retract 5 :a] {:db/id 5 :b 1} {:db/id "t" :x/n 2} [:db/retract 5 :a] {:db/id 5 :b 1}
                    [:db/add 5 :c 3] [:db/retract 5 :a] {:db/id 5 :b 1}])"));
}

TEST(AbsentValueRewrite, Collections) {
  EXPECT_TRUE(is_sequential_collection(edn("[1]")));
  EXPECT_TRUE(is_sequential_collection(edn("(1)")));
  EXPECT_FALSE(is_sequential_collection(edn("#{1}")));
  EXPECT_FALSE(is_sequential_collection(edn("{:a 1}")));
  EXPECT_FALSE(is_sequential_collection(""));
  EXPECT_TRUE(is_empty_collection(edn("()")));
  EXPECT_FALSE(is_empty_collection(edn("#{}")));
  EXPECT_FALSE(is_empty_collection(""));
}

}  // namespace transaction_entry_test
}  // namespace zorva::app::state::connection
