// The typewriter: examples of its steps worked out by hand, the pace table, the delays after erasing, the interval
// estimate, and a model-based run in fake time where random target changes land while chains run.
#include "ui/views/transcript_typewriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "app/api/auth/session.h"
#include "app/state/cell.h"
#include "core/async_manual_loop.h"
#include "core/edn.h"
#include "core/random.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/toolkit/watch.h"
#include "ui/views/transcript_lines.h"

namespace zorva::ui::views::session {
namespace transcript_typewriter_test {

using namespace std::chrono_literals;

Value row(const std::string& id, const std::string& text, bool final = false, std::int64_t at_ms = 0) {
  return Value::map({{"session-transcript/id"_kw, id},
                     {"session-transcript/text"_kw, text},
                     {"session-transcript/final?"_kw, final},
                     {"session-transcript/started-at"_kw, Value(Instant::from_millis(at_ms))}});
}

// The display lines of one transcript.
Value lines_of(const Value& transcript) { return display_lines_for_message(transcript_line_data(transcript)); }

// A target line shown with another text (its parts recomputed as the typewriter does).
Value with_text(const Value& line, const std::string& text) {
  const Value p = transcript_text_parts(text, line.get("provisional?"_kw).truthy(), line.get("stable-prefix"_kw));
  return Value(line)
      .assoc("text"_kw, text)
      .assoc("confirmed-text"_kw, p.get("confirmed-text"_kw))
      .assoc("reprocessed-text"_kw, p.get("reprocessed-text"_kw));
}

std::string last_text(const Value& lines) {
  return std::string(lines.nth(lines.count() - 1).get("text"_kw).as_string());
}

// Steps from shown to target with the default pace, collecting the last line's texts.
std::vector<std::string> walk(Value shown, const Value& target) {
  std::vector<std::string> out;
  for (int guard = 0; guard < 200; ++guard) {
    const Value next = next_animated_lines(shown, target);
    if (next == shown) break;
    shown = next;
    out.push_back(last_text(shown));
  }
  EXPECT_EQ(shown, target);
  return out;
}

class Typewriter : public ::testing::Test {
 protected:
  void SetUp() override { reset_transcript_animation(); }
  void TearDown() override { reset_transcript_animation(); }
};

TEST_F(Typewriter, ErasesARevisedWordThenTypes) {
  const Value target = lines_of(row("m", "hello world"));
  EXPECT_EQ(walk(Value::vector({with_text(target.nth(0), "hello word")}), target),
            (std::vector<std::string>{"hello wor", "hello worl", "hello world"}));

  const Value cellar = lines_of(row("m", "we walked into the cellar"));
  const std::vector<std::string> steps =
      walk(Value::vector({with_text(cellar.nth(0), "we walked into the old marketplace")}), cellar);
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 4),
            (std::vector<std::string>{"we walked into the old ", "we walked into the ol", "we walked into the ",
                                      "we walked into the c"}));

  // Three revised words: the target cut to the shown length in one step, then typed.
  const Value three = lines_of(row("m", "a x y z w"));
  EXPECT_EQ(walk(Value::vector({with_text(three.nth(0), "a b c d")}), three),
            (std::vector<std::string>{"a x y z", "a x y z ", "a x y z w"}));
}

