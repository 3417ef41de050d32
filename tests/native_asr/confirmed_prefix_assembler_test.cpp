// Confirmed-prefix assembly of successive partial decodes, and word joining.
#include "native_asr/confirmed_prefix_assembler.h"

#include <gtest/gtest.h>

#include <random>

namespace confirmed_prefix_assembler_test {

using zorva_asr::ConfirmedPrefixAssembler;
using zorva_asr::TimedWord;
using zorva_asr::words_to_text;

// Words of 0.5 s each starting at `start`.
std::vector<TimedWord> words(const std::vector<std::string>& texts, double start = 0.0) {
  std::vector<TimedWord> out;
  for (const std::string& t : texts) {
    // The last two values are the confidence and the timed flag. Words follow without gaps: three
    // from 0 cover 0 to 0.5, 0.5 to 1 and 1 to 1.5.
    out.push_back(TimedWord{t, start, start + 0.5, 0.9, true});
    start += 0.5;
  }
  return out;
}

std::vector<std::string> texts_of(const std::vector<TimedWord>& ws) {
  std::vector<std::string> out;
  for (const TimedWord& w : ws) out.push_back(w.text);
  return out;
}

TEST(Assembler, FirstUpdateConfirmsNothing) {
  ConfirmedPrefixAssembler a;
  const auto u = a.update(words({"A", "B", "C"}));
  EXPECT_EQ(u.agreement, 0u);
  EXPECT_TRUE(u.confirmed_words.empty());
  // -1 means that the window does not move.
  EXPECT_EQ(u.advance_seconds, -1);
  EXPECT_EQ(u.text, "A B C");
  EXPECT_EQ(u.stable_text, "");
}

TEST(Assembler, AgreementConfirmsAllButTheLastAgreedWordWithTheEarlierTimings) {
  ConfirmedPrefixAssembler a;
  std::vector<TimedWord> first = words({"A", "B", "C"});
  // The end and confidence are made to differ from the second decode's values, so the checks can
  // tell which decode a confirmed word was taken from.
  first[0].end_seconds = 0.42;
  first[0].confidence = 0.7;
  a.update(first);
  std::vector<TimedWord> second = words({"A", "B", "D"}, 0.1);
  const auto u = a.update(second);
  // A and B agree, but B is the last agreed word and stays tentative, so the window advances to
  // the end of A alone.
  EXPECT_EQ(u.agreement, 2u);
  ASSERT_EQ(u.newly_confirmed_words.size(), 1u);
  EXPECT_EQ(u.newly_confirmed_words[0].end_seconds, 0.42);
  EXPECT_EQ(u.newly_confirmed_words[0].confidence, 0.7);
  EXPECT_DOUBLE_EQ(u.advance_seconds, 0.42);
  EXPECT_EQ(u.stable_text, "A");
  EXPECT_EQ(u.text, "A B D");
  // The tentative words now come from the second decode, so C is gone.
  EXPECT_EQ(texts_of(a.previous()), (std::vector<std::string>{"B", "D"}));
  // B of the second decode ran from 0.6 to 1.1; shifted back by 0.42.
  EXPECT_NEAR(a.previous()[0].start_seconds, 0.18, 1e-12);
  EXPECT_NEAR(a.previous()[0].end_seconds, 0.68, 1e-12);
  EXPECT_DOUBLE_EQ(a.window_offset_seconds(), 0.42);
  // Utterance-relative words: the confirmed A, then B and D shifted forward again.
  ASSERT_EQ(u.words.size(), 3u);
  EXPECT_NEAR(u.words[1].start_seconds, 0.6, 1e-12);
}

TEST(Assembler, ShiftedWordsNeverStartBeforeTheNewWindow) {
  ConfirmedPrefixAssembler a;
  a.update(words({"one", "two", "three"}));
  std::vector<TimedWord> second = words({"one", "two", "four"});
  // "one" ends at 0.5, so plain shifting would put "two" at -0.4 to -0.2; both ends are raised to
  // 0.
  second[1].start_seconds = 0.1;  // earlier than the confirmed word's end
  second[1].end_seconds = 0.3;
  a.update(second);
  EXPECT_EQ(a.previous()[0].start_seconds, 0.0);
  EXPECT_EQ(a.previous()[0].end_seconds, 0.0);
}

TEST(Assembler, DecodeRepeatingOnlyTheConfirmedEndKeepsTheTentativeWords) {
  ConfirmedPrefixAssembler a;
  a.update(words({"we", "go", "home"}));
  a.update(words({"we", "go", "there"}));  // confirms "we"
  ASSERT_EQ(texts_of(a.confirmed()), (std::vector<std::string>{"we"}));
  const auto before = texts_of(a.previous());
  // "We," matches the confirmed "we" once case and comma are ignored. Nothing is left after
  // setting it aside, and an empty rest must not wipe out "go there".
  const auto u = a.update(words({"We,"}));
  EXPECT_EQ(u.advance_seconds, -1);
  EXPECT_EQ(texts_of(u.overlap_words), (std::vector<std::string>{"We,"}));
  EXPECT_EQ(texts_of(a.previous()), before);
  EXPECT_EQ(u.text, "we go there");
}

TEST(Assembler, OverlapWithTheConfirmedEndIsSetAsideBeforeAgreement) {
  ConfirmedPrefixAssembler a;
  a.update(words({"a", "b", "c"}));
  a.update(words({"a", "b", "d"}));  // confirms a; previous = b d
  // Compared directly, "a b d e" and the tentative "b d" would differ at the first word. With "a"
  // set aside, "b d" agrees, "b" is confirmed and "d" is held back.
  const auto u = a.update(words({"a", "b", "d", "e"}));
  EXPECT_EQ(texts_of(u.overlap_words), (std::vector<std::string>{"a"}));
  EXPECT_EQ(u.agreement, 2u);
  EXPECT_EQ(u.stable_text, "a b");
  EXPECT_EQ(u.text, "a b d e");
}

TEST(Assembler, WordsAgreeByLettersDigitsAndApostrophes) {
  const struct {
    const char* a;
    const char* b;
    bool agree;
  } cases[] = {
      {"Hello,", "hello", true},  {"don't", "dont", false},   {"(42)", "42", true},
      {"HELLO!", "hello?", true}, {"Straße", "straße", true}, {"Straße", "strasse", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zorva_asr::normalized_word(c.a) == zorva_asr::normalized_word(c.b), c.agree) << c.a << " / " << c.b;
  }
}

// Words of other scripts have no ASCII letters at all; they must still take
// part instead of being dropped as punctuation.
TEST(Assembler, NonAsciiWordsAreKeptAndConfirmed) {
  ConfirmedPrefixAssembler a;
  a.update(words({"こんにちは", "世界", "です"}));
  const auto u = a.update(words({"こんにちは", "世界", "だ"}));
  EXPECT_EQ(u.stable_text, "こんにちは");
  EXPECT_EQ(u.text, "こんにちは 世界 だ");
}

TEST(Assembler, PunctuationOnlyWordsAreDropped) {
  ConfirmedPrefixAssembler a;
  // "..." has no letter, digit or non-ASCII character, so nothing of it remains to compare.
  const auto u = a.update(words({"so", "...", "yes", "—"}));
  EXPECT_EQ(u.text, "so yes —");  // the dash is a non-ASCII character, kept
  EXPECT_EQ(texts_of(a.previous()), (std::vector<std::string>{"so", "yes", "—"}));
}

TEST(Assembler, UntimedWordsAreNeverConfirmed) {
  ConfirmedPrefixAssembler a;
  a.update(words({"a", "b", "c"}));
  auto second = words({"a", "b", "c"});
  // With timings throughout, this identical decode would confirm "a" and "b". One untimed word at
  // the end is enough here to hold back both and keep the window still.
  second[2].timed = false;
  const auto u = a.update(second);
  EXPECT_EQ(u.advance_seconds, -1);
  EXPECT_TRUE(a.confirmed().empty());
  EXPECT_EQ(texts_of(a.previous()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Assembler, PromptIsTheLastSixteenConfirmedWords) {
  ConfirmedPrefixAssembler a;
  EXPECT_EQ(a.prompt(), "");
  std::vector<std::string> decode;
  for (int i = 1; i <= 21; ++i) decode.push_back("w" + std::to_string(i));
  a.update(words(decode));
  // The last agreed word, w21, is held back, which leaves 20 confirmed; the last sixteen of them
  // start at w5.
  a.update(words(decode));  // agreement 21: confirms w1 to w20
  ASSERT_EQ(a.confirmed().size(), 20u);
  EXPECT_EQ(a.prompt(), "w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20");
}

// Model check: whatever the decodes, confirmed words are never changed or
// withdrawn, the window only moves forward, and the full text always begins
// with the stable text.
TEST(Assembler, ConfirmedWordsNeverChangeUnderRandomDecodes) {
  // Taking the seed from gtest lets a failing sequence be repeated by running with the same seed.
  std::mt19937 rng(static_cast<unsigned>(testing::UnitTest::GetInstance()->random_seed()));
  // A small vocabulary makes agreement frequent. "Alpha!" matches "alpha", and the two punctuation
  // entries are dropped, so a decode can shrink or vanish.
  const std::vector<std::string> vocabulary = {"alpha", "beta", "gamma", "delta", ",", "Alpha!", "..."};
  std::uniform_int_distribution<size_t> pick(0, vocabulary.size() - 1);
  // Zero is included so that empty decodes are tried as well.
  std::uniform_int_distribution<int> count(0, 8);
  for (int utterance = 0; utterance < 200; ++utterance) {
    ConfirmedPrefixAssembler a;
    std::vector<std::string> confirmed_so_far;
    double offset = 0;
    for (int step = 0; step < 12; ++step) {
      std::vector<std::string> decode;
      const int n = count(rng);
      for (int i = 0; i < n; ++i) decode.push_back(vocabulary[pick(rng)]);
      const auto u = a.update(words(decode));
      const auto now = texts_of(a.confirmed());
      // Must come before the comparison: std::equal reads as many words from now as were confirmed
      // before.
      ASSERT_GE(now.size(), confirmed_so_far.size());
      ASSERT_TRUE(std::equal(confirmed_so_far.begin(), confirmed_so_far.end(), now.begin()));
      ASSERT_GE(a.window_offset_seconds(), offset);
      ASSERT_EQ(u.text.compare(0, u.stable_text.size(), u.stable_text), 0);
      confirmed_so_far = now;
      offset = a.window_offset_seconds();
    }
  }
}

// Closing marks join the word before them and opening brackets the word after. "..." stays a word
// of its own, and a leading "." has nothing to join, so a space follows it.
TEST(WordsToText, AttachesPunctuationAndBrackets) {
  const struct {
    std::vector<std::string> in;
    const char* out;
  } cases[] = {
      {{"Hello", ",", "world", "!"}, "Hello, world!"},
      {{"a", "(", "b", ")", "c"}, "a (b) c"},
      {{"[", "x", "]", "{", "y", "}"}, "[x] {y}"},
      {{"wait", "...", "what"}, "wait ... what"},
      {{"50", "%", ";", "ok", ":"}, "50%; ok:"},
      {{"(", ","}, "(,"},
      {{".", "start"}, ". start"},
      {{}, ""},
      {{"solo"}, "solo"},
  };
  for (const auto& c : cases) EXPECT_EQ(words_to_text(c.in), c.out);
}

}  // namespace confirmed_prefix_assembler_test
