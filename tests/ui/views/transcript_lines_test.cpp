// The transcript line view model: ordering, line data, display lines and their ids, the text
// parts in their three cases, the provisional marker, and the spans of a paragraph.
#include "ui/views/transcript_lines.h"

#include <gtest/gtest.h>

#include "app/styles/styles.h"
#include "app/styles/themes.h"
#include "core/edn.h"
#include "support/value_printing.h"
#include "ui/components/general_display_colors.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"

namespace zorva::ui::views::session {
namespace transcript_lines_test {

// Lets inputs and expected values be written as EDN literals.
Value v(const std::string& edn) { return edn::read(edn); }

// Both keys are present in each expected result; a part with nothing in it is an empty string, not
// nil.
Value parts(const char* confirmed, const char* reprocessed) {
  return Value::map({{"confirmed-text"_kw, confirmed}, {"reprocessed-text"_kw, reprocessed}});
}

// Covers a shuffled input and one already in order, since both must give the same kind of result.
TEST(TranscriptLines, OrderingPutsAbsentTimesFirstAndDropsBlankTexts) {
  // The rows "blank" and "none" have no visible text and drop out, the first in spite of its time.
  // "a" has no time key and "a2" a nil one; they count as equal, keep their input order and come
  // before "b" and "c".
  const Value transcripts = v(
      "[{:session-transcript/id \"c\" :session-transcript/text \"third\" :session-transcript/started-at #inst "
      "\"2025-03-14T19:05:03Z\"}"
      " {:session-transcript/id \"blank\" :session-transcript/text \" \\t\\n\" :session-transcript/started-at #inst "
      "\"2025-03-14T19:05:00Z\"}"
      " {:session-transcript/id \"a\" :session-transcript/text \"no time\"}"
      " {:session-transcript/id \"b\" :session-transcript/text \"second\" :session-transcript/started-at #inst "
      "\"2025-03-14T19:05:01Z\"}"
      " {:session-transcript/id \"none\"}"
      " {:session-transcript/id \"a2\" :session-transcript/text \"also no time\" :session-transcript/started-at nil}]");
  std::vector<std::string> ids;
  for (const Value& line : ordered_transcript_messages(transcripts).items())
    ids.emplace_back(line.get("id"_kw).as_string());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "a2", "b", "c"}));

  // Rows already in order, ties and absent times among them, come out as they stand.
  const Value in_order =
      v("[{:session-transcript/id \"a\" :session-transcript/text \"no time\"}"
        " {:session-transcript/id \"a2\" :session-transcript/text \"also no time\" :session-transcript/started-at nil}"
        " {:session-transcript/id \"b\" :session-transcript/text \"second\" :session-transcript/started-at #inst "
        "\"2025-03-14T19:05:01Z\"}"
        " {:session-transcript/id \"blank\" :session-transcript/text \"\" :session-transcript/started-at #inst "
        "\"2025-03-14T19:05:01Z\"}"
        " {:session-transcript/id \"b2\" :session-transcript/text \"tie\" :session-transcript/started-at #inst "
        "\"2025-03-14T19:05:01Z\"}"
        " {:session-transcript/id \"c\" :session-transcript/text \"third\" :session-transcript/started-at #inst "
        "\"2025-03-14T19:05:03Z\"}]");
  // The vector is reused, so the ids of the first ordering have to go first.
  ids.clear();
  for (const Value& line : ordered_transcript_messages(in_order).items())
    ids.emplace_back(line.get("id"_kw).as_string());
  // "b" and "b2" share one time and keep their input order, with the empty row between them
  // removed.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "a2", "b", "b2", "c"}));
  // Nil input gives an empty vector rather than nil, so callers can iterate over the result
  // without a check.
  EXPECT_EQ(ordered_transcript_messages(Value()), Value::vector());
}

