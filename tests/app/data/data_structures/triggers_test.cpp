/*
 * Checks how trigger phrases are normalized, compared and reported as conflicts between scenes,
 * from the smallest step upwards. Text becomes lower-case words, words lose their stop words, and
 * edit distance together with ordered token matches decides whether two phrases overlap; conflict
 * rows are then built from those classifications. Two plain models stand beside the tested
 * functions: a recursive edit distance run on random texts, and the overlap rules composed from
 * the public pieces, run on every pair of a phrase list. Tests on the fixture also require an
 * empty log.
 */
#include "app/data/data_structures/triggers.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/edn.h"
#include "core/error.h"
#include "core/log.h"
#include "core/random.h"
#include "support/value_printing.h"

namespace zorva::data_structures::triggers {
namespace triggers_test {

// Captures the log for the fixture's lifetime: the phrases compared are the user's own words, so
// comparing them writes nothing (they once went out in a line per pair, on every keystroke).
class TriggersTest : public ::testing::Test {
 protected:
  // The framework calls this after the test body and before it destroys the fixture, so capture_
  // still holds what the body logged.
  void TearDown() override { EXPECT_EQ(capture_.lines(), std::vector<std::string>()); }
  log::Capture capture_;
};

// A nil id makes a trigger that has a phrase but no identity, which the conflict tests use.
Value trigger(Value id, Value phrase) {
  return Value::map({{"scene-trigger/id"_kw, std::move(id)}, {"scene-trigger/phrase"_kw, std::move(phrase)}});
}

Value scene(Value id, Value name, std::vector<Value> triggers) {
  return Value::map({{"scene/id"_kw, std::move(id)},
                     {"scene/name"_kw, std::move(name)},
                     {"scene/triggers"_kw, Value::vector(std::move(triggers))}});
}

std::vector<std::string> words(std::initializer_list<const char*> ws) { return {ws.begin(), ws.end()}; }

TEST(TriggerText, Normalization) {
  // Lower-casing comes before filtering, or KELVIN SIGN would be dropped instead of becoming k.
  // Each run of characters other than a-z and 0-9 then turns into one blank and the ends are
  // trimmed. Text with nothing left gives nullopt, not an empty string.
  const std::vector<std::pair<Value, std::optional<std::string>>> cases = {
      {"The Dragon!", "the dragon"},
      {"  A--B   c ", "a b c"},
      {"caf\xC3\xA9", "caf"},  // accented letters are not kept
      {"na\xC3\xAFve", "na ve"},
      {"\xE2\x84\xAAing", "king"},  // KELVIN SIGN lowers to k
      {"!!!", std::nullopt},
      {"", std::nullopt},
      {Value(), std::nullopt},
      {42, "42"},
      {"Foo/Bar"_kw, "foo bar"},  // a keyword's string form has its colon
      {false, "false"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_trigger_text(input), expected) << to_edn(input);
  // Repeated words stay, in their order, because the overlap rules compare words as sequences.
  EXPECT_EQ(normalized_trigger_words("Red, red dragon"), words({"red", "red", "dragon"}));
  EXPECT_EQ(normalized_trigger_words("..."), std::nullopt);
  EXPECT_EQ(trigger_content_tokens("into the heart of your dark forest"), words({"heart", "dark", "forest"}));
  EXPECT_TRUE(trigger_content_tokens("in the").empty());
  // The fixed count makes any change to the stop word list show up here; the loop then checks that
  // no listed word survives as a content token.
  EXPECT_EQ(trigger_stop_words().size(), 22u);
  for (std::string_view w : trigger_stop_words()) EXPECT_TRUE(trigger_content_tokens(w).empty()) << w;
}

// An obviously correct edit distance: the recursive definition, memoized.
std::size_t reference_distance(const std::string& a, const std::string& b) {
  // Keyed by the two prefix lengths, so each pair is worked out once; without it the three calls
  // per step would grow exponentially.
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> memo;
  // Held in a std::function because the lambda has to call itself by name.
  std::function<std::size_t(std::size_t, std::size_t)> d = [&](std::size_t i, std::size_t j) -> std::size_t {
    // Against an empty prefix the distance is the other prefix's length, all insertions or all
    // deletions. These two exits also keep i - 1 and j - 1 from wrapping below zero.
    if (i == 0) return j;
    if (j == 0) return i;
    if (auto it = memo.find({i, j}); it != memo.end()) return it->second;
    // The cheapest of dropping a character of a, adding one of b, or pairing the last two, which
    // is free when they are equal.
    const std::size_t r =
        std::min({d(i - 1, j) + 1, d(i, j - 1) + 1, d(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1)});
    return memo[{i, j}] = r;
  };
  return d(a.size(), b.size());
}

TEST(TriggerText, EditDistanceAgreesWithTheRecursiveDefinition) {
  // The seed comes from the test framework, so a run with the same seed repeats the same texts.
  Random rnd(static_cast<std::uint64_t>(::testing::UnitTest::GetInstance()->random_seed()));
  auto random_text = [&] {
    // Short texts over three letters make empty inputs, equal texts and shared runs frequent,
    // which long random texts would seldom produce.
    std::string s(rnd.next_below(9), ' ');
    for (char& c : s) c = static_cast<char>('a' + rnd.next_below(3));
    return s;
  };
  for (int i = 0; i < 2000; ++i) {
    const std::string a = random_text(), b = random_text();
    ASSERT_EQ(levenshtein_distance(std::string_view(a), std::string_view(b)), reference_distance(a, b))
        << a << " / " << b;
  }
}

TEST(TriggerText, EditDistanceOverValues) {
  EXPECT_EQ(levenshtein_distance(Value("kitten"), Value("sitting")), 3u);
  // Two empty sequences have no length to divide by, so their similarity is set to 1.0; nil counts
  // as empty too.
  EXPECT_EQ(levenshtein_similarity(Value(""), Value("")), 1.0);
  EXPECT_EQ(levenshtein_similarity(Value(), Value::vector()), 1.0);
  // Characters are UTF-16 units: one character above the basic plane is two.
  EXPECT_EQ(levenshtein_distance(Value("\xC3\xA9"), Value("e")), 1u);
  EXPECT_EQ(levenshtein_distance(Value("\xF0\x9F\x98\x80"), Value("")), 2u);
  // Vectors and lists are compared element by element, whatever the element type: "dragon" is
  // replaced and 3 is added, two edits.
  EXPECT_EQ(levenshtein_distance(Value::vector({"red", "dragon"}), Value::list({"red", "wyrm", 3})), 2u);
  // A string is treated as the sequence of its characters, so it can equal a vector of
  // one-character strings. A number is no sequence and throws.
  EXPECT_EQ(levenshtein_distance(Value("ab"), Value::vector({"a", "b"})), 0u);
  EXPECT_THROW(levenshtein_distance(Value(5), Value("x")), TypeError);
}

TEST(TriggerTokens, Similarity) {
  // The edits are weighed against the longer token. One over five and two over ten both give 0.8
  // and pass, while three over ten give 0.7 and fail.
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"cat", "cat", true},
      {"cat", "car", false},
      {"dragon", "dragons", true},
      {"castle", "castel", false},  // two edits over six
      {"lich", "lick", false},      // four characters tolerate no edit
      {"ghoul", "ghoal", true},
      {"abcdefghij", "abcdefghxy", true},
      {"abcdefghij", "abcdefgxyz", false},
  };
  for (const auto& [a, b, similar] : cases) EXPECT_EQ(is_trigger_tokens_similar(a, b), similar) << a << " " << b;
}

TEST(TriggerTokens, OrderedMatchingAndSufficiency) {
  // "dragon" pairs with "dragons", but "red" and "dragon" stand in opposite order in the two
  // lists, so only one of them can count; "lair" adds the second match. Swapping the arguments
  // leaves the count unchanged.
  EXPECT_EQ(ordered_content_token_match_count(words({"red", "dragon", "lair"}), words({"dragons", "red", "lair"})), 2u);
  EXPECT_EQ(ordered_content_token_match_count(words({"dragons", "red", "lair"}), words({"red", "dragon", "lair"})), 2u);
  EXPECT_EQ(ordered_content_token_match_count(words({"lair", "red"}), words({"red", "lair"})), 1u);
  EXPECT_EQ(ordered_content_token_match_count({}, words({"red"})), 0u);

  // n content tokens need max(ceil(n/2), 1, min(n, 2)) matched in order.
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"dragon", "the dragons", true},
      {"red dragon lair", "red lair", true},
      {"red dragon lair", "dragon red", false},  // the same two in reverse order count once
      {"red dragon", "red", false},
      {"one two three four five", "one three five", true},
      {"one two three four five", "one five", false},
      {"in the", "in the", false},  // no content token: never sufficient
  };
  // Five content tokens need max(3, 1, 2) = 3, so "one three five" passes and "one five" fails.
  // Two tokens need both, because min(2, 2) outweighs half of two.
  for (const auto& [trigger, candidate, ok] : cases)
    EXPECT_EQ(is_sufficient_content_token_match(trigger, candidate), ok) << trigger << " / " << candidate;
}

