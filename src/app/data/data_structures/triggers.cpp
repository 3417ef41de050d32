#include "app/data/data_structures/triggers.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "app/data/util/lookup.h"
#include "app/data/util/text_forms.h"
#include "core/error.h"
#include "core/text.h"

namespace zorva::data_structures::triggers {

namespace {

std::vector<std::string> split_words(std::string_view normalized) {
  std::vector<std::string> words;
  std::size_t begin = 0;
  while (begin <= normalized.size()) {
    std::size_t end = normalized.find(' ', begin);
    if (end == std::string_view::npos) end = normalized.size();
    words.emplace_back(normalized.substr(begin, end - begin));
    begin = end + 1;
  }
  return words;
}

std::vector<std::pair<std::size_t, std::size_t>> word_ranges_of(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find(' ', begin);
    if (end == std::string_view::npos) end = text.size();
    ranges.emplace_back(begin, end);
    begin = end + 1;
  }
  return ranges;
}

// Window sizes for a trigger of n words: max(n-1, 1) to n+2.
std::pair<std::size_t, std::size_t> window_sizes(std::string_view trigger) {
  const std::size_t n = static_cast<std::size_t>(std::count(trigger.begin(), trigger.end(), ' ')) + 1;
  return {std::max<std::size_t>(n - 1, 1), n + 2};
}

std::size_t ceil_half(std::size_t n) { return (n + 1) / 2; }

// Content tokens that the trigger must see matched in order in a candidate.
std::size_t required_token_matches(std::size_t n) {
  return std::max({ceil_half(n), std::size_t{1}, std::min(n, std::size_t{2})});
}

bool is_sufficient_match_of_tokens(std::span<const std::string> trigger_tokens, std::string_view candidate) {
  if (trigger_tokens.empty()) return false;
  const std::vector<std::string> candidate_tokens = trigger_content_tokens(candidate);
  return ordered_content_token_match_count(trigger_tokens, candidate_tokens) >=
         required_token_matches(trigger_tokens.size());
}

double similarity_of(std::size_t distance, std::size_t longer) {
  return 1.0 - static_cast<double>(distance) / static_cast<double>(longer);
}

struct Match {
  bool exact = false;
  double similarity = 1.0;
  std::string candidate;

  Value to_value() const {
    if (exact) return Value::map({{"match-type"_kw, "exact"_kw}, {"similarity"_kw, 1.0}});
    return Value::map({{"match-type"_kw, "fuzzy"_kw}, {"similarity"_kw, similarity}, {"candidate"_kw, candidate}});
  }
};

// How often each character occurs in a normalized text (a-z, 0-9 and the blank), and three
// zeros that round the array up to whole vector registers.
using CharCounts = std::array<std::int32_t, 40>;

CharCounts char_counts(std::string_view normalized) {
  CharCounts counts{};
  for (const char c : normalized) {
    if (c >= 'a' && c <= 'z') {
      ++counts[static_cast<std::size_t>(c - 'a')];
    } else if (c >= '0' && c <= '9') {
      ++counts[26 + static_cast<std::size_t>(c - '0')];
    } else {
      ++counts[36];
    }
  }
  return counts;
}

// A lower bound of the edit distance of two texts: each insertion, deletion or substitution
// lowers either text's surplus of characters over the other by at most one. Cheap enough to
// skip most distance tables, and never above the distance, so no result changes.
// (Written without branches so that the compiler can vectorise the loops.)
std::size_t edit_distance_lower_bound(const CharCounts& a, const CharCounts& b) {
  std::int32_t surplus_a = 0, surplus_b = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::int32_t d = a[i] - b[i];
    surplus_a += std::max(d, 0);
    surplus_b += std::max(-d, 0);
  }
  return static_cast<std::size_t>(std::max(surplus_a, surplus_b));
}

// The characters that `a` has more of than `b`: a lower bound of the distance from `a` to `b`
// and to every part of `b`.
std::size_t surplus(const CharCounts& a, const CharCounts& b) {
  std::int32_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += std::max(a[i] - b[i], 0);
  return static_cast<std::size_t>(n);
}

// A text normalized once, with what the overlap rules read of it again and again, each part
// made on first use (most comparisons stop before they need it).
class Normalized {
 public:
  explicit Normalized(std::optional<std::string> t) : text(std::move(t)) {}

  std::optional<std::string> text;

