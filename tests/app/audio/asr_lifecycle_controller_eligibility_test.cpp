// Local eligibility: the cohort hash, the rollout buckets, platforms and the enabling flag, with
// wrongly typed policy values from the backend; and the effective policy read from the snapshot.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "asr_lifecycle_controller_fixture.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace asr_lifecycle_controller_eligibility_test {

using testing::ControllerTest;
using testing::event;

// The texts cover plain ASCII, a character outside the basic plane and the two inputs whose sum is
// zero. A change to the hash would move users between rollout buckets, so the numbers are fixed
// here.
TEST(CohortHash, KnownTexts) {
  struct Row {
    // The text is a std::string because a C string would cut the one-character text holding a zero
    // byte down to the empty text.
    std::string text;
    std::uint32_t hash;
  };
  // Values from an independent implementation of the hash.
  const std::vector<Row> rows = {
      {"anonymous", 3391985765u},
      {"abc", 74834163u},
      {"user-ada", 2518097837u},
      {"42", 1173596941u},
      // U+1F600 counts as two UTF-16 units; by code points it would hash to 1099132254.
      {"a\xF0\x9F\x98\x80", 513915998u},
      {"", 0u},
      {std::string(1, '\0'), 0u},  // a zero sum hashes to 0, not to the mix of 0
  };
  for (const Row& r : rows) EXPECT_EQ(cohort_hash(r.text), r.hash) << r.text;
  // The bucket is the hash modulo 100, its last two decimal digits: 3391985765 gives 65 and
  // 74834163 gives 63. The eligibility rows below depend on these two.
  EXPECT_EQ(cohort_hash("anonymous") % 100, 65u);
  EXPECT_EQ(cohort_hash("abc") % 100, 63u);
}

// Both keys are present even when their values are nil. That makes ctx(Value()) equal to the
// context the controller reports when none was set, which the last test compares.
Value ctx(const Value& platform, const Value& cohort_key = Value()) {
  return Value::map({{"platform"_kw, platform}, {"cohort-key"_kw, cohort_key}});
}
Value over(std::initializer_list<std::pair<Value, Value>> entries) { return Value::map(entries); }

TEST(LocalEligibility, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    Value policy;
    Value context;
    bool eligible;
  };
  // A key is eligible when its bucket lies below the rollout with its fraction cut off. Bucket 65
  // is refused at 65 and at 65.9, and admitted at 66. The rows with a wrongly typed rollout rely
  // on this too: if the text "50" were parsed, bucket 65 would be refused, but the row expects the
  // default and so admits it. The platform and the enabling flag are separate conditions, and a
  // nil platform passes even an empty list.
  const std::vector<Row> rows = {
      // "anonymous" is bucket 65.
      {"defaults, no context", Value(), Value::map(), true},
      {"rollout 0", over({{"rollout-percentage"_kw, 0}}), ctx(Value()), false},
      {"rollout 65", over({{"rollout-percentage"_kw, 65}}), ctx(Value()), false},
      {"rollout 65.9 counts as 65", over({{"rollout-percentage"_kw, 65.9}}), ctx(Value()), false},
      {"rollout 66", over({{"rollout-percentage"_kw, 66}}), ctx(Value()), true},
      {"rollout 66.0", over({{"rollout-percentage"_kw, 66.0}}), ctx(Value()), true},
      {"rollout 100", over({{"rollout-percentage"_kw, 100}}), ctx(Value()), true},
      {"rollout negative", over({{"rollout-percentage"_kw, -5}}), ctx(Value()), false},
      // "abc" is bucket 63; a key that is not a text is hashed as its printed form.
      {"abc at 63", over({{"rollout-percentage"_kw, 63}}), ctx(Value(), "abc"), false},
      {"abc at 64", over({{"rollout-percentage"_kw, 64}}), ctx(Value(), "abc"), true},
      {"false key is anonymous", over({{"rollout-percentage"_kw, 66}}), ctx(Value(), false), true},
      {"number key 42 (bucket 41) at 41", over({{"rollout-percentage"_kw, 41}}), ctx(Value(), 42), false},
      {"number key 42 (bucket 41) at 42", over({{"rollout-percentage"_kw, 42}}), ctx(Value(), 42), true},
      // The enabling flag: only true.
      {"attempt nil", over({{"local-attempt-enabled?"_kw, Value()}}), ctx(Value()), false},
      {"attempt \"true\"", over({{"local-attempt-enabled?"_kw, "true"}}), ctx(Value()), false},
      {"attempt false", over({{"local-attempt-enabled?"_kw, false}}), ctx(Value()), false},
      // Platforms.
      {"linux by default", Value(), ctx("linux"_kw), true},
      {"macos by default", Value(), ctx("macos"_kw), true},
      {"unknown platform", Value(), ctx("unknown"_kw), false},
      {"empty list, linux", over({{"enabled-platforms"_kw, Value::vector()}}), ctx("linux"_kw), false},
      {"empty list, nil platform", over({{"enabled-platforms"_kw, Value::vector()}}), ctx(Value()), true},
      {"override without the list keeps the default",
       over({{"rollout-percentage"_kw, 100}, {"max-partial-latency-ms"_kw, 10}}), ctx("linux"_kw), true},
      {"a set of platforms", over({{"enabled-platforms"_kw, Value::set({"linux"_kw})}}), ctx("linux"_kw), true},
      {"a list of platforms", over({{"enabled-platforms"_kw, Value::list({"web"_kw})}}), ctx("linux"_kw), false},
      {"a platform named by a text is another value", over({{"enabled-platforms"_kw, Value::vector({"linux"})}}),
       ctx("linux"_kw), false},
      // Wrongly typed values read as absent.
      {"rollout as a text", over({{"rollout-percentage"_kw, "50"}}), ctx(Value()), true},
      {"rollout nil", over({{"rollout-percentage"_kw, Value()}}), ctx(Value()), true},
      {"rollout NaN", over({{"rollout-percentage"_kw, nan}}), ctx(Value()), true},
      {"rollout infinite", over({{"rollout-percentage"_kw, -inf}}), ctx(Value()), true},
      {"platforms as a text", over({{"enabled-platforms"_kw, "web"}}), ctx("linux"_kw), true},
      {"platforms as a keyword", over({{"enabled-platforms"_kw, "web"_kw}}), ctx("linux"_kw), true},
      {"platforms as a map", over({{"enabled-platforms"_kw, Value::map({{"web"_kw, true}})}}), ctx("unknown"_kw),
       false},
      {"a policy that is no map", Value("everything"), ctx("linux"_kw), true},
      {"a context that is no map", Value(), Value(7), true},
  };
  for (const Row& r : rows) EXPECT_EQ(is_local_eligible_for(r.policy, r.context), r.eligible) << r.name;
}