TEST(TriggerTokens, OverlapSimilarity) {
  // A value needs at least two matched tokens and is their share of the larger token count, as in
  // 2 of 3 below. Two of five is too small a share and gives nullopt, while three of five gives
  // 0.6.
  EXPECT_EQ(content_token_overlap_similarity("dragon", "dragon"), std::nullopt);  // one token each
  EXPECT_EQ(content_token_overlap_similarity("red dragon", "the red dragons"), 1.0);
  EXPECT_EQ(content_token_overlap_similarity("red dragon lair", "red dragon"), 2.0 / 3.0);
  EXPECT_EQ(content_token_overlap_similarity("a b c d e", "a b"), std::nullopt);  // stop words and short
  EXPECT_EQ(content_token_overlap_similarity("one two three four five", "one two"), std::nullopt);
  EXPECT_EQ(content_token_overlap_similarity("one two three four five", "one two three"), 3.0 / 5.0);
  EXPECT_EQ(content_token_overlap_similarity("in the", "red dragon"), std::nullopt);
}

TEST(TriggerOverlapRules, WordSequencesAndDefiniteOverlap) {
  EXPECT_TRUE(is_contains_word_sequence(words({"the", "red", "dragon", "attacks"}), words({"red", "dragon"})));
  // The words must be adjacent, so "big" in between breaks the sequence.
  EXPECT_FALSE(is_contains_word_sequence(words({"red", "big", "dragon"}), words({"red", "dragon"})));
  // An empty sequence is contained in nothing; otherwise a phrase without words would overlap with
  // everything.
  EXPECT_FALSE(is_contains_word_sequence(words({"red"}), {}));
  EXPECT_FALSE(is_contains_word_sequence(words({"red"}), words({"red", "dragon"})));
  // No word here equals "dragon", so the overlap comes from the substring test. The next check
  // swaps the arguments, since either side may be the one-word text.
  EXPECT_TRUE(is_definite_overlap("dragons attack", "dragon", words({"dragons", "attack"}), words({"dragon"})));
  EXPECT_TRUE(is_definite_overlap("dragon", "dragons attack", words({"dragon"}), words({"dragons", "attack"})));
  // Substrings count only for a one-word text.
  EXPECT_FALSE(is_definite_overlap("red dragons", "red dragon", words({"red", "dragons"}), words({"red", "dragon"})));
}

