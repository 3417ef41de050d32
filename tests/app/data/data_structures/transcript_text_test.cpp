#include "app/data/data_structures/transcript_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zorva::data_structures::transcript_text {
namespace transcript_text_test {

TEST(TranscriptText, StripTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Well [laughs] that was close", "Well that was close"},
      {"Ready? *clears throat* Go", "Ready? Go"},
      {"We met (my brother and I) there", "We met (my brother and I) there"},  // blanks in parentheses
      {"Stop *the music* now", "Stop now"},                                    // blanks between asterisks
      {"Hold on [blank audio] ok", "Hold on ok"},                              // canonical phrase
      {"Hold on [BLANK_AUDIO] ok", "Hold on ok"},
      {"(123)", "(123)"},  // must begin with a letter
      {"[Music]", ""},
      {"[MUSIC]", ""},
      {"(music)", ""},
      {"Music", "Music"},
      {"(inaudible) yes (coughs)", "yes"},
      {"[don't-know]", ""},
      {"[two words]", "[two words]"},
      {"*  sighs  *", ""},                          // inner text is trimmed
      {"[ \xE2\x99\xAA music \xE2\x99\xAA ]", ""},  // notes fall away in the quality text
      {"Hello [laughs] .", "Hello."},
      {"Hello [laughs] !?", "Hello!?"},
      {"Wait \xE3\x80\x82 ok \xEF\xBC\x81", "Wait\xE3\x80\x82 ok\xEF\xBC\x81"},  // ideographic and full-width stops
      {"[laughs] *applause* (music)", ""},
      {"  a\t\tb \xC2\xA0 c\xE3\x80\x80", "a b c"},  // tab, no-break and ideographic spaces
      {"[laughs", "[laughs"},                        // no closing mark
      {"laughs]", "laughs]"},
      {"[]", "[]"},         // nothing between the marks
      {"**bold**", "* *"},  // the first star opens nothing; *bold* goes
      {"[a\nb]", "[a b]"},  // a line break ends the candidate
      {"*yes* and *no*", "and"},
      {"**yes*", "*"},  // the first star opens nothing, the second opens *yes*
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_non_speech_tokens(in), out) << '"' << in << '"';
}

TEST(TranscriptText, AnnotationLengthLimitIsSixtyUnits) {
  const std::string sixty(60, 'a');
  EXPECT_EQ(strip_non_speech_tokens("x [" + sixty + "] y"), "x y");
  EXPECT_EQ(strip_non_speech_tokens("x [" + sixty + "a] y"), "x [" + sixty + "a] y");
  // A character above the basic plane counts two units.
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string fifty_eight_and_pair = "a" + std::string(57, ' ') + emoji;  // 60 units
  const std::string fifty_nine_and_pair = "a" + std::string(58, ' ') + emoji;   // 61 units
  EXPECT_TRUE(is_non_speech_annotation("*" + std::string(59, 'a') + "*"));
  EXPECT_EQ(strip_non_speech_tokens("[" + fifty_eight_and_pair + "]"), "[a " + emoji + "]");
  EXPECT_EQ(strip_non_speech_tokens("(" + fifty_nine_and_pair + ")"), "(a " + emoji + ")");
}

TEST(TranscriptText, AnnotationRules) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"*clears throat*", true},
      {"[clears throat]", false},
      {"(clears throat)", false},
      {"[coughs]", true},
      {"(Inaudible)", true},
      {"[snake_case-word's]", true},
      {"[1st]", false},
      {"[laughter]", true},
      {"(Applause!)", true},
      {"[\xE2\x80\x99laughs]", true},  // the typographic apostrophe is dropped
      {"*\xC3\xA9t\xC3\xA9*", false},  // letters must be ASCII
      {"*\xE2\x84\xAAing*", false},    // KELVIN SIGN is no ASCII letter, in any case
      {"x", false},
  };
  for (const auto& [candidate, removed] : cases) EXPECT_EQ(is_non_speech_annotation(candidate), removed) << candidate;
}

TEST(TranscriptText, QualityText) {
  EXPECT_EQ(normalized_quality_text("Blank_Audio"), "blank audio");
  EXPECT_EQ(normalized_quality_text("Can't"), "cant");
  EXPECT_EQ(normalized_quality_text("  Don\xE2\x80\x99t -- STOP!! "), "dont stop");
  EXPECT_EQ(normalized_quality_text("\xE2\x99\xAA"), "");
  EXPECT_TRUE(is_canonical_hallucination("blank audio"));
  EXPECT_FALSE(is_canonical_hallucination("blank"));
}

}  // namespace transcript_text_test
}  // namespace zorva::data_structures::transcript_text
