// The live transcript over a striped backdrop: the desktop section with six stored lines (the
// oldest left out), an analysis annotation, a remote speaker's live line and the hosted
// recognizer's indicator; the same section a third of a second into typing; and the indicator's
// states side by side.
#include "app/action/transactions_ui.h"
#include "app/data/data_structures/db/snapshot.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries_live_transcripts.h"
#include "core/edn.h"
#include "support/ui/screenshot_registry.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/stack.h"
#include "ui/views/asr_provider_indicator.h"
#include "ui/views/session_history_screen.h"
#include "ui/views/transcript_section.h"
#include "ui/views/transcript_typewriter.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace state = app::state;

// Feeds fixture data through the app's own store and lets the real transcript views draw from it.
// The session arrives in wire form, is converted to a transaction and is joined by UI values and a
// live line published separately; the views are built after that. The history screen reuses this
// setup for its effects and adds events on top. Store and typing progress are process-wide, so the
// setup starts both over on each call. The ids in the strings tie the pieces together and must be
// changed in step.
constexpr const char* kWire =
    "{:session/id \"s1\" :session/host \"u1\""
    " :session/members [{:session-membership/id \"m1\" :session-membership/user {:user/id \"u1\"}"
    "                    :session-membership/display-name \"Mara\" :session-membership/display-color-h 32.0"
    "                    :session-membership/display-color-s 0.8 :session-membership/display-color-v 1.0}"
    "                   {:session-membership/id \"m2\" :session-membership/user {:user/id \"u2\"}"
    "                    :session-membership/display-name \"Tobin\" :session-membership/display-color-h 150.0}"
    "                   {:session-membership/id \"m3\" :session-membership/user {:user/id \"u3\"}"
    "                    :session-membership/display-name \"Ilse\" :session-membership/display-color-h 280.0"
    "                    :session-membership/display-color-s 0.5}]"
    " :session/transcripts"
    " [{:session-transcript/id \"t0\" :session-transcript/text \"This one has scrolled away.\""
    "   :session-transcript/started-at #inst \"2024-01-01T00:00:00Z\" :session-transcript/final? true "
    ":session-transcript/speaker-member \"m2\"}"
    "  {:session-transcript/id \"t1\" :session-transcript/text \"The rain hasn't let up since we left the harbour.\""
    "   :session-transcript/started-at #inst \"2024-01-01T00:00:01Z\" :session-transcript/final? true "
    ":session-transcript/speaker-member \"m1\"}"
    "  {:session-transcript/id \"t2\" :session-transcript/text \"Let's find shelter in the old chapel.\""
    "   :session-transcript/started-at #inst \"2024-01-01T00:00:02Z\" :session-transcript/final? true "
    ":session-transcript/speaker-member \"m2\""
    "   :session-transcript/analysis"
    "   {:session-transcript-analysis/id \"a2\" :session-transcript-analysis/status :complete"
    "    :session-transcript-analysis/context-changes"
    "    [{:session-transcript-analysis-change/id \"c1\" :session-transcript-analysis-change/type :location"
    "      :session-transcript-analysis-change/status :applied :session-transcript-analysis-change/resolution-source "
    ":automatic"
    "      :session-transcript-analysis-change/predicted-value \"location/chapel\"}]}}"
    "  {:session-transcript/id \"t3\" :session-transcript/text \"Inside, candles are still burning.\\nSomeone was here "
    "before us.\""
    "   :session-transcript/started-at #inst \"2024-01-01T00:00:03Z\" :session-transcript/final? true "
    ":session-transcript/speaker-member \"m3\"}"
    "  {:session-transcript/id \"t4\" :session-transcript/text \"I draw my sword and check behind the altar\""
    "   :session-transcript/stable-prefix \"I draw my sword\""
    "   :session-transcript/started-at #inst \"2024-01-01T00:00:04Z\" :session-transcript/speaker-member \"m1\"}]}";

// Gives the translucent parts of the section something uneven to lie on, so their see-through
// effect can be judged.
Element backdrop() {
  std::vector<Element> bands;
  const QColor colors[] = {QColor(0x3b, 0x4a, 0x5e), QColor(0x5e, 0x6e, 0x5a), QColor(0x7a, 0x62, 0x48),
                           QColor(0x44, 0x3a, 0x5c)};
  // 48 bands of 40 make 1920 pixels, more than the 1280 of the screen, so the stripes reach the
  // right edge. The four colours repeat every 160 pixels.
  for (int i = 0; i < 48; ++i) bands.push_back(sized_box(40, std::nullopt, colored_box(colors[i % 4])));
  // The bands have no height of their own; stretching gives them the row's.
  return row(std::move(bands), Value::map({{"cross-align"_kw, "stretch"_kw}}));
}