TEST(TriggerOverlapRules, PossibleFuzzyOverlap) {
  EXPECT_EQ(possible_fuzzy_overlap_similarity(std::nullopt, "dragon"), std::nullopt);
  // 5 edits over 16 characters, within the allowance 2 + 4: shares both content tokens.
  EXPECT_EQ(possible_fuzzy_overlap_similarity("dragon dark", "dragon lair dark"), 1.0 - 5.0 / 16.0);
  // The allowance is 19 / 4 + 17 / 4 = 4 + 4 = 8 in integer division, and turning "castel" into
  // "king" costs 6. The pair passes although its similarity, about 0.68, is below what a fuzzy
  // match accepts.
  EXPECT_EQ(possible_fuzzy_overlap_similarity("knight storm castel", "knight storm king"), 1.0 - 6.0 / 19.0);
  // Within the allowance but sharing fewer than two content tokens.
  EXPECT_EQ(possible_fuzzy_overlap_similarity("dragon", "dragons"), std::nullopt);
}

TEST(TriggerWindows, SizesBracketTheTriggerWordCount) {
  // Drains the iterator until it returns nullopt, so the expected lists fix the order of the
  // windows as well as their contents.
  auto all = [](std::string_view text, std::string_view trigger) {
    std::vector<std::string> out;
    TriggerWindowCandidates w(text, trigger);
    while (auto c = w.next()) out.push_back(*c);
    return out;
  };
  // Windows range from one word fewer than the trigger to two words more, but never below one word
  // or beyond the text. All sizes at one start come before the next start; this order matters
  // because matching stops at the first window that passes.
  EXPECT_EQ(all("a b c d", "x y"), words({"a", "a b", "a b c", "a b c d", "b", "b c", "b c d", "c", "c d", "d"}));
  EXPECT_EQ(all("a b c d", "x"), words({"a", "a b", "a b c", "b", "b c", "b c d", "c", "c d", "d"}));
  EXPECT_EQ(all("a b c d", "x y z"), words({"a b", "a b c", "a b c d", "b c", "b c d", "c d"}));
}