// The steps build on one another: each dispatch changes the policy or the context, while the other
// keeps what an earlier step left there.
TEST_F(ControllerTest, ThePolicyAndContextAreReadFromTheSnapshotOverTheDefaults) {
  EXPECT_EQ(policy(), default_policy());
  EXPECT_EQ(runtime_context(), ctx(Value()));
  EXPECT_TRUE(is_local_eligible());

  // Only the rollout is overridden. The platform list is still the default one afterwards, so the
  // override is laid over the defaults and does not replace them.
  dispatch(
      event("policy-changed", {{"policy-value"_kw, over({{"rollout-percentage"_kw, 65}})}, {"occurred-at-ms"_kw, 1}}));
  EXPECT_EQ(policy(), default_policy().assoc("rollout-percentage"_kw, 65));
  EXPECT_EQ(policy().get("enabled-platforms"_kw), default_policy().get("enabled-platforms"_kw));
  EXPECT_FALSE(is_local_eligible()) << "anonymous is bucket 65";

  // The policy is still at 65 here. The changed answer comes from the key alone: 63 is below 65,
  // where the anonymous bucket was not.
  dispatch(event("runtime-context-changed",
                 {{"runtime-context-value"_kw, ctx("linux"_kw, "abc")}, {"occurred-at-ms"_kw, 2}}));
  EXPECT_EQ(runtime_context(), ctx("linux"_kw, "abc"));
  EXPECT_TRUE(is_local_eligible()) << "abc is bucket 63";

  // A nil context brings back the default one. The rollout of 65 still holds at this point, so an
  // anonymous key would be refused until the policy is replaced as well.
  dispatch(event("runtime-context-changed", {{"runtime-context-value"_kw, Value()}, {"occurred-at-ms"_kw, 3}}));
  EXPECT_EQ(runtime_context(), ctx(Value()));
  // A policy that is no map counts as no override at all, which removes the earlier 65 and makes
  // the anonymous key eligible again.
  dispatch(event("policy-changed", {{"policy-value"_kw, "not a policy"}, {"occurred-at-ms"_kw, 4}}));
  EXPECT_EQ(policy(), default_policy());
  EXPECT_TRUE(is_local_eligible());
}

}  // namespace asr_lifecycle_controller_eligibility_test
}  // namespace zorva::app::audio::asr_lifecycle_controller