  // Content tokens; only when there is a text.
  const std::vector<std::string>& tokens() const {
    if (!tokens_) tokens_ = trigger_content_tokens(*text);
    return *tokens_;
  }
  const CharCounts& counts() const {
    if (!counts_) counts_ = char_counts(*text);
    return *counts_;
  }
  // The words' [begin, end) byte ranges.
  const std::vector<std::pair<std::size_t, std::size_t>>& word_ranges() const {
    if (!ranges_) ranges_ = word_ranges_of(*text);
    return *ranges_;
  }

 private:
  mutable std::optional<std::vector<std::string>> tokens_;
  mutable std::optional<CharCounts> counts_;
  mutable std::optional<std::vector<std::pair<std::size_t, std::size_t>>> ranges_;
};

std::optional<Match> match_normalized(const Normalized& text, const Normalized& trigger) {
  if (!text.text || !trigger.text) return std::nullopt;
  const std::string& t = *trigger.text;
  if (text.text->find(t) != std::string::npos) return Match{true, 1.0, {}};
  if (t.size() < kFuzzyMinLength) return std::nullopt;
  // Every window is a part of the text, so the trigger's surplus of characters over the whole
  // text bounds each window's distance from below, and no window is longer than the text: when
  // that already fails the threshold, so does every window.
  if (similarity_of(surplus(trigger.counts(), text.counts()), std::max(text.text->size(), t.size())) <
      kFuzzySimilarityThreshold) {
    return std::nullopt;
  }
  // The windows of TriggerWindowCandidates, in its order, as views of the text.
  const std::string_view whole = *text.text;
  const auto& words = text.word_ranges();
  const auto [smallest, largest] = window_sizes(t);
  for (std::size_t start = 0; start < words.size(); ++start) {
    for (std::size_t size = smallest; size <= largest && start + size <= words.size(); ++size) {
      const std::size_t begin = words[start].first;
      const std::string_view window = whole.substr(begin, words[start + size - 1].second - begin);
      const std::size_t longer = std::max(window.size(), t.size());
      const std::size_t shorter = std::min(window.size(), t.size());
      // The length difference alone is a lower bound of the distance; the character counts a
      // tighter one.
      if (similarity_of(longer - shorter, longer) < kFuzzySimilarityThreshold) continue;
      if (similarity_of(edit_distance_lower_bound(char_counts(window), trigger.counts()), longer) <
          kFuzzySimilarityThreshold) {
        continue;
      }
      const double s = similarity_of(levenshtein_distance(window, t), longer);
      if (s >= kFuzzySimilarityThreshold && is_sufficient_match_of_tokens(trigger.tokens(), window)) {
        return Match{false, s, std::string(window)};
      }
    }
  }
  return std::nullopt;
}

std::optional<double> token_overlap_similarity(std::span<const std::string> ta, std::span<const std::string> tb) {
  if (ta.empty() || tb.empty()) return std::nullopt;
  const std::size_t m = std::max(ordered_content_token_match_count(ta, tb), ordered_content_token_match_count(tb, ta));
  const std::size_t n = std::max(ta.size(), tb.size());
  if (m < std::max(std::size_t{2}, ceil_half(n))) return std::nullopt;
  return static_cast<double>(m) / static_cast<double>(n);
}

std::optional<double> possible_overlap(const Normalized& a, const Normalized& b) {
  if (!a.text || !b.text) return std::nullopt;
  const std::size_t la = a.text->size();
  const std::size_t lb = b.text->size();
  const double share = 1.0 - kFuzzySimilarityThreshold;
  const auto allowance = static_cast<std::size_t>(std::floor(share * static_cast<double>(la))) +
                         static_cast<std::size_t>(std::floor(share * static_cast<double>(lb)));
  // Lower bounds of the distance first: skip the rest when one already fails.
  if ((la > lb ? la - lb : lb - la) > allowance) return std::nullopt;
  if (edit_distance_lower_bound(a.counts(), b.counts()) > allowance) return std::nullopt;
  if (!token_overlap_similarity(a.tokens(), b.tokens())) return std::nullopt;
  const std::size_t d = levenshtein_distance(*a.text, *b.text);
  if (d > allowance) return std::nullopt;
  return similarity_of(d, std::max(la, lb));
}

// What the overlap rules read of one phrase: its normalized text and words.
struct PhraseForms {
  Normalized normalized;
  std::vector<std::string> words;  // empty when there is no normalized text