TEST(TriggerMatch, ExactAndFuzzy) {
  // "darke forrest" is two insertions away from "dark forest" and 13 characters long, hence 1 -
  // 2/13 = 0.846. Only a fuzzy result names its candidate; an exact one has no such key.
  EXPECT_EQ(
      trigger_match("into the darke forrest now", "dark forest"),
      Value::map(
          {{"match-type"_kw, "fuzzy"_kw}, {"similarity"_kw, 0.8461538461538461}, {"candidate"_kw, "darke forrest"}}));
  const Value exact = Value::map({{"match-type"_kw, "exact"_kw}, {"similarity"_kw, 1.0}});
  EXPECT_EQ(trigger_match("The LICH king", "lich"), exact);
  // "liches" is one edit over six characters from "lichs", about 0.83, which is enough.
  EXPECT_EQ(trigger_match("the liches king", "lichs").get("candidate"_kw), Value("liches"));
  EXPECT_EQ(trigger_match("the lichens king", "lichs"), Value());                         // two edits over seven
  EXPECT_EQ(trigger_match("a lych appears", "lich"), Value());                            // four characters: exact only
  EXPECT_EQ(trigger_match("a ghoal appears", "ghoul").get("similarity"_kw), Value(0.8));  // five may be fuzzy
  EXPECT_EQ(trigger_match("on the", "in the"), Value());  // stop words only: never fuzzy
  EXPECT_EQ(trigger_match("!!!", "dragon"), Value());
  // A trigger or text that normalizes to nothing gives nil rather than an error.
  EXPECT_EQ(trigger_match("dragon", Value()), Value());
}

TEST_F(TriggersTest, ClassificationTable) {
  struct Case {
    Value a, b;
    const char* reason;  // nullptr: no classification
    // Read only when reason is set; rows without a classification put 0 here.
    double similarity;
  };
  const std::vector<Case> cases = {
      {"The Dragon!", "the dragon", "identical", 1.0},
      {"dragon", "dragons attack", "contained", 1.0},
      {"red dragon", "the red dragon attacks", "contained", 1.0},
      {"red dragon attack", "dragon att", "probable-overlap", 1.0},           // exact substring, words differ
      {"dark forest", "dark forests", "probable-overlap", 1.0 - 1.0 / 12.0},  // window before the reverse substring
      {"ghoul", "ghoal", "probable-overlap", 0.8},
      {"dragon dark", "dragon lair dark", "probable-overlap", 1.0 - 5.0 / 16.0},  // possible overlap alone
      {"lich", "lych", nullptr, 0},
      {"in the", "on the", nullptr, 0},
      {"in the", "IN THE", "identical", 1.0},  // stop words can still be identical
      {"in the", "in the dark", "contained", 1.0},
      {"castle", "castel", nullptr, 0},
      {"!!!", "dragon", nullptr, 0},
      {Value(), Value(), nullptr, 0},
      {trigger("t1", "Red Dragon"), Value::map({{"phrase"_kw, "red dragon"}}), "identical", 1.0},
      {Value::map({{"trigger/phrase"_kw, "dragon"}}), "dragon", "identical", 1.0},
  };
  for (const Case& c : cases) {
    const Value got = classify_trigger_overlap(c.a, c.b);
    if (!c.reason) {
      EXPECT_EQ(got, Value()) << to_edn(c.a) << " / " << to_edn(c.b);
      continue;
    }
    // Severity follows from the reason alone: identical and contained phrases are errors, a
    // probable overlap is a warning.
    const Value severity = std::string_view(c.reason) == "probable-overlap" ? "warning"_kw : "error"_kw;
    EXPECT_EQ(
        got, Value::map(
                 {{"reason"_kw, Value::keyword(c.reason)}, {"severity"_kw, severity}, {"similarity"_kw, c.similarity}}))
        << to_edn(c.a) << " / " << to_edn(c.b);
  }
}