TEST_F(Typewriter, WholeStepsForFinalLinesLeavingMessagesAndLongBacklogs) {
  const Value final_line = lines_of(row("f", "It is done.", true));
  EXPECT_EQ(next_animated_lines(Value::vector(), final_line), final_line);

  // The oldest message leaves: its lines go from the top, one per step, before anything else.
  const Value old_lines = lines_of(row("old", "one\ntwo"));
  const Value kept = lines_of(row("kept", "stays"));
  const Value fresh = lines_of(row("new", "arrives"));
  Value shown = Value::vector({old_lines.nth(0), old_lines.nth(1), kept.nth(0)});
  const Value target = Value::vector({kept.nth(0), fresh.nth(0)});
  shown = next_animated_lines(shown, target);
  EXPECT_EQ(shown, Value::vector({old_lines.nth(1), kept.nth(0)}));
  shown = next_animated_lines(shown, target);
  EXPECT_EQ(shown, Value::vector({kept.nth(0)}));
  shown = next_animated_lines(shown, target, 3);
  EXPECT_EQ(last_text(shown), "arr");

  // An empty target clears everything in one step (the first-line rule needs a target id).
  EXPECT_EQ(next_animated_lines(target, Value::vector()), Value::vector());

  std::string long_text(1001, 'x');
  const Value big = lines_of(row("big", long_text));
  EXPECT_EQ(next_animated_lines(Value::vector(), big), big);
  const Value just = lines_of(row("big", std::string(1000, 'x')));
  EXPECT_EQ(last_text(next_animated_lines(Value::vector(), just)).size(), 42u);  // ⌈1000 / 24⌉
}

TEST_F(Typewriter, TypingNeverSplitsASurrogatePair) {
  const Value target = lines_of(row("e", "ok \U0001F600!"));
  std::vector<std::string> steps = walk(Value::vector(), target);
  EXPECT_EQ(steps, (std::vector<std::string>{"o", "ok", "ok ", "ok \U0001F600", "ok \U0001F600!"}));
}

TEST_F(Typewriter, PaceTable) {
  struct Case {
    std::int64_t pending, remaining, chars, delay;
  };
  const Case cases[] = {
      {0, 600, 1, 16},     {30, 600, 1, 20},     {60, 100, 10, 16}, {100, -50, 5, 16}, {100, 16, 5, 16},
      {1, 100000, 1, 150}, {2400, 17, 2400, 16}, {25, 17, 25, 16},  {48, 0, 2, 16},
  };
  for (const Case& c : cases)
    EXPECT_EQ(typing_pace_within(c.pending, c.remaining), std::make_pair(c.chars, c.delay))
        << c.pending << " in " << c.remaining;

  async::ManualLoop loop;
  const std::int64_t now = api::auth::session::now_ms();
  transcript_last_arrival_ms()->reset(Value(now));
  EXPECT_EQ(typing_pace(30), std::make_pair(std::int64_t{1}, std::int64_t{20}));
  loop.advance(500ms);  // 100 ms left for 10 characters: 2 every 16 ms
  EXPECT_EQ(typing_pace(10), std::make_pair(std::int64_t{2}, std::int64_t{16}));
}

TEST_F(Typewriter, DelaysAfterErasingAreJitteredWithinTheirRanges) {
  seed_random(::testing::UnitTest::GetInstance()->random_seed());
  const Value long_line = Value::vector({Value::map({{"text"_kw, "we walked into the old marketplace"}})});
  const Value cut = Value::vector({Value::map({{"text"_kw, "we walked into the old "}})});
  const Value two_less = Value::vector({Value::map({{"text"_kw, "we walked into the old market"}})});
  std::set<std::int64_t> far, near;
  for (int i = 0; i < 400; ++i) {
    far.insert(transcript_animation_delay(long_line, cut, 99));
    near.insert(
        transcript_animation_delay(cut, Value::vector({Value::map({{"text"_kw, "we walked into the ol"}})}), 99));
  }
  EXPECT_EQ(far, (std::set<std::int64_t>{24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35}));
  EXPECT_EQ(near, (std::set<std::int64_t>{10, 11, 12, 13, 14, 15}));
  // Exactly 6 shorter is still the short pause; growing, or no lines, keeps the pace's delay.
  EXPECT_LE(transcript_animation_delay(Value::vector({Value::map({{"text"_kw, "abcdefg"}})}),
                                       Value::vector({Value::map({{"text"_kw, "a"}})}), 99),
            15);
  EXPECT_EQ(transcript_animation_delay(cut, long_line, 99), 99);
  EXPECT_EQ(transcript_animation_delay(Value::vector(), Value::vector(), 42), 42);
  (void)two_less;
}

