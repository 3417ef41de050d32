#include "ui/views/transcript_section.h"

#include "app/state/cell.h"
#include "app/state/queries.h"
#include "app/state/queries_live_transcripts.h"
#include "app/state/queries_transcripts.h"
#include "app/state/transactions_ui.h"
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
constexpr double kMargin = 16;

QColor strip_fill() { return QColor::fromRgba(kTranscriptStripFill); }

// The four watched values, outermost first, handed to `build` by the innermost level.
using SectionBuild = std::function<Element(const Value& transcripts, const Value& run_snapshot)>;

Element watch_section(SectionBuild build) {
  return watch(
      Value("transcript-section-transcripts"_kw),
      [](const Value& consumer) { return queries::subscribe_to_active_session_transcripts(consumer); },
      [build](RenderNode&, const Value& stored) {
        return watch_cell(queries::live_user_transcripts_cell(), [build, stored](RenderNode&, const Value& own) {
          return watch_cell(queries::remote_live_transcripts_cell(), [build, stored, own](RenderNode&, const Value& remote) {
            return watch(
                Value("transcript-section-asr-lifecycle"_kw),
                [](const Value& consumer) { return queries::subscribe_to_asr_lifecycle(consumer); },
                [build, stored, own, remote](RenderNode&, const Value& snapshot) {
                  return build(queries::overlay_live_transcripts(stored, own, remote), snapshot);
                });
          });
        });
      });
}

Element desktop_section(const Value& transcripts, const Value& snapshot, double right_inset) {
  const Value status = snapshot.get("indicator-status"_kw);
  Element indicator = asr_provider_indicator(status.truthy() ? status : Value("idle"_kw), snapshot.get("status-message"_kw),
                                             snapshot.get("slow-partial-count"_kw),
                                             snapshot.get("wake-vad-speech-active?"_kw));
  // One function value for every build, so a rebuilt section leaves the button as it was.
  static const Value open_history = make_fn("open-session-history", [](std::span<const Value>) {
                                       app::state::transactions::set_fullscreen_view("transcript-history"_kw);
                                       return Value();
                                     }).make_immortal();
  Element strip = constrained_box(
      Constraints{0, kInfinity, kTranscriptStripMinHeight, kInfinity},
      colored_box(strip_fill(),
                  padding(Insets{kMargin, kMargin, kMargin + right_inset, kMargin},
                          stack({transcript_box(transcripts, 1.0, kDesktopLines),
                                 positioned(Edges{{}, 0, 0, {}, {}, {}}, transcript_history_button(open_history))},
                                Value::map({{"clip"_kw, false}})))));
  Element below = indicator.is_empty()
                      ? sized_box(0, 0)
                      : padding(Insets{0, 8, 12 + right_inset, 0}, align(Alignment{1, 0}, std::move(indicator), std::nullopt, 1.0));
  return column({std::move(strip), std::move(below)},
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

Element mobile_transcript_container(const Value& transcripts, double scale) {
  return colored_box(strip_fill(), padding(Insets::all(kMargin * scale), transcript_box(transcripts, scale, kMobileLines)));
}

Element transcript_section(const Value& /*props*/, bool mobile, double scale, double right_inset) {
  if (mobile)
    return watch_section([scale](const Value& transcripts, const Value&) { return mobile_transcript_container(transcripts, scale); });
  return watch_section([right_inset](const Value& transcripts, const Value& snapshot) {
    return desktop_section(transcripts, snapshot, right_inset);
  });
}

}  // namespace zorva::ui::views::session