// The overlap rules spelled out plainly from the public pieces, every distance computed in full:
// the model the classification's shortcuts must agree with.
std::optional<double> plain_fuzzy_match(const std::string& text, const std::string& trigger) {
  // The substring test comes before the length limit, so a short trigger such as "lich" can still
  // match exactly. It ignores word boundaries: "dragon att" is found within "red dragon attack".
  if (text.find(trigger) != std::string::npos) return 1.0;
  if (trigger.size() < kFuzzyMinLength) return std::nullopt;
  TriggerWindowCandidates windows(text, trigger);
  // The first window that passes is returned, not the best one, so the similarity depends on the
  // window order.
  while (std::optional<std::string> window = windows.next()) {
    const double s = levenshtein_similarity(*window, trigger);
    // Similarity alone is not enough: "in the" and "on the" differ by one edit over six, about
    // 0.83, and are refused only because they have no content token.
    if (s >= kFuzzySimilarityThreshold && is_sufficient_content_token_match(trigger, *window)) return s;
  }
  return std::nullopt;
}

Value plain_classification(const Value& a, const Value& b) {
  const std::optional<std::string> na = normalize_trigger_text(a), nb = normalize_trigger_text(b);
  // Comes before the equality test, so two phrases without usable text are unclassified rather
  // than identical.
  if (!na || !nb) return Value();
  auto result = [](const char* reason, const char* severity, double s) {
    return Value::map(
        {{"reason"_kw, Value::keyword(reason)}, {"severity"_kw, Value::keyword(severity)}, {"similarity"_kw, s}});
  };
  // The rules run from strictest to loosest and the first hit decides. Identical phrases would
  // also pass the containment test, so the order fixes the reason reported.
  if (*na == *nb) return result("identical", "error", 1.0);
  // Dereferencing the word lists relies on them having a value whenever the normalized text has
  // one, which the check above has established.
  if (is_definite_overlap(*na, *nb, *normalized_trigger_words(a), *normalized_trigger_words(b))) {
    return result("contained", "error", 1.0);
  }
  // The direction with a as the text goes first, and a hit there ends the search. For "dark
  // forest" and "dark forests" it yields 11/12 from a window, though the other direction would
  // find an exact substring and yield 1.0.
  std::optional<double> fuzzy = plain_fuzzy_match(*na, *nb);
  if (!fuzzy) fuzzy = plain_fuzzy_match(*nb, *na);
  if (fuzzy) return result("probable-overlap", "warning", *fuzzy);
  // Each length is divided on its own and rounded down: 19 and 17 allow 4 + 4 = 8 edits, where
  // dividing their sum would allow 9.
  const std::size_t allowance = na->size() / 4 + nb->size() / 4;
  const std::size_t d = levenshtein_distance(*na, *nb);
  // The token overlap only admits the pair; the similarity reported comes from the edit distance
  // over the longer text.
  if (content_token_overlap_similarity(*na, *nb) && d <= allowance) {
    const double longer = static_cast<double>(std::max(na->size(), nb->size()));
    return result("probable-overlap", "warning", 1.0 - static_cast<double>(d) / longer);
  }
  return Value();
}

