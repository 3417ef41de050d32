/*
 * Types the session's newest transcript text into a box, step by step. A build works out the
 * target lines, stores them in a shared cell, notes an arrival when their texts changed, and
 * starts a chain of timer steps if none is running. Each step reads the shown and target cells,
 * picks a pace, moves the shown lines one change closer, asks the box to rebuild and schedules the
 * next step, until a step changes nothing. A running chain picks up a new target from the cell, so
 * a build need not restart it.
 */
#include "ui/views/transcript_typewriter.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/api/auth/session.h"
#include "app/data/util/text_forms.h"
#include "app/styles/styles.h"
#include "core/async_loop.h"
#include "core/random.h"
#include "core/text.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/text.h"
#include "ui/views/transcript_lines.h"

namespace zorva::ui::views::session {

using namespace literals;
using app::state::Cell;
using app::state::make_cell;
namespace styles = app::styles::styles;

namespace {

// Text line height of the box: 13 × 1.3 rounded to whole pixels per scale unit.
constexpr double kLineHeight = 17;
constexpr double kFontSize = 13;
constexpr double kRightKeepOut = 48;

std::string line_text_of(const Value& line) {
  const Value t = line.is_map() ? line.get("text"_kw) : Value();
  return t.is_string() ? std::string(t.as_string()) : std::string();
}

std::int64_t units(std::string_view s) { return static_cast<std::int64_t>(text::utf16_length(s).value()); }

bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The first n units of s; a cut inside a surrogate pair keeps the whole character when rounding
// up and leaves it out otherwise.
std::string first_units(const std::u16string& s, std::int64_t n, bool round_up) {
  // The clamp accepts an n outside the text: a negative one gives an empty string, one past the
  // end the whole text.
  std::size_t k = static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(s.size())));
  // With a pair at indexes 3 and 4, n = 4 would cut between its halves: rounding up takes 5 units,
  // rounding down 3.
  if (k > 0 && k < s.size() && is_high(s[k - 1]) && is_low(s[k])) k = round_up ? k + 1 : k - 1;
  return text::from_utf16(std::u16string_view(s).substr(0, k));
}

// Counts code units, so the result can fall between the halves of a pair when two characters share
// only their first half; first_units() moves such a cut.
std::int64_t prefix_units(const std::u16string& a, const std::u16string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return static_cast<std::int64_t>(i);
}