// The last messages, built alone, are the tail of the whole ordering: blanks among the latest,
// ties, absent and mixed kinds of times, rows out of order and already in it.
TEST(TranscriptLines, LastMessagesAreTheTailOfTheOrdering) {
  // In the first filled case the two latest rows are blank or without text, so the last single
  // message is "c": the count has to be taken over the rows that are kept, not over the raw ones.
  // The final case mixes integer and string times; it asks only that both functions order them
  // alike.
  const Value cases[] = {
      Value(),
      Value::vector(),
      v("[{:session-transcript/id \"c\" :session-transcript/text \"third\" :session-transcript/started-at #inst "
        "\"2025-03-14T19:05:03Z\"}"
        " {:session-transcript/id \"blank\" :session-transcript/text \" \" :session-transcript/started-at #inst "
        "\"2025-03-14T19:05:09Z\"}"
        " {:session-transcript/id \"a\" :session-transcript/text \"no time\"}"
        " {:session-transcript/id \"b\" :session-transcript/text \"second\" :session-transcript/started-at #inst "
        "\"2025-03-14T19:05:01Z\"}"
        " {:session-transcript/id \"none\" :session-transcript/started-at #inst \"2025-03-14T19:05:08Z\"}"
        " {:session-transcript/id \"a2\" :session-transcript/text \"also no time\" :session-transcript/started-at "
        "nil}]"),
      v("[{:session-transcript/id \"n\" :session-transcript/text \"no time\"}"
        " {:session-transcript/id \"b\" :session-transcript/text \"second\" :session-transcript/started-at #inst "
        "\"2025-03-14T19:05:01Z\"}"
        " {:session-transcript/id \"b2\" :session-transcript/text \"tie\" :session-transcript/started-at #inst "
        "\"2025-03-14T19:05:01Z\"}"
        " {:session-transcript/id \"c\" :session-transcript/text \" \" :session-transcript/started-at #inst "
        "\"2025-03-14T19:05:03Z\"}"
        " {:session-transcript/id \"d\" :session-transcript/text \"last\" :session-transcript/started-at #inst "
        "\"2025-03-14T19:05:04Z\"}]"),
      v("[{:session-transcript/id \"t1\" :session-transcript/text \"one\" :session-transcript/started-at 5}"
        " {:session-transcript/id \"t2\" :session-transcript/text \"two\" :session-transcript/started-at 5}"
        " {:session-transcript/id \"t3\" :session-transcript/text \"three\" :session-transcript/started-at \"2025\"}"
        " {:session-transcript/id \"t4\" :session-transcript/text \"four\" :session-transcript/started-at 2}"
        " {:session-transcript/id \"t5\" :session-transcript/text \"five\" :session-transcript/started-at 5}"
        " {:session-transcript/id \"t6\" :session-transcript/text \"\" :session-transcript/started-at 9}]"),
  };
  for (const Value& transcripts : cases) {
    const Value all = ordered_transcript_messages(transcripts);
    // Zero must give an empty vector, and 10 exceeds the rows of each case, so the whole ordering
    // is expected back.
    for (std::size_t count : {0, 1, 2, 4, 5, 10}) {
      VectorBuilder tail;
      // The counts are unsigned, so the comparison comes before the subtraction; with 3 rows and a
      // count of 5 the difference would wrap to a huge start index.
      for (std::size_t i = all.count() > count ? all.count() - count : 0; i < all.count(); ++i) tail.conj(all.nth(i));
      EXPECT_EQ(last_ordered_transcript_messages(transcripts, count), std::move(tail).build())
          << count << " of " << to_edn(transcripts);
    }
  }
}