TEST_F(Typewriter, IntervalEstimateFollowsGapsWithinRange) {
  async::ManualLoop loop;
  // The first arrival after start is measured from 0: it only sets the arrival time.
  record_transcript_arrival();
  EXPECT_EQ(transcript_chunk_interval_ms()->value(), Value(600));
  EXPECT_EQ(transcript_last_arrival_ms()->value(), Value(api::auth::session::now_ms()));
  struct Case {
    std::int64_t interval_before, gap, interval_after;
  };
  const Case cases[] = {{600, 100, 600}, {600, 5000, 600},   {600, 1000, 720},   {600, 150, 465}, {600, 3000, 1320},
                        {150, 150, 150}, {2000, 3000, 2000}, {1999, 2999, 2000}, {600, 149, 600}, {600, 3001, 600}};
  for (const Case& c : cases) {
    transcript_chunk_interval_ms()->reset(Value(c.interval_before));
    loop.advance(std::chrono::milliseconds(c.gap));
    record_transcript_arrival();
    EXPECT_EQ(transcript_chunk_interval_ms()->value(), Value(c.interval_after))
        << c.interval_before << " after " << c.gap;
    EXPECT_EQ(transcript_last_arrival_ms()->value(), Value(api::auth::session::now_ms()));
  }
}

TEST_F(Typewriter, TextMeasures) {
  EXPECT_EQ(common_prefix_length("hello word", "hello world"), 9);
  EXPECT_EQ(common_prefix_length("\U0001F600a", "\U0001F601a"), 1);  // the shared high surrogate
  EXPECT_EQ(revised_word_count("  we  walked into the old marketplace", "we walked into the cellar"), 2);
  EXPECT_EQ(revised_word_count("same words", "same words and more"), 0);
  EXPECT_EQ(revised_word_count("", "x"), 0);
  EXPECT_EQ(transcript_text_length(Value::vector(
                {Value::map({{"text"_kw, "ab"}}), Value::map({}), Value::map({{"text"_kw, "\U0001F600"}})})),
            4);
  EXPECT_EQ(pending_text_count(lines_of(row("a", "longer text")), lines_of(row("a", "short"))), 0);
}