  explicit PhraseForms(const Value& phrase) : normalized(normalize_trigger_text(phrase)) {
    if (normalized.text) words = split_words(*normalized.text);
  }
};

// The forms of text phrases, kept across checks: a keystroke in a trigger entry checks one
// phrase against thousands that have not changed. Two generations bound the memory: when the
// newer one fills up it becomes the older, and a phrase found in the older moves back.
class PhraseFormsCache {
 public:
  std::shared_ptr<const PhraseForms> forms(const Value& phrase) {
    // Other values are rare, and equal values of different kinds (1 and 1.0) print apart.
    if (!phrase.is_string()) return std::make_shared<const PhraseForms>(phrase);
    if (auto it = newer_.find(phrase); it != newer_.end()) return it->second;
    std::shared_ptr<const PhraseForms> found;
    if (auto it = older_.find(phrase); it != older_.end()) {
      found = std::move(it->second);
      older_.erase(it);
    } else {
      found = std::make_shared<const PhraseForms>(phrase);
    }
    if (newer_.size() >= kGeneration) {
      older_ = std::move(newer_);
      newer_.clear();
    }
    newer_.emplace(phrase, found);
    return found;
  }

 private:
  static constexpr std::size_t kGeneration = 16384;
  std::unordered_map<Value, std::shared_ptr<const PhraseForms>> newer_, older_;
};

PhraseFormsCache& phrase_forms_cache() {
  static PhraseFormsCache* cache = new PhraseFormsCache();
  return *cache;
}

// A trigger read once: its phrase and the phrase's forms.
struct Prepared {
  Value trigger;
  Value phrase;
  std::shared_ptr<const PhraseForms> forms;

  explicit Prepared(Value t)
      : trigger(std::move(t)), phrase(trigger_phrase(trigger)), forms(phrase_forms_cache().forms(phrase)) {}

  const Normalized& normalized() const { return forms->normalized; }
  const std::vector<std::string>& words() const { return forms->words; }
};

struct Classification {
  Value reason;
  Value severity;
  double similarity;

  Value to_value() const {
    return Value::map({{"reason"_kw, reason}, {"severity"_kw, severity}, {"similarity"_kw, similarity}});
  }
};

std::optional<Classification> classify(const Prepared& a, const Prepared& b) {
  if (!a.normalized().text || !b.normalized().text) return std::nullopt;
  const std::string_view left = *a.normalized().text, right = *b.normalized().text;
  if (left == right) return Classification{"identical"_kw, "error"_kw, 1.0};
  if (is_definite_overlap(left, right, a.words(), b.words())) return Classification{"contained"_kw, "error"_kw, 1.0};
  std::optional<Match> fuzzy = match_normalized(a.normalized(), b.normalized());
  if (!fuzzy) fuzzy = match_normalized(b.normalized(), a.normalized());
  if (fuzzy) return Classification{"probable-overlap"_kw, "warning"_kw, fuzzy->similarity};
  if (const std::optional<double> possible = possible_overlap(a.normalized(), b.normalized()))
    return Classification{"probable-overlap"_kw, "warning"_kw, *possible};
  return std::nullopt;
}

Value conflict(const Classification& c, const Value& current_scene, const Prepared& current,
               const Value& conflicting_scene, const Prepared& conflicting) {
  return c.to_value()
      .assoc("current-scene-id"_kw, scene_id(current_scene))
      .assoc("current-scene-name"_kw, scene_name(current_scene))
      .assoc("current-trigger-id"_kw, trigger_id(current.trigger))
      .assoc("current-trigger-phrase"_kw, current.phrase)
      .assoc("conflicting-scene-id"_kw, scene_id(conflicting_scene))
      .assoc("conflicting-scene-name"_kw, scene_name(conflicting_scene))
      .assoc("conflicting-trigger-id"_kw, trigger_id(conflicting.trigger))
      .assoc("conflicting-trigger-phrase"_kw, conflicting.phrase);
}

std::vector<Prepared> prepare_triggers(const Value& scene) {
  std::vector<Prepared> out;
  for (const Value& t : scene_triggers(scene).items()) out.emplace_back(t);
  return out;
}

// Collects conflicts without duplicates, the first of equal ones kept.
class DistinctVector {
 public:
  void add(Value v) {
    if (seen_.conj_new(v)) items_.conj(std::move(v));
  }
  Value build() && { return std::move(items_).build(); }

 private:
  SetBuilder seen_;
  VectorBuilder items_;
};

}  // namespace