TEST(TranscriptLines, LineData) {
  // A completed analysis with one applied change, enough to produce an annotation on a final line.
  const Value analysis =
      v("{:status :complete :changes [{:display-status :automatic-applied :type :mood :predicted {:label \"Calm\"}}]}");
  // Saturation is left out on purpose: the line's colour must still have the key, with nil in it.
  const Value speaker =
      v("{:session-membership/display-name \"Host\" :session-membership/display-color-h 120.0"
        " :session-membership/display-color-v 0.5}");
  const Value final_row = Value::map({{"session-transcript/id"_kw, "t1"},
                                      {"session-transcript/text"_kw, "  We leave at dawn \n"},
                                      {"session-transcript/stable-prefix"_kw, " We "},
                                      {"session-transcript/final?"_kw, true},
                                      {"session-transcript/speaker-member"_kw, speaker},
                                      {"session-transcript/analysis-view-model"_kw, analysis}});
  // The text is trimmed but the stable prefix is passed on with its spaces; trimming it is left to
  // the step that splits the text. A final line has no suffix, and its missing start time appears
  // as nil.
  EXPECT_EQ(
      transcript_line_data(final_row),
      v("{:id \"t1\" :name \"Host\" :color {:hue 120.0 :saturation nil :brightness 0.5} :text \"We leave at dawn\""
        " :stable-prefix \" We \" :started-at nil :provisional? false :suffix nil"
        " :analysis-annotation \" \u2022 Changed Mood to Calm\"}"));

  // final? absent is provisional: the marker, never an annotation.
  const Value live =
      Value(final_row).dissoc("session-transcript/final?"_kw).dissoc("session-transcript/speaker-member"_kw);
  // The row still holds the analysis; being provisional is what suppresses the annotation below.
  const Value line = transcript_line_data(live);
  EXPECT_EQ(line.get("provisional?"_kw), Value(true));
  EXPECT_EQ(line.get("suffix"_kw), Value("..."));
  EXPECT_EQ(line.get("analysis-annotation"_kw), Value());
  EXPECT_EQ(line.get("name"_kw), Value("Unknown"));
  // Without a speaker the colour is a map of three nils, not nil. The spans treat the two
  // differently, so the shape matters.
  EXPECT_EQ(line.get("color"_kw), v("{:hue nil :saturation nil :brightness nil}"));

  // Only a missing name is replaced by "Unknown"; an empty one is a value and stays.
  const Value empty_name =
      Value(final_row).assoc("session-transcript/speaker-member"_kw, v("{:session-membership/display-name \"\"}"));
  EXPECT_EQ(transcript_line_data(empty_name).get("name"_kw), Value(""));
  // The ideographic space counts as blank, so nothing visible is left and the row gives nil
  // instead of a line.
  EXPECT_EQ(transcript_line_data(v("{:session-transcript/id \"x\" :session-transcript/text \"\u3000 \"}")), Value());
}