std::vector<std::u16string> utf16_words_of(std::string_view s) {
  const std::u16string u = text::to_utf16(s);
  std::vector<std::u16string> out;
  std::u16string word;
  for (char16_t c : u) {
    if (util::is_unicode_white_space(c)) {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is emptied before the next word. The
      // check above keeps runs of white space from adding empty words.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::int64_t int_of(const Ref<Cell>& cell, std::int64_t fallback) {
  const Value v = cell->value();
  return v.is_int() ? v.as_int() : fallback;
}

Value line_at(const Value& lines, std::size_t i) {
  return i < lines.count() ? lines.nth(static_cast<std::int64_t>(i)) : Value();
}

Value texts_of(const Value& lines) {
  VectorBuilder out(lines.count());
  for (const Value& l : lines.items()) out.conj(l.is_map() ? l.get("text"_kw) : Value());
  return std::move(out).build();
}

// The box a chain of steps rebuilds; `alive` goes false when the box leaves the tree.
struct BoxLink {
  // The link is shared with the timer callback, which can outlive the box's state and so checks
  // this flag before it uses `rebuild`.
  bool alive = true;
  std::function<void()> rebuild;
};

// One timer serves all boxes, to match the one running flag they share.
async::Timer& step_timer() {
  static async::Timer timer;
  return timer;
}

void schedule_step(std::shared_ptr<BoxLink> box, std::int64_t delay_ms);

void run_step(const std::shared_ptr<BoxLink>& box) {
  if (!box->alive) {
    // The shown lines stay as they are; clearing the flag lets a later build start a new chain
    // from them.
    is_transcript_animation_running()->reset(Value(false));
    return;
  }
  if (!animate_transcript) {
    animated_transcript_lines()->reset(animated_transcript_target()->value());
    is_transcript_animation_running()->reset(Value(false));
    box->rebuild();
    return;
  }
  // Both cells are read afresh at each step, so a target that a build stored since the last step
  // takes effect here.
  const Value shown = animated_transcript_lines()->value();
  const Value target = animated_transcript_target()->value();
  const auto [chars, delay] = typing_pace(pending_text_count(shown, target));
  const Value next = next_animated_lines(shown, target, chars);
  if (next == shown) {
    is_transcript_animation_running()->reset(Value(false));
    return;
  }
  // Written before the rebuild because build() draws from this cell. The running flag is still
  // true at this point, so that build does not start a second chain.
  animated_transcript_lines()->reset(next);
  box->rebuild();
  schedule_step(box, transcript_animation_delay(shown, next, delay));
}

// `box` comes by value because run_step() calls this from inside the timer's own callback:
// replacing the timer may destroy the captured pointer, and the copy keeps the link alive.
void schedule_step(std::shared_ptr<BoxLink> box, std::int64_t delay_ms) {
  step_timer() = async::Timer::once(std::chrono::milliseconds(delay_ms), [box = std::move(box)] { run_step(box); });
}

class TranscriptBoxState final : public State {
 public:
  void init() override {
    link_ = std::make_shared<BoxLink>();
    link_->rebuild = [this] { rebuild(); };
  }
  void dispose() override {
    // A step may still be pending: it finds `alive` false and ends the chain. Dropping `rebuild`
    // also drops the captured `this`, which must not be called after disposal.
    link_->alive = false;
    link_->rebuild = nullptr;
  }

  Element build() override {
    const Value& props = element().props();
    const double scale = element().number("scale"_kw, 1.0);
    const double visible = element().number("visible-lines"_kw, 5.0);
    // The reference points into `recent_` and holds until the next call of of(), which comes no
    // earlier than the next build.
    const Value& target = target_for(props.get("transcripts"_kw));
    const Value old_target = animated_transcript_target()->value();
    if (target != old_target) {
      // Only a change of text counts as an arrival. A change in another field, such as the suffix,
      // still updates the target but leaves the pace estimate alone, as does a rebuild with equal
      // lines.
      if (texts_of(target) != texts_of(old_target)) record_transcript_arrival();
      animated_transcript_target()->reset(target);
    }
    if (!animate_transcript) {
      animated_transcript_lines()->reset(target);
      is_transcript_animation_running()->reset(Value(false));
    } else if (target != animated_transcript_lines()->value() &&
               is_transcript_animation_running()->value() != Value(true)) {
      // The flag is set before the step is scheduled, so further builds see a running chain and
      // only update the target.
      is_transcript_animation_running()->reset(Value(true));
      schedule_step(link_, typing_base_delay_ms);
    }

    // The suffix is never typed: it always comes from the target line at the same place.
    const Value shown = animated_transcript_lines()->value();
    VectorBuilder drawn(shown.count());
    for (std::size_t i = 0; i < shown.count(); ++i) {
      Value line = shown.nth(static_cast<std::int64_t>(i));
      // While old lines are still being dropped or cut, more lines can be shown than the target
      // has; the surplus ones keep the suffix they carry.
      if (i < target.count())
        line = std::move(line).assoc("suffix"_kw, target.nth(static_cast<std::int64_t>(i)).get("suffix"_kw));
      drawn.conj(std::move(line));
    }
    const Value style = styles::on_image_text(Value::map({{"size"_kw, kFontSize * scale}, {"line-height"_kw, 1.3}}));
    Element paragraph =
        padding(Insets{0, 0, kRightKeepOut * scale, 0},
                rich_text(transcript_spans_for_lines(std::move(drawn).build()), Value::map({{"style"_kw, style}})));
    // Left, right and bottom are pinned and the top is left open, so a paragraph taller than the
    // box runs out at the top and the newest text stays in view. Five lines at scale 1.0 give a
    // height of 5 × 17 = 85.
    return sized_box(
        kInfinity, visible * kLineHeight * scale,
        stack({positioned(Edges{0, {}, 0, 0, {}, {}}, std::move(paragraph))}, Value::map({{"clip"_kw, true}})));
  }

 private:
  // The typewriter's steps rebuild the box with the same transcripts: their lines are kept.
  const Value& target_for(const Value& transcripts) { return recent_.of(transcripts); }

  std::shared_ptr<BoxLink> link_;
  // Belongs to this box alone, unlike the cells: a new box computes its lines again but goes on
  // from the shared shown lines.
  RecentTranscriptLines recent_;
};

const StateKind<TranscriptBoxState> kTranscriptBox("session/transcript-box");

}  // namespace

const Ref<Cell>& animated_transcript_lines() {
  static const Ref<Cell> cell = make_cell(Value::vector());
  return cell;
}
const Ref<Cell>& animated_transcript_target() {
  static const Ref<Cell> cell = make_cell(Value::vector());
  return cell;
}
const Ref<Cell>& is_transcript_animation_running() {
  static const Ref<Cell> cell = make_cell(Value(false));
  return cell;
}
const Ref<Cell>& transcript_last_arrival_ms() {
  static const Ref<Cell> cell = make_cell(Value(std::int64_t{0}));
  return cell;
}
const Ref<Cell>& transcript_chunk_interval_ms() {
  static const Ref<Cell> cell = make_cell(Value(std::int64_t{600}));
  return cell;
}

void reset_transcript_animation() {
  // Cancelled first, since the flag goes back to false below and a step left pending would then
  // run without the flag saying so.
  step_timer().cancel();
  animated_transcript_lines()->reset(Value::vector());
  animated_transcript_target()->reset(Value::vector());
  is_transcript_animation_running()->reset(Value(false));
  transcript_last_arrival_ms()->reset(Value(std::int64_t{0}));
  transcript_chunk_interval_ms()->reset(Value(std::int64_t{600}));
}

Element transcript_box(const Value& transcripts, double scale, double visible_lines) {
  return Element(
      kTranscriptBox,
      Value::map({{"transcripts"_kw, transcripts}, {"scale"_kw, scale}, {"visible-lines"_kw, visible_lines}}));
}

Value recent_transcript_lines(const Value& transcripts) {
  VectorBuilder out;
  for (const Value& message : last_ordered_transcript_messages(transcripts, recent_message_count).items())
    for (const Value& line : display_lines_for_message(message).items()) out.conj(line);
  return std::move(out).build();
}

// Finds how many leading rows are the same values as last time, checks the order of the added rows
// only, then collects lines from the end. Rows out of order go through the full ordering in
// recent_transcript_lines().
const Value& RecentTranscriptLines::of(const Value& transcripts) {
  if (has_ && transcripts.identical(rows_)) return lines_;
  const bool sequential = transcripts.is_sequential();
  const std::span<const Value> rows = sequential ? transcripts.items() : std::span<const Value>();
  // Rows in order stay so when the rows before are the very same and the added ones follow them.
  const std::span<const Value> before = has_ && in_order_ ? rows_.items() : std::span<const Value>();
  std::size_t kept = 0;
  if (!before.empty() && before.size() <= rows.size())
    while (kept < before.size() && rows[kept].identical(before[kept])) ++kept;
  // One changed or missing earlier row voids the whole prefix: the order is then checked again
  // from the first row, with no start time carried over.
  if (kept < before.size()) kept = 0;
  if (kept == 0) last_start_ = Value();
  in_order_ = sequential && rows_stay_in_start_order(rows.subspan(kept), last_start_);
  // Assigned only now because `before` points into the old rows, which this may release.
  rows_ = transcripts;
  has_ = true;
  // Without start order the last rows need not be the latest messages, so the per-row lines are
  // dropped and everything is computed from scratch.
  if (!in_order_) {
    messages_.clear();
    lines_ = recent_transcript_lines(transcripts);
    return lines_;
  }
  // The last messages from the end, their display lines taken over where the row is the same.
  std::vector<std::pair<Value, Value>> looked;
  std::size_t found = 0;
  // Blank rows are remembered but not counted. If the last of six rows is blank, all six are
  // looked at to find five messages.
  for (auto it = rows.rbegin(); it != rows.rend() && found < static_cast<std::size_t>(recent_message_count); ++it) {
    auto same = std::find_if(messages_.begin(), messages_.end(), [&](const auto& m) { return m.first.identical(*it); });
    Value lines;
    if (same != messages_.end()) {
      lines = same->second;
    } else {
      const Value data = transcript_line_data(*it);
      if (!data.is_nil()) lines = display_lines_for_message(data);
    }
    if (!lines.is_nil()) ++found;
    looked.emplace_back(*it, std::move(lines));
  }
  // `looked` runs from newest to oldest, so it is walked backwards to put the lines in reading
  // order.
  VectorBuilder out;
  for (auto it = looked.rbegin(); it != looked.rend(); ++it)
    for (const Value& line : it->second.items()) out.conj(line);
  lines_ = std::move(out).build();
  // Replacing the list keeps it down to the rows just looked at; older rows fall out.
  messages_ = std::move(looked);
  return lines_;
}

std::int64_t transcript_text_length(const Value& lines) {
  std::int64_t n = 0;
  if (lines.is_sequential())
    for (const Value& l : lines.items()) n += units(line_text_of(l));
  return n;
}

// Compares total lengths, not content: 5 units shown against 12 gives 7, while a revision of equal
// or shorter length gives 0.
std::int64_t pending_text_count(const Value& shown, const Value& target) {
  return std::max<std::int64_t>(0, transcript_text_length(target) - transcript_text_length(shown));
}

std::int64_t common_prefix_length(std::string_view a, std::string_view b) {
  return prefix_units(text::to_utf16(a), text::to_utf16(b));
}

// Words after the first difference count even if they match again later: "the cat sat on" against
// "the cat sits on" gives 2. A half-typed last word counts as one.
std::int64_t revised_word_count(std::string_view shown_text, std::string_view target_text) {
  const std::vector<std::u16string> shown = utf16_words_of(shown_text), target = utf16_words_of(target_text);
  std::size_t shared = 0;
  while (shared < shown.size() && shared < target.size() && shown[shared] == target[shared]) ++shared;
  return static_cast<std::int64_t>(shown.size() - shared);
}

// Tries the changes in a fixed order: jump to the target, drop the first line, then settle the
// first line that differs, by cutting the tail or by typing or erasing in it. Returning `shown`
// unchanged is what ends the chain in run_step().
Value next_animated_lines(const Value& shown, const Value& target, std::optional<std::int64_t> chars_per_step) {
  const std::int64_t pending = pending_text_count(shown, target);
  // With 50 units pending, (50 + 23) / 24 gives 3 units a step.
  const std::int64_t c =
      chars_per_step.value_or(std::max<std::int64_t>(1, (pending + catch_up_divisor - 1) / catch_up_divisor));
  if (pending > max_pending_chars) return target;

  const std::size_t ns = shown.count(), nt = target.count();
  if (ns > 0) {
    const Value first_id = shown.nth(0).get("id"_kw);
    bool any_id = false, found = false;
    for (const Value& l : target.items()) {
      const Value id = l.get("id"_kw);
      any_id = any_id || id.truthy();
      found = found || id == first_id;
    }
    // The first shown line has scrolled out when its id is gone from the target. Both sides need
    // ids for that, as a missing id proves nothing. One line goes per step: with a, b, c shown and
    // b, c, d as target, only a is dropped.
    if (first_id.truthy() && any_id && !found) {
      VectorBuilder out(ns - 1);
      for (std::size_t k = 1; k < ns; ++k) out.conj(shown.nth(static_cast<std::int64_t>(k)));
      return std::move(out).build();
    }
  }

  std::size_t i = 0;
  const std::size_t n = std::max(ns, nt);
  while (i < n && (i < ns && i < nt) && line_at(shown, i) == line_at(target, i)) ++i;
  if (i == n) return shown;
  // All target lines already match, so what is left of the shown lines is surplus. An empty target
  // ends up here too and clears the box.
  if (i >= nt) {
    VectorBuilder out(i);
    for (std::size_t k = 0; k < i; ++k) out.conj(shown.nth(static_cast<std::int64_t>(k)));
    return std::move(out).build();
  }

  const Value goal = target.nth(static_cast<std::int64_t>(i));
  const std::u16string t = text::to_utf16(line_text_of(goal));
  const std::u16string s =
      text::to_utf16(i < ns ? line_text_of(shown.nth(static_cast<std::int64_t>(i))) : std::string());
  const std::int64_t ls = static_cast<std::int64_t>(s.size()), lt = static_cast<std::int64_t>(t.size());
  const std::int64_t p = prefix_units(s, t);
  const std::int64_t excess = ls - p;
  // Only an exact false makes the line final; an absent value counts as provisional.
  const bool provisional = goal.get("provisional?"_kw) != Value(false);

  std::string next_text;
  if (!provisional) {
    // Final text is put in whole, without typing.
    next_text = text::from_utf16(t);
  } else if (excess == 0) {
    // The shown text is a prefix of the target, so typing just goes on. With equal texts this
    // keeps the text and takes over the target's other fields.
    next_text = first_units(t, std::min(lt, ls + c), true);
  } else if (revised_word_count(text::from_utf16(s), text::from_utf16(t)) > max_revised_words) {
    // Too many words differ to erase them one by one, so the target's text replaces the shown text
    // at its present length; the next step can then type on from there.
    next_text = first_units(t, std::min(lt, ls), true);
  } else {
    std::u16string u = s;
    while (!u.empty() && util::is_unicode_white_space(u.back())) u.pop_back();
    std::optional<std::int64_t> w;
    if (u.size() >= 2) {
      // Starting the search before the last unit finds the space in front of the last word.
      const std::size_t at = u.rfind(u' ', u.size() - 2);
      if (at != std::u16string::npos) w = static_cast<std::int64_t>(at);
    }
    if (excess > 6 && w && *w + 1 > p)
      next_text = first_units(u, *w + 1, false);
    else
      next_text = first_units(s, std::max(p, ls - 2), false);
  }

  // The parts are computed from the text as shown now, not from the full target, so they fit what
  // is drawn.
  const Value parts = transcript_text_parts(next_text, provisional, goal.get("stable-prefix"_kw));
  Value line = Value(goal)
                   .assoc("text"_kw, next_text)
                   .assoc("confirmed-text"_kw, parts.get("confirmed-text"_kw))
                   .assoc("reprocessed-text"_kw, parts.get("reprocessed-text"_kw));
  // When i equals ns the line is new and the result grows by one; otherwise it replaces the line
  // at i and later lines wait their turn.
  VectorBuilder out(std::max(ns, i + 1));
  for (std::size_t k = 0; k < i; ++k) out.conj(shown.nth(static_cast<std::int64_t>(k)));
  out.conj(std::move(line));
  for (std::size_t k = i + 1; k < ns; ++k) out.conj(shown.nth(static_cast<std::int64_t>(k)));
  return std::move(out).build();
}

// Spreads the pending units over the time left. With 600 ms left, 20 units give 1 every 30 ms, 2
// units hit the 150 ms cap, and 100 units give 37 steps of 3 units every 16 ms. Overdue, 60 units
// go 3 at a time. The first return also guards the divisions by `pending`.
std::pair<std::int64_t, std::int64_t> typing_pace_within(std::int64_t pending, std::int64_t remaining) {
  const auto ceil_div = [](std::int64_t a, std::int64_t b) { return (a + b - 1) / b; };
  if (pending <= 0) return {1, typing_base_delay_ms};
  if (remaining <= typing_base_delay_ms)
    return {std::max<std::int64_t>(1, ceil_div(pending, catch_up_divisor)), typing_base_delay_ms};
  if (remaining / pending >= typing_base_delay_ms) return {1, std::min(typing_max_delay_ms, remaining / pending)};
  return {ceil_div(pending, std::max<std::int64_t>(1, remaining / typing_base_delay_ms)), typing_base_delay_ms};
}

// An arrival 200 ms ago with an interval of 600 leaves 400 ms. Before any arrival the cell holds
// 0, so the time left is far below zero and the catch-up pace applies.
std::pair<std::int64_t, std::int64_t> typing_pace(std::int64_t pending) {
  const std::int64_t remaining = int_of(transcript_last_arrival_ms(), 0) + int_of(transcript_chunk_interval_ms(), 600) -
                                 api::auth::session::now_ms();
  return typing_pace_within(pending, remaining);
}

// Only the last line of each side is compared, so dropping the first of several lines keeps the
// normal pace. Going from 18 units to 14 counts as a small erasure.
std::int64_t transcript_animation_delay(const Value& before, const Value& after, std::int64_t pace_delay_ms) {
  const auto last_text = [](const Value& lines) {
    return lines.is_sequential() && lines.count() > 0
               ? line_text_of(lines.nth(static_cast<std::int64_t>(lines.count() - 1)))
               : std::string();
  };
  const std::int64_t a = units(last_text(before)), b = units(last_text(after));
  if (b < a && a - b > 6) return 24 + static_cast<std::int64_t>(thread_random().next_below(12));
  if (b < a) return 10 + static_cast<std::int64_t>(thread_random().next_below(6));
  return pace_delay_ms;
}

void record_transcript_arrival() {
  const std::int64_t now = api::auth::session::now_ms();
  const std::int64_t gap = now - int_of(transcript_last_arrival_ms(), 0);
  // Gaps outside the range, including the first one measured from 0, leave the estimate alone. An
  // interval of 600 and a gap of 1000 give (4200 + 3000) / 10 = 720.
  if (gap >= min_chunk_interval_ms && gap <= max_arrival_gap_ms) {
    // 0.7 × interval + 0.3 × gap in whole numbers, so the integer part is exact.
    const std::int64_t blended = (7 * int_of(transcript_chunk_interval_ms(), 600) + 3 * gap) / 10;
    transcript_chunk_interval_ms()->reset(Value(std::clamp(blended, min_chunk_interval_ms, max_chunk_interval_ms)));
  }
  // Set even when the gap was ignored, so the next gap is measured from this arrival.
  transcript_last_arrival_ms()->reset(Value(now));
}

}  // namespace zorva::ui::views::session