std::span<const std::string_view> trigger_stop_words() {
  static constexpr std::array<std::string_view, 22> kStopWords = {
      "a",  "an", "and", "are", "at", "by",   "for", "from",  "in",   "into", "is",
      "it", "my", "of",  "on",  "or", "that", "the", "their", "this", "to",   "your"};
  return kStopWords;
}

bool is_trigger_stop_word(std::string_view word) {
  for (std::string_view w : trigger_stop_words()) {
    if (w == word) return true;
  }
  return false;
}

Value trigger_phrase(const Value& trigger) {
  if (!trigger.is_map()) return trigger;
  return util::first_truthy(trigger, {"scene-trigger/phrase"_kw, "phrase"_kw, "trigger/phrase"_kw});
}

Value trigger_id(const Value& trigger) {
  if (!trigger.is_map()) return Value();
  return util::first_truthy(trigger, {"scene-trigger/id"_kw, "id"_kw});
}

Value scene_id(const Value& scene) { return util::first_truthy(scene, {"scene/id"_kw, "scene-id"_kw, "id"_kw}); }

Value scene_name(const Value& scene) { return util::first_truthy(scene, {"scene/name"_kw, "name"_kw}); }

Value scene_triggers(const Value& scene) {
  Value t = util::first_truthy(scene, {"scene/triggers"_kw, "triggers"_kw});
  return t.truthy() ? t : Value::vector();
}

bool is_same_scene(const Value& a, const Value& b) {
  const Value ia = scene_id(a);
  const Value ib = scene_id(b);
  return ia.truthy() && ib.truthy() && util::str(ia) == util::str(ib);
}