// The marker is wanted for a provisional text that does not already end in punctuation.
TEST(TranscriptLines, ProvisionalMarkerReadsTheLastUtf16Unit) {
  struct Case {
    const char* text;
    bool provisional;
    bool marker;
  };
  // The emoji is a surrogate pair in UTF-16; its last unit, U+DE00, is no punctuation, so the
  // marker is added. Full-width and CJK stops count as punctuation, as do the ASCII tilde and
  // backtick, while an accented letter does not. Empty text gets no marker even when provisional.
  const Case cases[] = {
      {"Hello there", true, true},
      {"Hello there.", true, false},
      {"Hello there", false, false},
      {"\u672c\u5f53\uff1f", true, false},
      {"\u305d\u3046\u3002", true, false},
      {"nice \U0001F600", true, true},
      {"wait\u2026", true, false},
      {"quote\u201d", true, false},
      {"", true, false},
      {"a~", true, false},
      {"a`", true, false},
      {"a\u00e9", true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(provisional_suffix(c.text, c.provisional), c.marker ? Value("...") : Value()) << c.text;
  // Pins the size of the set, so a character added or lost by accident is noticed even if no case
  // above uses it.
  EXPECT_EQ(punctuation_ending_chars().size(), 47u);
  // Empty text has no last unit, so the answer is neither yes nor no. The marker treats that like
  // punctuation and stays away.
  EXPECT_EQ(is_ends_in_punctuation(""), std::nullopt);
}

// A provisional text is divided into words that are settled and words that may still change. A
// stable prefix decides the division if there is one; otherwise the number of words does.
TEST(TranscriptLines, TextParts) {
  struct Case {
    const char* what;
    const char* text;
    bool provisional;
    Value prefix;
    Value parts;
  };
  // Without a prefix the last five words stay open: seven words confirm 7 - 5 = 2, and five
  // confirm none, with runs of whitespace reduced to one space. A prefix is trimmed and then
  // compared character by character, so it may end inside a word but must agree in case. An empty
  // prefix is not an absent one: it confirms nothing and keeps the leading space. A final text is
  // left as it is, whatever the prefix.
  const Case cases[] = {
      {"final keeps the text whole", " a  b ", false, Value("zzz"), parts(" a  b ", "")},
      {"seven words, no prefix", "one two three four five six seven", true, Value(),
       parts("one two", " three four five six seven")},
      {"five words, no prefix", "one  two\tthree four five", true, Value(), parts("", "one two three four five")},
      {"empty text", "", true, Value(), parts("", "")},
      {"prefix then space", "one two three", true, Value(" one two "), parts("one two", " three")},
      {"prefix inside a word", "one twothree", true, Value("one two"), parts("one two", "three")},
      {"prefix of another case", "One two three", true, Value("one two"), parts("", "One two three")},
      {"empty prefix, leading space", " said it ", true, Value(""), parts("", " said it")},
      {"empty prefix", "said it", true, Value(""), parts("", "said it")},
      {"prefix equal to the text", "all of it", true, Value("all of it"), parts("all of it", "")},
  };
  for (const Case& c : cases) EXPECT_EQ(transcript_text_parts(c.text, c.provisional, c.prefix), c.parts) << c.what;
}

TEST(TranscriptLines, DisplayLinesSplitAtLineBreaks) {
  // The carriage return and line feed together are one break and the second line feed another, so
  // the text has three lines with an empty one in the middle.
  const Value data =
      v("{:id \"a1b2\" :name \"N\" :color {} :text \"first line\\r\\n\\nthird\" :stable-prefix \"first\""
        " :started-at nil :provisional? true :suffix \"...\" :analysis-annotation \" \u2022 x\"}");
  const Value lines = display_lines_for_message(data);
  ASSERT_EQ(lines.count(), 3u);
  // The id is the message's id and the line's index. The empty line uses up an index as well, so
  // the third line ends in 2.
  const char* ids[] = {"a1b2-0", "a1b2-1", "a1b2-2"};
  const char* texts[] = {"first line", "", "third"};
  // Suffix and annotation belong to the whole message and so go on its last line alone; the name
  // is repeated on each line.
  for (int i = 0; i < 3; ++i) {
    const Value line = lines.nth(i);
    EXPECT_EQ(line.get("id"_kw), Value(ids[i]));
    EXPECT_EQ(line.get("text"_kw), Value(texts[i]));
    EXPECT_EQ(line.get("suffix"_kw), i == 2 ? Value("...") : Value());
    EXPECT_EQ(line.get("analysis-annotation"_kw), i == 2 ? Value(" \u2022 x") : Value());
    EXPECT_EQ(line.get("name"_kw), Value("N"));
  }
  // The whole prefix for every line: only the first begins with it.
  EXPECT_EQ(lines.nth(0).get("confirmed-text"_kw), Value("first"));
  // The remainder keeps its leading space, so the two parts join to the line's text without
  // anything being inserted.
  EXPECT_EQ(lines.nth(0).get("reprocessed-text"_kw), Value(" line"));
  // The third line does not begin with "first", so nothing of it is confirmed and all of it stays
  // open.
  EXPECT_EQ(lines.nth(2).get("confirmed-text"_kw), Value(""));
  EXPECT_EQ(lines.nth(2).get("reprocessed-text"_kw), Value("third"));
  // A text without a break still goes through the same path and gives a vector of one line.
  EXPECT_EQ(display_lines_for_message(Value(data).assoc("text"_kw, "one")).count(), 1u);
}

// Each line becomes a run of spans in a single paragraph, and line breaks are spans of their own.
TEST(TranscriptLines, SpansOfAParagraph) {
  namespace styles = app::styles::styles;
  const Value line =
      v("{:name \"Host\" :color {:hue 0 :saturation 1 :brightness 1} :confirmed-text \"We leave\""
        " :reprocessed-text \" at dawn\" :suffix \"...\" :analysis-annotation nil}");
  // The expected colour is computed with the general HSV conversion, so this test checks that the
  // speaker's colour is used, not how it is converted.
  const Value red =
      app::styles::color_int(components::general::hsv_to_color(v("{:hue 0 :saturation 1 :brightness 1}")));
  EXPECT_EQ(transcript_spans_for_lines(Value::vector()), Value::vector());
  // The name takes the colon and the speaker's colour, while the two text parts carry no style.
  // The suffix is joined to the second part instead of getting a span, and a nil annotation adds
  // none.
  EXPECT_EQ(transcript_spans_for_lines(Value::vector({line})),
            Value::vector(
                {Value::map({{"text"_kw, "Host: "},
                             {"style"_kw, styles::outlined_text(Value::map({{"weight"_kw, 700}, {"color"_kw, red}}))}}),
                 Value::map({{"text"_kw, "We leave"}}), Value::map({{"text"_kw, " at dawn..."}})}));

  // The colour key is removed altogether here, which is a different case from a colour map with
  // nil parts.
  const Value annotated =
      Value(line).assoc("analysis-annotation"_kw, " \u2022 Changed Mood to Calm").dissoc("color"_kw);
  const Value spans = transcript_spans_for_lines(Value::vector({line, line, annotated}));
  // Three spans for a plain line, one for each break and four for the annotated line make 12. The
  // last line therefore starts at index 3 + 1 + 3 + 1 = 8, and its annotation is at 11.
  ASSERT_EQ(spans.count(), 3u + 1 + 3 + 1 + 4);
  EXPECT_EQ(spans.nth(3), Value::map({{"text"_kw, "\n"}}));
  EXPECT_EQ(spans.nth(7), Value::map({{"text"_kw, "\n"}}));
  EXPECT_EQ(spans.nth(8).get("style"_kw).get("color"_kw), Value(std::int64_t{0xFFFFFFFF}));  // no colour: white
  // The annotation takes the secondary text colour and no weight, which sets it apart from the
  // name.
  EXPECT_EQ(
      spans.nth(11),
      Value::map({{"text"_kw, " \u2022 Changed Mood to Calm"},
                  {"style"_kw, styles::outlined_text(Value::map(
                                   {{"color"_kw, app::styles::color_int(app::styles::themes::text_secondary)}}))}}));
}

// Goes through all three steps, from a stored row to line data, to display lines, to spans,
// because the default depends on the nil parts of the colour surviving each of them.
TEST(TranscriptLines, SpeakerWithoutColourGetsTheDefaultHsvColour) {
  const Value line = display_lines_for_message(transcript_line_data(v("{:session-transcript/text \"hi\"}"))).nth(0);
  // Each channel is cut off, not rounded: the smallest is 0.9 * (1 - 0.7) = 0.27, and 0.27 * 255 =
  // 68.85 gives 68.
  const Value name_color = transcript_spans_for_lines(Value::vector({line})).nth(0).get("style"_kw).get("color"_kw);
  // Hue 210, saturation 0.7, brightness 0.9: (68, 149, 229).
  EXPECT_EQ(name_color, Value(std::int64_t{0xFF4495E5}));
}

}  // namespace transcript_lines_test
}  // namespace zorva::ui::views::session