// Successive transcripts that keep most of their rows (the very same values), as the store's
// subscription hands them over: lines added at the end in order, tied, earlier, without a time or
// with a time of another kind, blank or broken over lines; rows edited (their id kept), dropped,
// swapped or put back in order; the same transcripts again and equal ones rebuilt. Each read
// equals a fresh one.
TEST_F(Typewriter, RecentLinesOfSuccessiveTranscriptsMatchAFreshRead) {
  const std::uint64_t seed = ::testing::UnitTest::GetInstance()->random_seed();
  Random random(seed);
  RecentTranscriptLines recent;
  std::vector<Value> rows;
  std::int64_t clock = 0;
  int made = 0;
  const auto make = [&](const std::string& id, std::int64_t at_ms) {
    const std::uint64_t kind = random.next_below(10);
    const std::string text = kind == 0 ? " " : kind == 1 ? "first\nsecond" : "line " + std::to_string(++made);
    Value r = row(id, text, random.next_below(3) != 0, at_ms);
    const std::uint64_t time = random.next_below(40);
    if (time == 0) r = std::move(r).assoc("session-transcript/started-at"_kw, Value());
    if (time == 1) r = std::move(r).assoc("session-transcript/started-at"_kw, Value("soon"));
    return r;
  };
  const auto start_of = [](const Value& r) { return r.get("session-transcript/started-at"_kw); };
  Value transcripts;
  int in_order = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::uint64_t op = random.next_below(40);
    if (op < 24 || rows.empty()) {
      const std::uint64_t when = random.next_below(20);
      clock += when == 0 ? 0 : when == 1 ? -1500 : 1000;
      rows.push_back(make("r" + std::to_string(rows.size() + made), clock));
    } else if (op < 28) {
      // An edit: the same id, another text, perhaps another time.
      Value& r = rows[random.next_below(rows.size())];
      const Value edited = make(std::string(r.get("session-transcript/id"_kw).as_string()),
                                clock - static_cast<std::int64_t>(random.next_below(4000)));
      r = random.next_below(2) == 0 ? edited : edited.assoc("session-transcript/started-at"_kw, start_of(r));
    } else if (op < 30) {
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(random.next_below(rows.size())));
    } else if (op < 31) {
      std::swap(rows[random.next_below(rows.size())], rows[random.next_below(rows.size())]);
    } else if (op < 34) {
      // Back in order: instants alone, sorted.
      std::erase_if(rows, [&](const Value& r) { return !start_of(r).is_instant(); });
      std::stable_sort(rows.begin(), rows.end(),
                       [&](const Value& a, const Value& b) { return compare(start_of(a), start_of(b)) < 0; });
    } else if (op < 35 && rows.size() > 40) {
      rows.erase(rows.begin(), rows.begin() + 20);
    }
    if (op == 39) {
      // The very same transcripts again, or equal ones made anew.
      if (random.next_below(2) == 0) transcripts = edn::read(edn::print(transcripts));
    } else if (op == 38 && random.next_below(8) == 0) {
      transcripts = Value();
    } else {
      transcripts = Value::vector(std::vector<Value>(rows));
    }
    Value last;
    in_order += transcripts.is_sequential() && rows_stay_in_start_order(transcripts.items(), last);
    ASSERT_EQ(recent.of(transcripts), recent_transcript_lines(transcripts)) << "round " << round << " seed " << seed;
  }
  EXPECT_GT(in_order, 500) << "rows in order, the usual case, were read often enough";
}

// A model of the transcript the table says: up to seven messages, each typed, revised and
// finalised at random, while the box animates in fake time.
class TranscriptModel {
 public:
  explicit TranscriptModel(std::uint64_t seed) : random_(seed) {}

  Value rows() const {
    VectorBuilder out;
    for (const Message& m : messages_) {
      Value r = row(m.id, m.text, m.final, m.at_ms);
      if (m.renamed)
        r = std::move(r).assoc("session-transcript/speaker-member"_kw,
                               Value::map({{"session-membership/display-name"_kw, "Ann"}}));
      out.conj(std::move(r));
    }
    return std::move(out).build();
  }

  // One random change; returns whether it changed only the look of the lines (no text).
  bool change() {
    const std::uint64_t kind = random_.next_below(10);
    if (messages_.empty() || kind == 0 || (kind == 1 && messages_.back().final)) {
      messages_.push_back({"m" + std::to_string(++count_), word(), false, false, 1000 * count_});
      return false;
    }
    Message& m = messages_.back();
    if (kind <= 4 && !m.final) {
      const int words = 1 + static_cast<int>(random_.next_below(4));
      for (int i = 0; i < words; ++i) m.text += " " + word();
      if (random_.next_below(6) == 0) m.text += "\n" + word();
    } else if (kind <= 7 && !m.final) {
      // Revise the last one to four words.
      std::string t = m.text;
      const int drop = 1 + static_cast<int>(random_.next_below(4));
      for (int i = 0; i < drop; ++i) {
        const std::size_t sp = t.find_last_of(" \n");
        if (sp == std::string::npos) break;
        t.erase(sp);
      }
      m.text = t + " " + word() + " " + word();
    } else if (kind == 8) {
      m.final = true;
      m.text += random_.next_below(2) == 0 ? "." : "";
    } else {
      // Only the speaker's name changes: no text arrives.
      m.renamed = !m.renamed;
      return true;
    }
    return false;
  }

