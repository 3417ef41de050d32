// Trigger-phrase overlap: whether two trigger phrases would fire on the same speech, and how
// badly, and the overlaps of one scene's phrases with each other and with other scenes'.
//
// Pure functions over plain values; nothing is logged, since the phrases are the user's own words.
// Loop thread (they read and make Values).
//
// A normalized text is a non-empty string of lower-case ASCII letters, digits and single blanks
// with no blank at either end; being ASCII, its bytes are its characters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"

namespace zorva::data_structures::triggers {

// A normalized text shorter than this is never matched fuzzily inside another text.
inline constexpr std::size_t kFuzzyMinLength = 5;
// Least similarity of a fuzzy match; 1 minus it is the edit allowance per length of the
// possible-overlap test.
inline constexpr double kFuzzySimilarityThreshold = 0.75;
// Least similarity for two different words to count as the same word.
inline constexpr double kTokenSimilarityThreshold = 0.8;

// The 22 stop words, dropped from content tokens.
std::span<const std::string_view> trigger_stop_words();
bool is_trigger_stop_word(std::string_view word);

// --- reading triggers and scenes ---------------------------------------------
// :scene-trigger/phrase, else :phrase, else :trigger/phrase of a map; any other value is its own
// phrase.
Value trigger_phrase(const Value& trigger);
// :scene-trigger/id, else :id of a map; nil for any other value.
Value trigger_id(const Value& trigger);
// :scene/id, else :scene-id, else :id.
Value scene_id(const Value& scene);
// :scene/name, else :name.
Value scene_name(const Value& scene);
// :scene/triggers, else :triggers, else an empty vector.
Value scene_triggers(const Value& scene);
// Both scenes have ids and the ids' string forms are equal (a UUID id equals its text).
bool is_same_scene(const Value& a, const Value& b);

// --- text --------------------------------------------------------------------
// The string form of the value, lower-cased, every run of characters other than A-Z, a-z and
// 0-9 made one blank (accented letters included), trimmed; nullopt for nil and for an empty
// result.
std::optional<std::string> normalize_trigger_text(const Value& v);
// The normalized text's words; nullopt when the text normalizes to nothing.
std::optional<std::vector<std::string>> normalized_trigger_words(const Value& v);
// The words of a normalized text without the stop words, in order.
std::vector<std::string> trigger_content_tokens(std::string_view normalized);

// --- edit distance -------------------------------------------------------------
// The classic edit distance (insert, delete and substitute cost 1 each), elements compared with
// ==, one previous row kept.
template <class A, class B>
std::size_t levenshtein_distance(const A& a, const B& b) {
  const std::size_t m = std::size(b);
  std::vector<std::size_t> row(m + 1);
  for (std::size_t j = 0; j <= m; ++j) row[j] = j;
  std::size_t i = 0;
  for (const auto& x : a) {
    ++i;
    std::size_t diagonal = row[0];
    row[0] = i;
    std::size_t j = 0;
    for (const auto& y : b) {
      ++j;
      const std::size_t substitute = diagonal + (x == y ? 0 : 1);
      diagonal = row[j];
      row[j] = std::min({substitute, row[j] + 1, row[j - 1] + 1});
    }
  }
  return row[m];
}
// 1 - distance / the longer length; 1.0 when both are empty.
template <class A, class B>
double levenshtein_similarity(const A& a, const B& b) {
  const std::size_t longer = std::max(std::size(a), std::size(b));
  if (longer == 0) return 1.0;
  return 1.0 - static_cast<double>(levenshtein_distance(a, b)) / static_cast<double>(longer);
}
// The same over values: strings as sequences of characters (UTF-16 units), vectors and lists as
// sequences of their elements (nil is empty). TypeError for other kinds.
std::size_t levenshtein_distance(const Value& a, const Value& b);
double levenshtein_similarity(const Value& a, const Value& b);

// --- tokens ---------------------------------------------------------------------
// Equal words, or words of 4 characters or more whose similarity reaches 0.8.
bool is_trigger_tokens_similar(std::string_view a, std::string_view b);
// Greedy, order-keeping count of the tokens of `as` that find a similar token in what is left
// of `bs` after the previous match. Not symmetric.
std::size_t ordered_content_token_match_count(std::span<const std::string> as, std::span<const std::string> bs);
// Whether enough of the trigger's content tokens are matched in order in the candidate:
// max(ceil(n/2), 1, min(n, 2)) of n; false when the trigger has none.
bool is_sufficient_content_token_match(std::string_view trigger, std::string_view candidate);
// m / n when the better directional match count m reaches max(2, ceil(n/2)), n being the larger
// token count; nullopt otherwise and when either text has no content token.
std::optional<double> content_token_overlap_similarity(std::string_view a, std::string_view b);

// --- overlap rules -----------------------------------------------------------------
// `part` is not empty, not longer than `words`, and occurs in it contiguously.
bool is_contains_word_sequence(std::span<const std::string> words, std::span<const std::string> part);
// One text's words occur contiguously in the other's, or a one-word text occurs as a substring
// of the other text.
bool is_definite_overlap(std::string_view a, std::string_view b, std::span<const std::string> words_a,
                         std::span<const std::string> words_b);
// 1 - d / longer length when the texts share enough content tokens and their edit distance d is
// at most floor(0.25 la) + floor(0.25 lb); nullopt otherwise or when either is missing.
std::optional<double> possible_fuzzy_overlap_similarity(std::optional<std::string_view> a,
                                                        std::optional<std::string_view> b);

// Windows of the text's words whose sizes bracket the trigger's word count n (max(n-1, 1) to
// n+2), by start position and then size. Produced one at a time, so a consumer that stops at the
// first hit does no more work. Borrows both texts: they must outlive the sequence.
class TriggerWindowCandidates {
 public:
  TriggerWindowCandidates(std::string_view text, std::string_view trigger);
  // The next window's text, or nullopt when there are no more.
  std::optional<std::string> next();

 private:
  std::string_view text_;
  std::vector<std::pair<std::size_t, std::size_t>> words_;  // [begin, end) byte ranges
  std::size_t smallest_;
  std::size_t largest_;
  std::size_t start_ = 0;
  std::size_t size_;
};

// {:match-type :exact :similarity 1.0}, {:match-type :fuzzy :similarity s :candidate <window>},
// or nil: whether the trigger phrase occurs in the text exactly or nearly.
Value trigger_match(const Value& text, const Value& trigger);

// {:reason :identical|:contained|:probable-overlap :severity :error|:warning :similarity s} or
// nil. Writes one diagnostic line per call, also when the result is nil.
Value classify_trigger_overlap(const Value& a, const Value& b);

// Overlaps of each trigger of `scene` with each trigger of the other scenes (a scene that is the
// same scene is left out), each with the eight :current-*/:conflicting-* keys; duplicates removed,
// the first kept.
Value scene_trigger_conflicts(const Value& scene, const Value& other_scenes);
// Overlaps among the scene's own triggers, pairs of one trigger (equal ids) left out.
Value scene_trigger_internal_conflicts(const Value& scene);

}  // namespace zorva::data_structures::triggers
