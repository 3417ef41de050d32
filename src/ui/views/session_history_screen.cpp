/*
 * Shows the history of the active session over its backdrop, with switches, an export and a delete
 * action. Nested watches gather the stored transcripts, events, live transcripts, image and
 * session id, and history_screen lays the live transcripts over the stored ones before the panel
 * is built. Four process-wide cells hold the two switches, the exporting flag and the message
 * line; the panel watches them, and the actions write to them instead of talking to the panel.
 * Delete and export are coroutines that finish after the press and report through
 * show_history_message, which clears its text again after a delay.
 */
#include "ui/views/session_history_screen.h"

#include <QDir>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/action/transactions_session.h"
#include "app/action/transactions_ui.h"
#include "app/state/export.h"
#include "app/state/queries_history.h"
#include "app/state/queries_live_transcripts.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_session.h"
#include "app/state/queries_transcripts.h"
#include "app/styles/themes.h"
#include "core/fn.h"
#include "core/log.h"
#include "ui/components/general_switches.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/selectable_text.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/watch.h"
#include "ui/views/session_backdrop.h"
#include "ui/views/session_history.h"
#include "ui/views/session_visuals.h"
#include "ui/widgets/bottom_anchored_scroll_view.h"

namespace zorva::ui::views::session {

using namespace literals;
using app::state::Cell;
using app::state::make_cell;
using app::styles::color_int;
namespace queries = app::state::queries;
namespace themes = app::styles::themes;

namespace {

// Both fills are read by QColor::fromRgba with alpha in the top byte: 0x99 is 153 of 255, or 60
// percent opaque, and 0xB3 is 179, about 70 percent.
constexpr std::uint32_t kPanelFill = 0x990B0F16;
constexpr std::uint32_t kBoxFill = 0xB30B0F16;
constexpr double kPanelPadding = 24;

// Reads the switches at the moment of the call. The box and the export both use it, so an export
// follows the switches as they stand when it starts.
Value options_now() {
  return Value::map({{"include-session-events?"_kw, is_session_history_include_events()->value().truthy()},
                     {"include-timestamps?"_kw, is_session_history_include_timestamps()->value().truthy()}});
}

// Adapts a body without arguments to a function value: whatever arguments arrive are ignored and
// the result is nil.
Value callback(std::string name, std::function<void()> body) {
  return make_fn(std::move(name), [body = std::move(body)](std::span<const Value>) {
    body();
    return Value();
  });
}

Element icon_action(const char* icon, app::styles::Color color, const char* tooltip, Value on_pressed) {
  return icon_button(Value::map({{"icon"_kw, icon},
                                 {"size"_kw, 24},
                                 {"color"_kw, color_int(color)},
                                 {"tooltip"_kw, tooltip},
                                 {"on-pressed"_kw, std::move(on_pressed)}}));
}

// The switch keeps no state of its own. It shows the cell's value at build time and writes the new
// one back, so it needs a watch on that cell around it to be redrawn.
Element history_switch(const char* label, const Ref<Cell>& cell) {
  return components::general::labeled_switch(
      Value::map({{"label"_kw, label},
                  {"value"_kw, cell->value().truthy()},
                  {"outlined?"_kw, true},
                  {"loading?"_kw, false},
                  {"enabled?"_kw, true},
                  {"compact?"_kw, true},
                  {"label-width"_kw, 210.0},
                  {"on-changed"_kw, make_fn("history-switch", [cell](std::span<const Value> args) {
                     // A call without arguments counts as off.
                     cell->reset(Value(!args.empty() && args[0].truthy()));
                     return Value();
                   })}}));
}

Element history_box(const Value& transcripts, const Value& events) {
  const Value options = options_now();
  Element content;
  // Emptiness is judged after the options are applied, so a session that has only events shows
  // this text while events are switched off.
  if (session_history_entries(transcripts, events, options).empty()) {
    content = center(
        selectable_text(std::string("No session history yet."),
                        Value::map({{"style"_kw, Value::map({{"color"_kw, color_int(themes::text_secondary)}})}})));
  } else {
    const Value style =
        Value::map({{"size"_kw, 15}, {"line-height"_kw, 1.5}, {"color"_kw, color_int(themes::text_primary)}});
    content = widgets::BottomAnchoredScrollView{
        selectable_text(session_history_spans(transcripts, events, options), Value::map({{"style"_kw, style}}))};
  }
  Decoration d;
  d.fill = QColor::fromRgba(kBoxFill);
  d.borders.fill(BorderSide{1, app::styles::qcolor(themes::border_subtle)});
  d.radii = {12, 12, 12, 12};
  return decorated_box(d, padding(Insets::all(24), std::move(content)));
}

// Takes two transcript lists on purpose: delete works on the stored ones, whose ids it sends,
// while the box and the export use the list with the live transcripts laid over it.
Element history_panel(const Value& stored, const Value& transcripts, const Value& events) {
  const bool exporting = is_transcript_history_exporting()->value().truthy();
  const Value message = transcript_history_export_message()->value();
  // The task returned by the action is not awaited here; its outcome reaches the user through the
  // message cell.
  const Value delete_press =
      callback("delete-session-history", [stored, events] { delete_session_history(stored, events); });
  // While an export runs the button gets nil as its action, and export_session_history checks the
  // same flag again itself.
  const Value export_press = exporting ? Value() : callback("export-session-history", [transcripts, events] {
    export_session_history(transcripts, events);
  });
  const Value close_press =
      callback("close-session-history", [] { app::state::transactions::close_fullscreen_view(); });
  Element header =
      row({expanded(text("Session History",
                         Value::map({{"style"_kw, Value::map({{"size"_kw, 22},
                                                              {"weight"_kw, 700},
                                                              {"color"_kw, color_int(themes::text_primary)}})}}))),
           icon_action("delete_outline", themes::error_color, "Delete session history", delete_press),
           icon_action(exporting ? "hourglass_empty" : "download", themes::text_primary, "Export session history",
                       export_press),
           icon_action("close", themes::text_primary, "Close session history", close_press)});
  // An empty box takes the place of a missing message, so the column has six children either way
  // and the later ones keep their positions.
  Element message_row =
      message.is_string() && !message.as_string().empty()
          ? text(std::string(message.as_string()),
                 Value::map({{"style"_kw, Value::map({{"color"_kw, color_int(themes::text_secondary)}})}}))
          : sized_box(0, 0);
  // Escape closes the view as its close button does.
  return escape_scope(
      close_press,
      colored_box(QColor::fromRgba(kPanelFill),
                  padding(Insets::all(kPanelPadding),
                          column({std::move(header),
                                  history_switch("Include Session Change Events", is_session_history_include_events()),
                                  history_switch("Show timestamps", is_session_history_include_timestamps()),
                                  std::move(message_row), sized_box(0, 12), expanded(history_box(transcripts, events))},
                                 Value::map({{"cross-align"_kw, "stretch"_kw}})))));
}

// The panel redraws whenever one of the four cells changes, and only while it is shown.
Element watched_panel(const Value& stored, const Value& transcripts, const Value& events) {
  // The values handed to the builders are ignored because history_panel reads the cells itself.
  // The watches below serve to trigger the redraw, so a cell newly read by the panel needs its own
  // watch here.
  const auto panel = [stored, transcripts, events](RenderNode&, const Value&) {
    return history_panel(stored, transcripts, events);
  };
  return watch_cell(is_session_history_include_events(), [=](RenderNode&, const Value&) {
    return watch_cell(is_session_history_include_timestamps(), [=](RenderNode&, const Value&) {
      return watch_cell(is_transcript_history_exporting(), [=](RenderNode&, const Value&) {
        return watch_cell(transcript_history_export_message(), panel);
      });
    });
  });
}

// The innermost level: the backdrop of the session visual under the panel.
Element history_screen(const Value& stored, const Value& events, const Value& own, const Value& remote,
                       const Value& image, const Value& session_id) {
  return session_visual_builder(image, session_id, [stored, events, own, remote](RenderNode&, const Value& visual) {
    // The stored list is captured as it is and the merged one is made separately, since the panel
    // needs both. The backdrop is given no tap actions and so has no tap layer.
    const Value transcripts = queries::overlay_live_transcripts(stored, own, remote);
    return stack({session_backdrop(Element(), visual), positioned_fill(watched_panel(stored, transcripts, events))},
                 Value::map({{"fit"_kw, "expand"_kw}}));
  });
}

// Wraps a plain subscribe function in the form watch takes, with the consumer's name turned into a
// keyword.
Element watch_consumer(const char* consumer, Ref<Cell> (*subscribe)(const Value&), WatchBuild build) {
  return watch(
      Value::keyword(consumer), [subscribe](const Value& c) { return subscribe(c); }, std::move(build));
}

}  // namespace

// Each of the four cells is created on first use and then lives as long as the process, so its
// value outlasts the screen. The starting values are repeated in reset_transcript_history_cells
// and have to be changed in both places.
const Ref<Cell>& is_session_history_include_events() {
  static const Ref<Cell> cell = make_cell(Value(true));
  return cell;
}
const Ref<Cell>& is_session_history_include_timestamps() {
  static const Ref<Cell> cell = make_cell(Value(true));
  return cell;
}
const Ref<Cell>& is_transcript_history_exporting() {
  static const Ref<Cell> cell = make_cell(Value(false));
  return cell;
}
const Ref<Cell>& transcript_history_export_message() {
  static const Ref<Cell> cell = make_cell(Value(""));
  return cell;
}

// Puts the four cells back to their starting values. The message counter in show_history_message
// is left alone, so timers already running still compare correctly.
void reset_transcript_history_cells() {
  is_session_history_include_events()->reset(Value(true));
  is_session_history_include_timestamps()->reset(Value(true));
  is_transcript_history_exporting()->reset(Value(false));
  transcript_history_export_message()->reset(Value(""));
}

// Each level watches one source and captures the values of the levels around it, so the innermost
// builder has all six. A new source needs its own level and a place in the captures of each level
// inside it.
Element transcript_history_screen(const Value& /*props*/) {
  return watch_consumer(
             "transcript-history-screen-transcripts", &queries::subscribe_to_active_session_transcripts,
             [](RenderNode&, const Value& stored) {
               return watch_consumer(
                   "transcript-history-screen-events", &queries::subscribe_to_active_session_history_events,
                   [stored](RenderNode&, const Value& events) {
                     return watch_cell(queries::live_user_transcripts_cell(), [stored, events](RenderNode&,
                                                                                               const Value& own) {
                       return watch_cell(
                           queries::remote_live_transcripts_cell(),
                           [stored, events, own](RenderNode&, const Value& remote) {
                             return watch_consumer(
                                 "transcript-history-screen", &queries::subscribe_to_current_session_image,
                                 [stored, events, own, remote](RenderNode&, const Value& image) {
                                   return watch(
                                       Value(), [](const Value&) { return queries::subscribe_to_current_session_id(); },
                                       [stored, events, own, remote, image](RenderNode&, const Value& session_id) {
                                         return history_screen(stored, events, own, remote, image, session_id);
                                       });
                                 });
                           });
                     });
                   });
             })
      .with_key(Value::keyword("ui.views.session/transcript-history-screen"));
}

// The parameters are taken by value because the coroutine goes on after the press handler has
// returned; references could dangle across the co_await.
async::Task<void> delete_session_history(Value stored_transcripts, Value events) {
  // With nothing to delete it ends without a message. If there are only events, the call below
  // still runs, with an empty list of ids.
  if (stored_transcripts.empty() && events.empty()) co_return;
  VectorBuilder ids;
  for (const Value& t : stored_transcripts.items()) ids.conj(t.get("session-transcript/id"_kw));
  Value result;
  try {
    result = co_await app::state::transactions::delete_session_transcripts(std::move(ids).build());
  } catch (...) {
    // The exception ends here. The result stays nil, which is not a success, so the default
    // failure text is shown.
    log::failure("[history] delete failed", "delete_session_history", std::current_exception());
  }
  std::string message = "Could not delete session history.";
  if (result.get("success"_kw).truthy()) {
    message = "Session history deleted.";
  } else {
    // A message that came with the error replaces the default text, but only if it is a string.
    const Value error_message = result.get("error"_kw).get("message"_kw);
    if (error_message.is_string()) message = std::string(error_message.as_string());
  }
  show_history_message(std::move(message));
}

// Shortens a path below the home directory for display: with home "/home/user", "/home/user/a.txt"
// becomes "~/a.txt". The character after the prefix must be a slash, so "/home/user2/a.txt" stays
// whole. The size check comes first and keeps that index inside the path.
std::string shown_path(const std::string& path) {
  const std::string home = QDir::homePath().toStdString();
  if (!home.empty() && home != "/" && path.size() > home.size() && path.compare(0, home.size(), home) == 0 &&
      path[home.size()] == '/')
    return "~" + path.substr(home.size());
  return path;
}

// Runs one export at a time. There is no suspension between testing the flag and setting it, so on
// the loop thread a second press cannot slip in between.
async::Task<void> export_session_history(Value transcripts, Value events) {
  if (is_transcript_history_exporting()->value().truthy()) co_return;
  is_transcript_history_exporting()->reset(Value(true));
  transcript_history_export_message()->reset(Value(""));
  // Remembered before the wait, to be compared with the user who is signed in when the save ends.
  const Value user = queries::current_user_id();
  // The text is complete before the first wait, so later changes to the switches or the
  // transcripts do not reach this export.
  const std::string text = session_history_text(transcripts, events, options_now());
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  std::string path;
  try {
    // An earlier export is kept: this one takes the next free name.
    path = co_await app::state::export_fn::file_saver_slot().get()->save_new_file(kHistoryExportName, std::move(bytes),
                                                                                  "txt", "text/plain");
    std::error_code ec;
    // A path counts as success only if a file is really there. This overload reports errors
    // through ec and returns false instead of throwing, so a failed check also ends as a failed
    // export.
    if (!std::filesystem::exists(path, ec)) path.clear();
  } catch (...) {
    log::failure("[history] export failed", "export_session_history", std::current_exception());
    path.clear();
  }
  // Stands after the try block so that success and failure both release the flag, and before the
  // user check so that a change of account cannot leave it set.
  is_transcript_history_exporting()->reset(Value(false));
  // An account signed out meanwhile is not told, nor is the next one.
  if (queries::current_user_id() != user) co_return;
  show_history_message(path.empty() ? std::string("Could not export session history.")
                                    : "Session history exported to " + shown_path(path) + ".");
}

// Shows a message and clears it after kHistoryMessageLifetime, unless a newer one has taken its
// place.
void show_history_message(std::string message) {
  static std::int64_t shown = 0;
  // Each message gets its own number. If a second one arrives while the first is still shown, the
  // counter is 2 when the first timer fires with 1, so that timer leaves the newer text alone.
  const std::int64_t mine = ++shown;
  transcript_history_export_message()->reset(Value(message));
  // The outcome of one press is news for a while, not a state of the screen.
  [](std::int64_t mine, std::int64_t* shown) -> async::Task<void> {
    // The lambda object is gone by the time the delay ends, so captures would dangle. The number
    // and the pointer are passed as parameters, which live in the coroutine frame, and the pointer
    // refers to a static.
    co_await async::delay(kHistoryMessageLifetime);
    if (*shown == mine) transcript_history_export_message()->reset(Value(""));
  }(mine, &shown);
}

// Clears the text at once without touching the counter. A timer still pending then either resets
// an empty cell or, if a newer message has come, does nothing.
void forget_history_message() { transcript_history_export_message()->reset(Value("")); }

}  // namespace zorva::ui::views::session
