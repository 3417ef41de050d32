// The live transcript's text box and the typewriter behind it: the shown lines are moved towards
// the newest lines a few characters at a time, revised words are erased back to the part that
// still agrees before the new ones are typed, and the pace follows the rate at which transcript
// changes arrive. Loop thread only.
//
// The five cells below live for the whole run and are shared by every box, so a box that leaves
// the screen and comes back starts from the lines shown last. Steps are one-shot kit timers on the
// loop; times are api::auth::session::now_ms() (the loop's clock).
//
// Invariants:
// (1) At most one chain of steps is scheduled: a chain starts only by taking the running flag from
//     false to true, and the flag goes back to false when a step finds nothing to change or its
//     box has left the tree.
// (2) A step changes one line, drops the first line, cuts the tail or jumps to the target; the
//     shown lines reach the target whenever no new target arrives for long enough.
// (3) Lengths and prefixes are UTF-16 code units; a cut never splits a surrogate pair (typing
//     takes the whole character, erasing leaves it out).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state/cell.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

inline constexpr std::int64_t typing_base_delay_ms = 16;
inline constexpr std::int64_t typing_max_delay_ms = 150;
inline constexpr std::int64_t catch_up_divisor = 24;
inline constexpr std::int64_t max_pending_chars = 1000;
inline constexpr std::int64_t recent_message_count = 5;
inline constexpr std::int64_t max_revised_words = 2;
inline constexpr std::int64_t min_chunk_interval_ms = 150;
inline constexpr std::int64_t max_chunk_interval_ms = 2000;
inline constexpr std::int64_t max_arrival_gap_ms = 3000;
// Off, the box shows the target lines at once and never animates.
inline constexpr bool animate_transcript = true;

// The shown lines (a vector of display lines), initially [].
const Ref<app::state::Cell>& animated_transcript_lines();
// The target lines the last build computed, initially [].
const Ref<app::state::Cell>& animated_transcript_target();
// True while a chain of steps is scheduled, initially false.
const Ref<app::state::Cell>& is_transcript_animation_running();
// Epoch milliseconds of the last change of the target texts, initially 0.
const Ref<app::state::Cell>& transcript_last_arrival_ms();
// The smoothed interval between changes of the target texts, initially 600.
const Ref<app::state::Cell>& transcript_chunk_interval_ms();
// Puts the five cells back to their initial values and drops a scheduled step (tests).
void reset_transcript_animation();

// The text box: the lines of the last five messages as one paragraph, typed out towards the
// newest text, bottom-aligned in a box visible_lines × 17 × scale high and clipped at the top.
Element transcript_box(const Value& transcripts, double scale, double visible_lines);

// The display lines of the last five ordered messages, in order.
Value recent_transcript_lines(const Value& transcripts);

// recent_transcript_lines() of successive transcripts, reusing what the previous ones gave: rows
// that come again (the very same values) keep their display lines, and rows in start order that
// only gain rows at the end are not ordered again.
class RecentTranscriptLines {
 public:
  const Value& of(const Value& transcripts);

 private:
  bool has_ = false;
  Value rows_;
  bool in_order_ = false;
  Value last_start_;  // of the last row, while in order
  Value lines_;
  // Each row looked at last time from the end, with its display lines (nil for a blank text).
  std::vector<std::pair<Value, Value>> messages_;
};
// The next shown lines; `shown` itself when nothing is left to do. Without chars_per_step,
// max(1, ⌈pending / 24⌉).
Value next_animated_lines(const Value& shown, const Value& target,
                          std::optional<std::int64_t> chars_per_step = std::nullopt);
// (chars per step, delay ms) for the pending characters, from the arrival cells and now_ms().
std::pair<std::int64_t, std::int64_t> typing_pace(std::int64_t pending);
// The same given the milliseconds until the next change is expected (negative when overdue).
std::pair<std::int64_t, std::int64_t> typing_pace_within(std::int64_t pending, std::int64_t remaining_ms);
// The delay before the next step: 24–35 ms after a step that shortened the last line by more
// than 6, 10–15 ms after one that shortened it less, else pace_delay_ms. The jitter comes from
// the thread's random source (core/random.h).
std::int64_t transcript_animation_delay(const Value& before, const Value& after, std::int64_t pace_delay_ms);
// Updates the interval estimate from the gap since the last arrival (150..3000 ms) and sets the
// last arrival to now.
void record_transcript_arrival();

std::int64_t pending_text_count(const Value& shown, const Value& target);
// The length of all the lines' texts together.
std::int64_t transcript_text_length(const Value& lines);
std::int64_t common_prefix_length(std::string_view a, std::string_view b);
// Words of `shown_text` after the longest run of leading words both texts share.
std::int64_t revised_word_count(std::string_view shown_text, std::string_view target_text);

}  // namespace zorva::ui::views::session