TEST_F(TriggersTest, ClassificationAgreesWithThePlainRulesOnEveryPair) {
  // Near spellings, anagrams (equal letters, far apart), stop words, digits and punctuation.
  const std::vector<Value> phrases = {
      "dragon",
      "dragons",
      "drgaon",
      "wagon",
      "dragon lair",
      "the dragon lair",
      "dragons lairs",
      "lair of dragons",
      "dark forest",
      "dark forests",
      "drak forest",
      "forest dark",
      "the dark forest",
      "listen",
      "silent",
      "enlist tinsel",
      "silent listen",
      "listen to silence",
      "ghoul",
      "ghoal",
      "ghoul king",
      "king of ghouls",
      "castle",
      "castel",
      "castle gate 3",
      "gate 3 castle",
      "Castle-Gate #3!",
      "red dragon attack",
      "dragon att",
      "lantern bell",
      "lantern bells",
      "bell lantern",
      "in the",
      "on the",
      "in the dark",
      "!!!",
      Value(),
      "a b c d e f",
      "abcdef",
      "tide ruin market",
      "tide ruins market 7",
      "market tide ruin",
      "storm harbor lantern 12",
      "storm harbour lantern 12",
  };
  // Counts the model's outcomes, so that an edit to the phrase list which leaves one of them
  // unreached makes the test fail.
  std::map<std::string, int> reasons;
  for (const Value& a : phrases) {
    // Runs over the full list, so each pair is tried in both orders and each phrase against
    // itself; the similarity can differ between the two orders.
    for (const Value& b : phrases) {
      const Value want = plain_classification(a, b);
      EXPECT_EQ(classify_trigger_overlap(a, b), want) << to_edn(a) << " / " << to_edn(b);
      ++reasons[want.is_nil() ? std::string("none") : to_edn(want.get("reason"_kw))];
    }
  }
  // The table reaches every outcome.
  for (const char* r : {":identical", ":contained", ":probable-overlap", "none"}) EXPECT_GT(reasons[r], 0) << r;
}

TEST(TriggerReads, ScenesAndTriggers) {
  // A bare string serves as its own phrase but has no id.
  EXPECT_EQ(trigger_phrase("just text"), Value("just text"));
  // When several key forms are present, "phrase" wins over "trigger/phrase"; likewise "scene-id"
  // wins over "id" below.
  EXPECT_EQ(trigger_phrase(Value::map({{"phrase"_kw, "b"}, {"trigger/phrase"_kw, "c"}})), Value("b"));
  EXPECT_EQ(trigger_id("just text"), Value());
  EXPECT_EQ(trigger_id(Value::map({{"id"_kw, 7}})), Value(7));
  EXPECT_EQ(scene_id(Value::map({{"scene-id"_kw, "b"}, {"id"_kw, "c"}})), Value("b"));
  EXPECT_EQ(scene_name(Value::map({{"name"_kw, "Lair"}})), Value("Lair"));
  EXPECT_EQ(scene_triggers(Value::map({{"triggers"_kw, Value::vector({"x"})}})), Value::vector({"x"}));
  EXPECT_EQ(scene_triggers(Value::map()), Value::vector());

  const Uuid u = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  // Ids are compared by their text, so a Uuid and its string form name the same scene, even under
  // different keys.
  EXPECT_TRUE(is_same_scene(Value::map({{"scene/id"_kw, u}}), Value::map({{"id"_kw, u.to_string()}})));
  EXPECT_FALSE(is_same_scene(Value::map({{"scene/id"_kw, "a"}}), Value::map({{"scene/id"_kw, "b"}})));
  EXPECT_FALSE(is_same_scene(Value::map(), Value::map()));  // no ids: never the same
}

