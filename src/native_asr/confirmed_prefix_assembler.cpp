/*
 * Builds a steady transcript from repeated decodes of a moving audio window. update() strips the
 * words that repeat the confirmed end, compares the rest with previous_, and moves the agreed
 * words except the last into confirmed_. Confirmed words are timed from the utterance's start and
 * previous_ from the window's, with window_offset_seconds_ linking the two, so all three must
 * change together.
 */
#include "native_asr/confirmed_prefix_assembler.h"

#include <algorithm>
#include <string_view>

#include "native_asr/text.h"

namespace zorva_asr {

std::string words_to_text(const std::vector<std::string>& texts) {
  static constexpr std::string_view kAttachToPrevious[] = {".", ",", "!", "?", ";", ":", "%", ")", "]", "}"};
  static constexpr std::string_view kAttachToNext[] = {"(", "[", "{"};
  const auto is_one_of = [](std::string_view text, const auto& set) {
    return std::find(std::begin(set), std::end(set), text) != std::end(set);
  };
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Only a word that is exactly one of these marks attaches: "Yes" "," "(" "ok" ")" becomes
    // "Yes, (ok)".
    if (i > 0 && !is_one_of(texts[i], kAttachToPrevious) && !is_one_of(texts[i - 1], kAttachToNext)) {
      out += ' ';
    }
    out += texts[i];
  }
  return out;
}

std::string words_to_text(const std::vector<TimedWord>& words) {
  std::vector<std::string> texts;
  texts.reserve(words.size());
  for (const TimedWord& w : words) texts.push_back(w.text);
  return words_to_text(texts);
}

// "Don't," becomes "don't"; a word of punctuation alone becomes empty, which update() uses to drop
// it.
std::string normalized_word(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (is_ascii_alnum(c) || c == '\'' || static_cast<unsigned char>(c) >= 0x80) out += ascii_lower(c);
  }
  return out;
}

namespace {

bool agree(const TimedWord& a, const TimedWord& b) { return normalized_word(a.text) == normalized_word(b.text); }

std::vector<TimedWord> shifted(const std::vector<TimedWord>& words, double offset_seconds) {
  std::vector<TimedWord> out = words;
  for (TimedWord& w : out) {
    w.start_seconds += offset_seconds;
    w.end_seconds += offset_seconds;
  }
  return out;
}

}  // namespace

uint64_t ConfirmedPrefixAssembler::stable_suffix_overlap(const std::vector<TimedWord>& words) const {
  const size_t m = confirmed_.size();
  const size_t n = words.size();
  // Longest run first: confirmed "we went to the" against "to the shop" fails at 3 and matches at
  // 2.
  for (size_t i = std::min(m, n); i >= 1; --i) {
    bool all = true;
    for (size_t k = 0; k < i && all; ++k) all = agree(confirmed_[m - i + k], words[k]);
    if (all) return i;
  }
  return 0;
}

ConfirmedPrefixAssembler::Update ConfirmedPrefixAssembler::result(const std::vector<TimedWord>& tentative,
                                                                  double advance_seconds) const {
  Update u;
  u.stable_text = words_to_text(confirmed_);
  u.tentative_text = words_to_text(tentative);
  u.confirmed_words = confirmed_;
  u.tentative_words = tentative;
  u.words = confirmed_;
  // Uses the current offset, so update() has to add the advance before calling this.
  const std::vector<TimedWord> tail = shifted(tentative, window_offset_seconds_);
  u.words.insert(u.words.end(), tail.begin(), tail.end());
  u.text = words_to_text(u.words);
  u.advance_seconds = advance_seconds;
  return u;
}

ConfirmedPrefixAssembler::Update ConfirmedPrefixAssembler::update(const std::vector<TimedWord>& words) {
  std::vector<TimedWord> cleaned;
  for (const TimedWord& w : words) {
    if (!normalized_word(w.text).empty()) cleaned.push_back(w);
  }
  const uint64_t overlap = stable_suffix_overlap(cleaned);
  std::vector<TimedWord> overlap_words(cleaned.begin(), cleaned.begin() + static_cast<std::ptrdiff_t>(overlap));
  std::vector<TimedWord> fresh(cleaned.begin() + static_cast<std::ptrdiff_t>(overlap), cleaned.end());

  // The decode only repeated confirmed words, so previous_ is kept and its tentative words stay on
  // show.
  if (fresh.empty() && overlap > 0) {
    Update u = result(previous_, -1);
    u.overlap_words = std::move(overlap_words);
    return u;
  }
  // Without times the window cannot be moved, so nothing is confirmed; the words only become the
  // next comparison's base.
  const bool untimed = std::any_of(fresh.begin(), fresh.end(), [](const TimedWord& w) { return !w.timed; });
  if (fresh.empty() || untimed) {
    previous_ = fresh;
    Update u = result(fresh, -1);
    u.overlap_words = std::move(overlap_words);
    return u;
  }

  uint64_t agreement = 0;
  while (agreement < previous_.size() && agreement < fresh.size() && agree(previous_[agreement], fresh[agreement])) {
    ++agreement;
  }
  // Previous "the quick brown" and fresh "the quick brown fox" agree on 3, so 2 are confirmed and
  // "brown fox" stays tentative.
  const uint64_t c = agreement > holdback_words_ ? agreement - holdback_words_ : 0;
  std::vector<TimedWord> newly(previous_.begin(), previous_.begin() + static_cast<std::ptrdiff_t>(c));
  double advance = -1;
  if (c > 0) {
    advance = newly.back().end_seconds;
    // Shifted by the old offset, which these times are relative to; the offset grows only
    // afterwards.
    for (const TimedWord& w : shifted(newly, window_offset_seconds_)) confirmed_.push_back(w);
    fresh.erase(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(c));
  }
  if (advance >= 0) {
    window_offset_seconds_ += advance;
    for (TimedWord& w : fresh) {
      // Rebases onto the new window: with an advance of 0.75 s, a start of 1.0 becomes 0.25. The
      // clamps cover a fresh decode that timed a word before the cut.
      w.start_seconds = std::max(w.start_seconds - advance, 0.0);
      w.end_seconds = std::max(w.end_seconds - advance, w.start_seconds);
    }
  }
  previous_ = fresh;
  Update u = result(fresh, advance);
  u.overlap_words = std::move(overlap_words);
  u.newly_confirmed_words = std::move(newly);
  u.agreement = agreement;
  return u;
}

std::string ConfirmedPrefixAssembler::prompt() const {
  const size_t n = confirmed_.size();
  const size_t take = std::min<size_t>(n, prompt_words_);
  std::vector<TimedWord> last(confirmed_.end() - static_cast<std::ptrdiff_t>(take), confirmed_.end());
  return words_to_text(last);
}

}  // namespace zorva_asr
