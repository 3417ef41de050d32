/*
 * Decides whether a local recognition attempt is allowed for a policy and runtime context. The
 * stored policy is laid over the defaults, then the enabled flag, the platform and the rollout
 * percentage are checked in that order. The rollout hashes the cohort key to a bucket from 0 to
 * 99, so a key keeps its answer while the policy and platform stay the same.
 */
#include <cmath>
#include <cstdint>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/data/util/text_forms.h"
#include "core/text.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace {

// n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined.
std::uint32_t rotl32(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The policy's :enabled-platforms contains the platform; a value that is no vector, list or set
// reads as the default list.
bool platform_enabled(const Value& policy, const Value& platform) {
  Value platforms = policy.get("enabled-platforms"_kw);
  if (!(platforms.is_vector() || platforms.is_list() || platforms.is_set()))
    platforms = default_policy().get("enabled-platforms"_kw);
  for (const Value& p : platforms.items())
    if (p == platform) return true;
  return false;
}

// The bucket is below the rollout percentage, its fraction dropped; a percentage that is not a
// finite number reads as 100.
bool within_rollout(const Value& percentage, std::uint32_t bucket) {
  // A percentage of 25 admits buckets 0 to 24, 0 admits none and 100 admits all.
  if (percentage.is_int()) return static_cast<std::int64_t>(bucket) < percentage.as_int();
  if (percentage.is_double() && std::isfinite(percentage.as_double()))
    return static_cast<double>(bucket) < std::trunc(percentage.as_double());
  return bucket < 100;
}

}  // namespace

// The first stage folds the UTF-16 units with factor 31, wrapping at 32 bits: "ab" gives 97 * 31 +
// 98 = 3105. A zero sum, as from an empty text, skips the mixing and returns 0.
std::uint32_t cohort_hash(std::string_view text) {
  std::uint32_t h = 0;
  for (const char16_t unit : text::to_utf16(text)) h = h * 31u + unit;
  if (h == 0) return 0;
  // MurmurHash3 x86_32 of the one 4-byte block h, seed 0, length 4.
  std::uint32_t k = h * 0xcc9e2d51u;
  k = rotl32(k, 15);
  k *= 0x1b873593u;
  std::uint32_t m = rotl32(k, 13);
  m = m * 5u + 0xe6546b64u;
  m ^= 4u;
  m ^= m >> 16;
  m *= 0x85ebca6bu;
  m ^= m >> 13;
  m *= 0xc2b2ae35u;
  m ^= m >> 16;
  return m;
}

Value policy() {
  const Value stored = snapshot().get("policy"_kw);
  return stored.is_map() ? merge(default_policy(), stored) : default_policy();
}

Value runtime_context() {
  const Value context = snapshot().get("runtime-context"_kw);
  return context.is_map() ? context : Value::map({{"platform"_kw, Value()}, {"cohort-key"_kw, Value()}});
}

// Merges the defaults itself, so a caller may pass a partial policy. A nil platform skips the
// platform check.
bool is_local_eligible_for(const Value& policy, const Value& runtime_context) {
  const Value effective = policy.is_map() ? merge(default_policy(), policy) : default_policy();
  const Value platform = runtime_context.get("platform"_kw);
  const Value cohort_key = runtime_context.get("cohort-key"_kw);

  if (!detail::is_true(effective.get("local-attempt-enabled?"_kw))) return false;
  if (!platform.is_nil() && !platform_enabled(effective, platform)) return false;
  // Contexts without a cohort key share one bucket, so they are all inside or all outside the
  // rollout together.
  const std::string cohort = !cohort_key.truthy()     ? std::string("anonymous")
                             : cohort_key.is_string() ? std::string(cohort_key.as_string())
                                                      : util::str(cohort_key);
  return within_rollout(effective.get("rollout-percentage"_kw), cohort_hash(cohort) % 100);
}

bool is_local_eligible() { return is_local_eligible_for(policy(), runtime_context()); }

}  // namespace zorva::app::audio::asr_lifecycle_controller