TEST_F(TriggersTest, SceneConflictsAgainstOtherScenes) {
  const Uuid u = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  const Value lair = scene(u, "Lair", {trigger("t1", "red dragon"), trigger("t2", "dark forest")});
  const Value lair_as_text = scene(u.to_string(), "Lair copy", {trigger("t9", "red dragon")});
  const Value woods = scene("s2", "Woods", {trigger("w1", "Dark  Forest!"), trigger("w2", "quiet brook")});
  const Value cave = scene("s3", "Cave", {"red dragon attacks", trigger(Value(), "dark forests")});

  // Rows follow the scene's own triggers first and the other scenes second, so Cave's hit on t1
  // precedes Woods' hit on t2. Phrases are reported as entered, not normalized: "Dark  Forest!"
  // keeps its blanks and mark.
  const Value conflicts = scene_trigger_conflicts(lair, Value::vector({lair_as_text, woods, cave, woods}));
  // The current scene is Lair in every row, so its id and name are fixed here and the arguments
  // cover only what varies.
  auto row = [&](const char* reason, double s, const Value& other_id, const char* other_name, const Value& own_id,
                 const char* own_phrase, const Value& other_trigger_id, const char* other_phrase) {
    return Value::map({{"reason"_kw, Value::keyword(reason)},
                       {"severity"_kw, std::string_view(reason) == "probable-overlap" ? "warning"_kw : "error"_kw},
                       {"similarity"_kw, s},
                       {"current-scene-id"_kw, u},
                       {"current-scene-name"_kw, "Lair"},
                       {"current-trigger-id"_kw, own_id},
                       {"current-trigger-phrase"_kw, own_phrase},
                       {"conflicting-scene-id"_kw, other_id},
                       {"conflicting-scene-name"_kw, other_name},
                       {"conflicting-trigger-id"_kw, other_trigger_id},
                       {"conflicting-trigger-phrase"_kw, other_phrase}});
  };
  // The same scene under its id's text form is left out; the second woods adds only duplicates.
  EXPECT_EQ(conflicts,
            Value::vector({
                row("contained", 1.0, "s3", "Cave", "t1", "red dragon", Value(), "red dragon attacks"),
                row("identical", 1.0, "s2", "Woods", "t2", "dark forest", "w1", "Dark  Forest!"),
                row("probable-overlap", 1.0 - 1.0 / 12.0, "s3", "Cave", "t2", "dark forest", Value(), "dark forests"),
            }))
      << to_edn(conflicts);

  // A nil list of scenes and a scene without triggers both give an empty vector, not nil.
  EXPECT_EQ(scene_trigger_conflicts(lair, Value()), Value::vector());
  EXPECT_EQ(scene_trigger_conflicts(Value::map(), Value::vector({woods})), Value::vector());
}

TEST_F(TriggersTest, ASceneWithoutIdIsComparedWithItself) {
  // Two missing ids never count as the same scene, so the scene is not left out of its own
  // comparison and its one trigger conflicts with itself.
  const Value nameless = Value::map({{"triggers"_kw, Value::vector({"dragon"})}});
  const Value conflicts = scene_trigger_conflicts(nameless, Value::vector({nameless}));
  ASSERT_EQ(conflicts.count(), 1u);
  EXPECT_EQ(conflicts.nth(0).get("reason"_kw), "identical"_kw);
  EXPECT_EQ(conflicts.nth(0).get("current-scene-id"_kw), Value());
}

TEST_F(TriggersTest, InternalConflictsSkipOneTriggerTwice) {
  const Value s = scene("s1", "Lair",
                        {trigger("a", "dragon"), trigger("a", "Dragon"),  // one trigger: same id
                         "dragon lair", "dragon lair",                    // no ids: reported
                         trigger("b", "quiet brook")});
  const Value conflicts = scene_trigger_internal_conflicts(s);
  // Reduced to both phrases and the reason, which is enough to tell the rows apart.
  std::vector<std::tuple<Value, Value, Value>> got;
  for (const Value& c : conflicts.items())
    got.emplace_back(c.get("current-trigger-phrase"_kw), c.get("conflicting-trigger-phrase"_kw), c.get("reason"_kw));
  // Each pair is taken once with the earlier trigger as the current one, so "dragon lair" against
  // "dragon" does not appear a second time in reverse.
  const std::vector<std::tuple<Value, Value, Value>> expected = {
      {"dragon", "dragon lair", "contained"_kw},
      {"Dragon", "dragon lair", "contained"_kw},
      {"dragon lair", "dragon lair", "identical"_kw},
  };
  EXPECT_EQ(got, expected) << to_edn(conflicts);
  // Against the second "dragon lair" the first two triggers give rows equal to those against the
  // first copy, which are dropped.
  for (const Value& c : conflicts.items()) {
    // Both sides of an internal conflict carry the id and name of the one scene.
    EXPECT_EQ(c.get("current-scene-id"_kw), Value("s1"));
    EXPECT_EQ(c.get("conflicting-scene-name"_kw), Value("Lair"));
  }
}

}  // namespace triggers_test
}  // namespace zorva::data_structures::triggers