// Has side effects beyond the returned tree: it replaces the store's content and publishes a live
// line. The writes come before the view is created, so its first build already finds the session.
Element section() {
  // The screens that call this share the same transcript ids. Progress left from a finished run
  // would show the typing screen's lines complete from the start.
  views::session::reset_transcript_animation();
  state::connection::init(state::db::default_conn_config());
  // The analysis in kWire names its predicted value only by the id "location/chapel"; this entity
  // supplies the type and the readable name for it.
  state::connection::app_transact(edn::read(
      "[{:context-value/id \"location/chapel\" :context-value/type :location :context-value/value \"Chapel\"}]"));
  // Members carry one, two or three colour parts, so missing saturation and value are covered as
  // well. Line t4 has no final flag and a stable prefix that is the beginning of its text, which
  // makes it a line still being recognised.
  state::connection::app_transact(data_structures::db::snapshot::session_wire_to_upsert_tx(edn::read(kWire)),
                                  edn::read("{:resolve-existing-refs? true}"));
  // User u1 is the member Mara, so her lines count as the local user's. The session id must equal
  // the one in kWire for the view to find its transcripts.
  state::transactions::set_ui_many(
      edn::read("{:ui/current-user-id \"u1\" :ui/current-session-id \"s1\""
                " :ui/asr-lifecycle {:indicator-status :cloud :slow-partial-count 2 :wake-vad-speech-active? true"
                "                    :status-message \"Hosted recognition is running.\"}}"));
  // Keyed by user id and segment id, "u2:seg-9", with both repeated inside the entry. User u2 is
  // Tobin, not the current user, and the start at second 5 places the line after t4 at second 4.
  state::queries::publish_remote_live_transcripts(edn::read(
      "{:session-id \"s1\" :lines {\"u2:seg-9\" {:started-at #inst \"2024-01-01T00:00:05Z\" :text \"Wait, do you hear"
      " that\" :user-id \"u2\" :segment-id \"seg-9\" :final? false}}}"));
  // Expanding makes the backdrop fill the screen, while the align lets the section keep its own
  // height at the top left over the full width of 1280.
  return stack(
      {backdrop(), align(Alignment::top_left(),
                         sized_box(1280, std::nullopt, views::session::transcript_section(Value(), false, 1.0, 0.0)))},
      Value::map({{"fit"_kw, "expand"_kw}}));
}

// Passes the states in directly as arguments instead of writing them to the store, which allows
// four different ones in a single picture.
Element indicators() {
  using views::session::asr_provider_indicator;
  // Padding of 12 on each side leaves 24 between neighbours, and takes 96 of the screen's 360
  // pixels for the four cells.
  const auto cell = [](Element e) { return padding(Insets::all(12), std::move(e)); };
  return colored_box(
      QColor(0x0D, 0x10, 0x15),
      center(row({cell(asr_provider_indicator("local"_kw, Value("On this device."), Value(), Value(true))),
                  cell(asr_provider_indicator("cloud"_kw, Value(), Value(1), Value())),
                  cell(asr_provider_indicator("cloud"_kw, Value(), Value(2), Value(true))),
                  cell(asr_provider_indicator("error"_kw, Value("Lost the speech service."), Value(7), Value()))},
                 Value::map({{"main-size"_kw, "min"_kw}}))));
}

// The history of the same session with two events, behind it the session's fallback backdrop.
Element history() {
  // Called for its store writes; the returned tree is dropped.
  section();
  // The history keeps cells of its own, apart from the typing progress that section() has just
  // reset.
  views::session::reset_transcript_history_cells();
  // Written under the existing session id "s1", so the events join the session already stored.
  // Their times fall between lines: 0.5 s lies between t0 and t1, and 2.75 s between t2 and t3,
  // which shows events and transcripts merged in order of time.
  state::connection::app_transact(
      edn::read("[{:session/id \"s1\" :session/history-events"
                "  [{:session-history-event/id \"e1\" :session-history-event/type :player-joined"
                "    :session-history-event/actor-display-name \"Ilse\" :session-history-event/at #inst "
                "\"2024-01-01T00:00:00.500Z\"}"
                "   {:session-history-event/id \"e2\" :session-history-event/type :song-started "
                ":session-history-event/label \"Harbour Rain\""
                "    :session-history-event/detail \"The Tidewater Trio\" :session-history-event/at #inst "
                "\"2024-01-01T00:00:02.750Z\"}]}]"));
  return views::session::transcript_history_screen(Value());
}

// 400 frames: every line typed out. 22 frames: the first lines still typing.
const RegisterScreen kSection("transcript_section", {1280, 220}, section, 400);
// At 16 ms a frame this is 352 ms, against 6.4 s for the full section above.
const RegisterScreen kSectionTyping("transcript_section_typing", {1280, 220}, section, 22);
const RegisterScreen kHistory("session_history", {1280, 720}, history, 4);
const RegisterScreen kIndicators("transcript_indicators", {360, 80}, indicators);

}  // namespace
}  // namespace zorva::ui::testing