 private:
  struct Message {
    std::string id, text;
    bool final = false, renamed = false;
    std::int64_t at_ms = 0;
  };
  std::string word() {
    static const char* const words[] = {"the",        "dragon", "sleeps", "under",       "hill",   "\u00e9p\u00e9e",
                                        "\U0001F409", "we",     "run",    "marketplace", "cellar", "a",
                                        "torch",      "\u3002"};
    return words[random_.next_below(std::size(words))];
  }
  Random random_;
  std::vector<Message> messages_;
  int count_ = 0;
};

// Each observed step of the shown lines is one of the four moves, judged against the target in
// force when the step was taken.
::testing::AssertionResult is_allowed_step(const Value& before, const Value& after, const Value& target) {
  if (after == target) return ::testing::AssertionSuccess();
  const std::size_t nb = before.count(), na = after.count();
  bool prefix = na < nb;
  for (std::size_t i = 0; prefix && i < na; ++i) prefix = before.nth(i) == after.nth(i);
  if (prefix) return ::testing::AssertionSuccess();
  bool dropped_first = na + 1 == nb;
  for (std::size_t i = 0; dropped_first && i < na; ++i) dropped_first = before.nth(i + 1) == after.nth(i);
  if (dropped_first) return ::testing::AssertionSuccess();
  if (na == nb || na == nb + 1) {
    int changed = 0;
    for (std::size_t i = 0; i < na; ++i) changed += i >= nb || !(before.nth(i) == after.nth(i));
    if (changed == 1) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "step\n"
                                       << edn::print(before) << "\n->\n"
                                       << edn::print(after) << "\ntarget\n"
                                       << edn::print(target);
}

TEST_F(Typewriter, RandomChangesDuringChainsAlwaysEndOnTheTarget) {
  const std::uint64_t seed = ::testing::UnitTest::GetInstance()->random_seed();
  seed_random(seed);
  testing::UiHarness h({600, 200});
  const Ref<app::state::Cell> transcripts = app::state::make_cell(Value::vector());
  h.mount(watch_cell(transcripts, [](RenderNode&, const Value& rows) { return transcript_box(rows, 1.0, 5); }));

  int steps = 0;
  std::string failure;
  animated_transcript_lines()->add_watch("model"_kw, [&](const Value&, const Value& before, const Value& after) {
    ++steps;
    const auto ok = is_allowed_step(before, after, animated_transcript_target()->value());
    if (!ok && failure.empty()) failure = ok.message();
  });

  TranscriptModel model(seed);
  Random frames(seed + 1);
  for (int round = 0; round < 300; ++round) {
    const Value arrival_before = transcript_last_arrival_ms()->value();
    const bool look_only = model.change();
    const Value old_target = animated_transcript_target()->value();
    transcripts->reset(model.rows());
    h.step(1 + static_cast<int>(frames.next_below(8)));
    // The box keeps the lines it built while its transcripts stay the same: always a fresh build's.
    EXPECT_EQ(animated_transcript_target()->value(), recent_transcript_lines(model.rows())) << "round " << round;
    if (look_only && animated_transcript_target()->value() != old_target) {
      // A change of names alone is no arrival.
      EXPECT_EQ(transcript_last_arrival_ms()->value(), arrival_before) << "round " << round;
    }
    if (round % 50 == 49) {
      // Left alone long enough, the shown lines reach the target and the chain ends.
      h.step(400);
      EXPECT_EQ(animated_transcript_lines()->value(), recent_transcript_lines(model.rows())) << "round " << round;
      EXPECT_EQ(is_transcript_animation_running()->value(), Value(false));
    }
  }
  h.step(400);
  animated_transcript_lines()->remove_watch("model"_kw);
  EXPECT_TRUE(failure.empty()) << failure << "\nseed " << seed;
  EXPECT_GT(steps, 300);
  EXPECT_EQ(animated_transcript_lines()->value(), recent_transcript_lines(model.rows()));
}

}  // namespace transcript_typewriter_test
}  // namespace zorva::ui::views::session
