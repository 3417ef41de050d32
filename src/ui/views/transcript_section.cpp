/*
 * Builds the transcript strip of the session screen in a mobile and a desktop form. Both draw
 * their lines through the same nested watchers, which merge stored transcripts with the two
 * live-line cells and hand the result to the transcript box. The desktop form adds a history
 * button over the lines and a provider indicator below the strip. The indicator watches its own
 * snapshot, so lines and indicator update independently.
 */
#include "ui/views/transcript_section.h"

#include "app/action/transactions_ui.h"
#include "app/state/cell.h"
#include "app/state/queries.h"
#include "app/state/queries_live_transcripts.h"
#include "app/state/queries_transcripts.h"
#include "app/styles/themes.h"
#include "core/fn.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/watch.h"
#include "ui/views/asr_provider_indicator.h"
#include "ui/views/transcript_typewriter.h"

namespace zorva::ui::views::session {

using namespace literals;
namespace queries = app::state::queries;
namespace themes = app::styles::themes;

namespace {

constexpr double kDesktopLines = 5;
constexpr double kMobileLines = 3;
// Mobile multiplies this margin by its scale, while desktop uses it as it stands.
constexpr double kMargin = 16;

QColor strip_fill() { return QColor::fromRgba(kTranscriptStripFill); }

// The transcript box over the overlaid lines: the stored transcripts and the two live-line cells,
// outermost first. Only the box is under them, so a new line rebuilds nothing else of the section.
Element watch_lines(double scale, double visible_lines) {
  // Each inner builder captures the outer values by copy, because it can run again alone, long
  // after the outer one returned. A change in the remote cell thus reruns just the innermost
  // builder, with the stored and own lines it already holds.
  return watch(
      Value("transcript-section-transcripts"_kw),
      [](const Value& consumer) { return queries::subscribe_to_active_session_transcripts(consumer); },
      [scale, visible_lines](RenderNode&, const Value& stored) {
        return watch_cell(
            queries::live_user_transcripts_cell(), [scale, visible_lines, stored](RenderNode&, const Value& own) {
              return watch_cell(queries::remote_live_transcripts_cell(), [scale, visible_lines, stored, own](
                                                                             RenderNode&, const Value& remote) {
                // The merge happens at the innermost level, the one place where all three sources
                // are at hand.
                return transcript_box(queries::overlay_live_transcripts(stored, own, remote), scale, visible_lines);
              });
            });
      });
}

// The provider indicator below the strip, over the run snapshot alone.
Element watch_indicator(double right_inset) {
  return watch(
      Value("transcript-section-asr-lifecycle"_kw),
      [](const Value& consumer) { return queries::subscribe_to_asr_lifecycle(consumer); },
      [right_inset](RenderNode&, const Value& snapshot) {
        // Before the snapshot has a status, the indicator is asked for as idle.
        const Value status = snapshot.get("indicator-status"_kw);
        Element indicator =
            asr_provider_indicator(status.truthy() ? status : Value("idle"_kw), snapshot.get("status-message"_kw),
                                   snapshot.get("slow-partial-count"_kw), snapshot.get("wake-vad-speech-active?"_kw));
        // An empty indicator is replaced by a box of no size, without the padding, so it leaves no
        // gap under the strip. Otherwise the inset is added to the right padding: an inset of 40
        // gives 52.
        return indicator.is_empty() ? sized_box(0, 0)
                                    : padding(Insets{0, 8, 12 + right_inset, 0},
                                              align(Alignment{1, 0}, std::move(indicator), std::nullopt, 1.0));
      });
}

// The fill and margin round a mobile box.
Element mobile_strip(double scale, Element box) {
  return colored_box(strip_fill(), padding(Insets::all(kMargin * scale), std::move(box)));
}

Element desktop_section(double right_inset) {
  // One function value for every build, so a rebuilt section leaves the button as it was.
  static const Value open_history = make_fn("open-session-history", [](std::span<const Value>) {
                                      // The press only sets which full-screen view is wanted;
                                      // nothing is opened from here directly.
                                      app::state::transactions::set_fullscreen_view("transcript-history"_kw);
                                      return Value();
                                    }).make_immortal();
  // The strip has a least height but no greatest one, so few lines do not collapse it. The right
  // inset is padding inside the fill, so the colour still reaches the edge while the text and
  // button keep clear of it.
  Element strip = constrained_box(
      Constraints{0, kInfinity, kTranscriptStripMinHeight, kInfinity},
      colored_box(strip_fill(),
                  padding(Insets{kMargin, kMargin, kMargin + right_inset, kMargin},
                          stack({watch_lines(1.0, kDesktopLines),
                                 positioned(Edges{{}, 0, 0, {}, {}, {}}, transcript_history_button(open_history))},
                                Value::map({{"clip"_kw, false}})))));
  // Stretching gives the strip the full width, and the minimum main size keeps the column as high
  // as its two children.
  return column({std::move(strip), watch_indicator(right_inset)},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace

Element transcript_history_button(const Value& on_press) {
  return icon_button(Value::map({{"icon"_kw, "receipt_long"},
                                 {"size"_kw, 20},
                                 {"color"_kw, app::styles::color_int(themes::text_secondary)},
                                 {"tooltip"_kw, "Open session history"},
                                 {"on-pressed"_kw, on_press}}));
}

// For callers that already hold the merged transcripts: it watches nothing, so new lines appear
// when the caller builds it again.
Element mobile_transcript_container(const Value& transcripts, double scale) {
  return mobile_strip(scale, transcript_box(transcripts, scale, kMobileLines));
}

// The right inset has no effect on mobile, and the scale none on desktop, where the lines are
// drawn at 1.0. The mobile form has neither the history button nor the indicator.
Element transcript_section(const Value& /*props*/, bool mobile, double scale, double right_inset) {
  if (mobile) return mobile_strip(scale, watch_lines(scale, kMobileLines));
  return desktop_section(right_inset);
}

}  // namespace zorva::ui::views::session
