// Confirmed prefix of an utterance's successive partial decodes: a word is
// confirmed once two successive decodes agree on it and it is not the last
// word they agree on. Pure logic; owned by one recognizer.
//
// Invariants, within one utterance:
//  (1) confirmed() only grows; its words never change.
//  (2) window_offset_seconds() only grows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorva_asr {

struct TimedWord {
  std::string text;  // as decoded, maybe with punctuation; never surrounding whitespace
  double start_seconds = 0;
  double end_seconds = 0;
  double confidence = 0;  // mean token probability
  bool timed = true;      // times come from token timestamps
};

// Joins words for display: punctuation attaches to the word before it,
// opening brackets to the word after.
std::string words_to_text(const std::vector<std::string>& texts);
std::string words_to_text(const std::vector<TimedWord>& words);

// The form in which words are compared: ASCII letters and digits in lower
// case and apostrophes; other ASCII bytes dropped. Bytes of non-ASCII
// characters are kept as they are, so words of other scripts still count and
// compare.
std::string normalized_word(const std::string& text);

class ConfirmedPrefixAssembler {
 public:
  struct Update {
    std::string stable_text;
    std::string tentative_text;
    std::string text;
    double advance_seconds = -1;  // how far the decode window moves; -1: it stays
    std::vector<TimedWord> confirmed_words;
    std::vector<TimedWord> tentative_words;  // times relative to the (new) window
    std::vector<TimedWord> words;            // times relative to the utterance
    std::vector<TimedWord> overlap_words;
    std::vector<TimedWord> newly_confirmed_words;  // times relative to their window
    uint64_t agreement = 0;
  };

  static constexpr uint64_t kHoldbackWords = 1;
  static constexpr uint64_t kPromptWords = 16;

  ConfirmedPrefixAssembler() = default;  // Intentionally copyable.

  // Takes the words of one decode of the current window.
  Update update(const std::vector<TimedWord>& words);
  // The last kPromptWords confirmed words, joined; empty when none.
  std::string prompt() const;
  // The longest run of leading `words` that repeats the end of confirmed().
  uint64_t stable_suffix_overlap(const std::vector<TimedWord>& words) const;
  Update result(const std::vector<TimedWord>& tentative, double advance_seconds) const;

  // Called when an utterance begins or is reset.
  void clear() {
    confirmed_.clear();
    previous_.clear();
    window_offset_seconds_ = 0;
  }

  const std::vector<TimedWord>& confirmed() const { return confirmed_; }
  const std::vector<TimedWord>& previous() const { return previous_; }
  double window_offset_seconds() const { return window_offset_seconds_; }

 private:
  uint64_t holdback_words_ = kHoldbackWords;
  uint64_t prompt_words_ = kPromptWords;
  std::vector<TimedWord> confirmed_;  // times relative to the utterance
  std::vector<TimedWord> previous_;   // times relative to the current window
  double window_offset_seconds_ = 0;
};

}  // namespace zorva_asr