std::optional<std::string> normalize_trigger_text(const Value& v) {
  if (v.is_nil()) return std::nullopt;
  const std::string lower = util::lower_case(util::str(v));
  std::string out;
  bool pending_blank = false;
  for (char c : lower) {
    if (util::is_ascii_alnum(c)) {
      if (pending_blank && !out.empty()) out.push_back(' ');
      pending_blank = false;
      out.push_back(c);
    } else {
      pending_blank = true;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> normalized_trigger_words(const Value& v) {
  std::optional<std::string> n = normalize_trigger_text(v);
  if (!n) return std::nullopt;
  return split_words(*n);
}

std::vector<std::string> trigger_content_tokens(std::string_view normalized) {
  std::vector<std::string> tokens;
  for (std::string& w : split_words(normalized)) {
    if (!is_trigger_stop_word(w)) tokens.push_back(std::move(w));
  }
  return tokens;
}

namespace {

std::u16string sequence_of_chars(const Value& v) { return text::to_utf16(v.as_string()); }

template <class F>
auto with_sequences(const Value& a, const Value& b, F&& f) {
  const auto elements = [](const Value& v) -> std::span<const Value> {
    if (v.is_nil()) return {};
    if (v.is_vector() || v.is_list()) return v.items();
    throw_type_error("a string or a sequence", v);
  };
  if (a.is_string() && b.is_string()) return f(sequence_of_chars(a), sequence_of_chars(b));
  // A string beside a sequence of values: its characters, as one-character strings.
  const auto as_values = [&](const Value& v) {
    std::vector<Value> out;
    if (v.is_string()) {
      const std::string_view s = v.as_string();
      for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t start = pos;
        text::decode_utf8(s, pos);
        out.emplace_back(s.substr(start, pos - start));
      }
    } else {
      const std::span<const Value> e = elements(v);
      out.assign(e.begin(), e.end());
    }
    return out;
  };
  return f(as_values(a), as_values(b));
}

}  // namespace

std::size_t levenshtein_distance(const Value& a, const Value& b) {
  return with_sequences(a, b, [](const auto& x, const auto& y) { return levenshtein_distance(x, y); });
}

double levenshtein_similarity(const Value& a, const Value& b) {
  return with_sequences(a, b, [](const auto& x, const auto& y) { return levenshtein_similarity(x, y); });
}

bool is_trigger_tokens_similar(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (a.size() < 4 || b.size() < 4) return false;
  return levenshtein_similarity(a, b) >= kTokenSimilarityThreshold;
}

std::size_t ordered_content_token_match_count(std::span<const std::string> as, std::span<const std::string> bs) {
  std::size_t count = 0;
  std::size_t remaining = 0;  // bs[remaining..] is what is left
  for (const std::string& t : as) {
    for (std::size_t i = remaining; i < bs.size(); ++i) {
      if (is_trigger_tokens_similar(t, bs[i])) {
        ++count;
        remaining = i + 1;
        break;
      }
    }
  }
  return count;
}

bool is_sufficient_content_token_match(std::string_view trigger, std::string_view candidate) {
  return is_sufficient_match_of_tokens(trigger_content_tokens(trigger), candidate);
}

std::optional<double> content_token_overlap_similarity(std::string_view a, std::string_view b) {
  return token_overlap_similarity(trigger_content_tokens(a), trigger_content_tokens(b));
}

bool is_contains_word_sequence(std::span<const std::string> words, std::span<const std::string> part) {
  if (part.empty() || part.size() > words.size()) return false;
  for (std::size_t start = 0; start + part.size() <= words.size(); ++start) {
    if (std::equal(part.begin(), part.end(), words.begin() + static_cast<std::ptrdiff_t>(start))) {
      return true;
    }
  }
  return false;
}

bool is_definite_overlap(std::string_view a, std::string_view b, std::span<const std::string> words_a,
                         std::span<const std::string> words_b) {
  return is_contains_word_sequence(words_a, words_b) || is_contains_word_sequence(words_b, words_a) ||
         (words_a.size() == 1 && b.find(a) != std::string_view::npos) ||
         (words_b.size() == 1 && a.find(b) != std::string_view::npos);
}

std::optional<double> possible_fuzzy_overlap_similarity(std::optional<std::string_view> a,
                                                        std::optional<std::string_view> b) {
  if (!a || !b) return std::nullopt;
  return possible_overlap(Normalized(std::string(*a)), Normalized(std::string(*b)));
}

TriggerWindowCandidates::TriggerWindowCandidates(std::string_view text, std::string_view trigger)
    : text_(text), words_(word_ranges_of(text)) {
  std::tie(smallest_, largest_) = window_sizes(trigger);
  size_ = smallest_;
}

std::optional<std::string> TriggerWindowCandidates::next() {
  while (start_ < words_.size()) {
    const std::size_t start = start_;
    const std::size_t size = size_;
    if (size_ < largest_) {
      ++size_;
    } else {
      ++start_;
      size_ = smallest_;
    }
    // Words are one blank apart, so the span of the text from the first word to the last is
    // the words joined by single blanks.
    if (start + size <= words_.size()) {
      const std::size_t begin = words_[start].first;
      return std::string(text_.substr(begin, words_[start + size - 1].second - begin));
    }
  }
  return std::nullopt;
}

Value trigger_match(const Value& text, const Value& trigger) {
  const std::optional<Match> m =
      match_normalized(Normalized(normalize_trigger_text(text)), Normalized(normalize_trigger_text(trigger)));
  return m ? m->to_value() : Value();
}

Value classify_trigger_overlap(const Value& a, const Value& b) {
  const std::optional<Classification> c = classify(Prepared(a), Prepared(b));
  return c ? c->to_value() : Value();
}

Value scene_trigger_conflicts(const Value& scene, const Value& other_scenes) {
  const std::vector<Prepared> own = prepare_triggers(scene);
  std::vector<std::pair<Value, std::vector<Prepared>>> others;
  for (const Value& other : other_scenes.items()) {
    if (!is_same_scene(scene, other)) others.emplace_back(other, prepare_triggers(other));
  }
  DistinctVector out;
  for (const Prepared& current : own) {
    for (const auto& [other, triggers] : others) {
      for (const Prepared& conflicting : triggers) {
        if (const std::optional<Classification> c = classify(current, conflicting)) {
          out.add(conflict(*c, scene, current, other, conflicting));
        }
      }
    }
  }
  return std::move(out).build();
}

Value scene_trigger_internal_conflicts(const Value& scene) {
  const std::vector<Prepared> own = prepare_triggers(scene);
  DistinctVector out;
  for (std::size_t i = 0; i < own.size(); ++i) {
    for (std::size_t j = i + 1; j < own.size(); ++j) {
      const std::optional<Classification> c = classify(own[i], own[j]);
      if (!c) continue;
      const Value id_i = trigger_id(own[i].trigger);
      const Value id_j = trigger_id(own[j].trigger);
      if (!id_i.is_nil() && !id_j.is_nil() && id_i == id_j) continue;
      out.add(conflict(*c, scene, own[i], scene, own[j]));
    }
  }
  return std::move(out).build();
}

}  // namespace zorva::data_structures::triggers
