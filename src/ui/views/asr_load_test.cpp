/*
 * Shows and steers the ASR load test in one section card. The stateful panel asks for a refresh
 * when it starts and then at each timer tick, and it watches the state cell. A cell value passes
 * through gpu_lab_card to panel_body, which lays out the controls, the current status and the
 * finished runs. Presses call the state functions, and their effect comes back through the cell,
 * so the builders below the panel work from their arguments and keep nothing between builds.
 */
#include "ui/views/asr_load_test.h"

#include <optional>
#include <utility>
#include <vector>

#include "app/action/asr_load_test.h"
#include "app/styles/themes.h"
#include "core/async_loop.h"
#include "core/edn.h"
#include "core/fn.h"
#include "ui/basics/general.h"
#include "ui/components/general_buttons.h"
#include "ui/components/general_switches.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/watch.h"
#include "ui/views/asr_load_test_format.h"

namespace zorva::ui::views::asr_load_test {

namespace state = app::state::asr_load_test;
namespace themes = app::styles::themes;
namespace styles = app::styles::styles;
using app::styles::color_int;
using app::styles::qcolor;

namespace {

Value get_in(const Value& m, const char* a, const char* b) { return get(get(m, a), b); }

Element gap(double height) { return sized_box(std::nullopt, height); }
Element hgap(double width) { return sized_box(width, std::nullopt); }

// A limit of 0 or less leaves :max-lines out altogether, so this option then sets no limit.
Value options_with_lines(Value style, int max_lines) {
  Value o = Value::map({{"style"_kw, std::move(style)}});
  return max_lines > 0 ? std::move(o).assoc("max-lines"_kw, max_lines) : o;
}

// A press must not leave an exception behind: request failures land in the state's :error.
void run(async::Future<void> f) {
  f.then([] {}, [](std::exception_ptr) {});
}

Value start_column() { return Value::map({{"cross-align"_kw, "start"_kw}, {"main-size"_kw, "min"_kw}}); }
Value stretch_column() { return Value::map({{"cross-align"_kw, "stretch"_kw}, {"main-size"_kw, "min"_kw}}); }

// Reads like "you + 3 copies running, 1 starting of 5". The starting and failed parts appear only
// for numbers above 0; the requested count always closes the text.
std::string speakers_text(const Value& s) {
  std::string out = "you + " + plain(get(s, "running")) + " copies running";
  const Value starting = get(s, "starting");
  if (starting.is_number() && starting.as_number() > 0) out += ", " + plain(starting) + " starting";
  const Value failed = get(s, "failed");
  if (failed.is_number() && failed.as_number() > 0) out += ", " + plain(failed) + " failed";
  return out + " of " + plain(get(s, "requested"));
}

// Without a remaining time, the text is the bare elapsed duration. Nil and false both count as no
// remaining time, while 0 is a value and is still shown as left.
std::string time_text(const Value& s) {
  std::string out = duration_label(get(s, "elapsed-ms"));
  const Value remaining = s.is_map() ? s.get("remaining-ms"_kw) : Value();
  if (!remaining.is_nil() && remaining != Value(false)) out += " elapsed, " + duration_label(remaining) + " left";
  return out;
}

// An absent count reads "0". The failures follow as EDN only when they are a collection with
// something in it; the type is tested first so that count() is asked only of collections.
std::string errors_text(const Value& s) {
  const Value shadows = get(s, "shadows");
  const Value count = get(shadows, "error-count");
  std::string out = count.is_nil() ? "0" : plain(count);
  const Value failures = get(shadows, "failures");
  if ((failures.is_sequential() || failures.is_map() || failures.is_set()) && failures.count() > 0)
    out += "  " + edn::print(failures);
  return out;
}

// An absent figure means that nothing was skipped and is formatted from 0.0. The missing mark is
// kept for a figure that one_decimal gives no text for.
std::string silence_text(const Value& s) {
  const Value seconds = get_in(s, "shadows", "dropped-audio-seconds");
  const auto tenths = state::one_decimal(seconds.is_nil() ? Value(0.0) : seconds);
  return (tenths ? *tenths : std::string(kMissing)) + " s";
}

std::string worker_text(const Value& s) {
  const Value worker = get(s, "worker-id");
  return (worker.is_nil() ? std::string(kMissing) : plain(worker)) + "  " + plain(get(s, "model-version"));
}

std::string state_text(const Value& s) {
  std::string out = keyword_label(get(s, "state"));
  const Value reason = get(s, "stop-reason");
  if (!reason.is_nil()) out += " (" + keyword_label(reason) + ")";
  return out;
}

// The microphone is a speaker too, so the limit is one above the number of copies: 7 copies read
// "Up to 8 speakers". A limit that is no integer shows the missing mark.
std::string introduction(const Value& status) {
  const Value max_copies = get(status, "max-copies");
  const std::string up_to = max_copies.is_int() ? std::to_string(max_copies.as_int() + 1) : std::string(kMissing);
  return "Find how many simultaneous speakers one GPU handles: your microphone is mirrored into extra streams on "
         "your worker. Start listening and keep talking. Run 1 speaker first as the baseline for these settings. "
         "Up to " +
         up_to + " speakers, stopping after " + duration_label(get(status, "max-duration-ms")) + ".";
}

// The poll timer around the view of the state cell.
class GpuLabPanel final : public State {
 public:
  // The refresh before the timer asks for data at once, so the panel does not depend on the first
  // tick. The timer's callback captures nothing and so holds no pointer to this object.
  void init() override {
    run(state::refresh_load_test());
    timer_ = async::Timer::periodic(kPollInterval, [] { run(state::refresh_load_test()); });
  }
  // Ends the polling along with the panel; otherwise the refreshes would go on with nobody
  // looking. The test covers a panel that has no timer.
  void dispose() override {
    if (timer_) timer_->cancel();
    timer_.reset();
  }
  // The state is read through the watcher and not copied into the object, so the card is drawn
  // from the cell's value and this class has only the timer to look after.
  Element build() override {
    return watch_cell(state::state_cell(), [](RenderNode&, const Value& s) { return gpu_lab_card(s); });
  }

 private:
  std::optional<async::Timer> timer_;
};

const StateKind<GpuLabPanel> kGpuLabPanel("views/asr-load-test/gpu-lab-panel");

}  // namespace

// The props are empty because the panel takes its data from the state cell.
Element gpu_lab_panel() { return Element(kGpuLabPanel, Value::map()); }

// Takes the state as an argument and does not read the cell, so the card can be built from any
// state map.
Element gpu_lab_card(const Value& s) {
  return basics::general::section_card(Value::map(
      {{"title"_kw, "GPU lab"},
       {"subtitle"_kw,
        "Simultaneous-speaker capacity of one ASR GPU worker. The model, compute type, Whisper workers, beam size "
        "and partial interval are set outside the app: with the local worker-run tool, or with the ASR GPU "
        "experiment workflow on staging."},
       {"child"_kw, panel_body(s).value()}}));
}

// The early returns are ordered: a forbidden account first, then an environment without load
// tests, then a status that has not arrived. Past them the status is known to be there, and the
// rest of the body relies on that.
Element panel_body(const Value& s) {
  const Value status = get(s, "load-test");
  const Value error = get(s, "error");
  if (get(s, "forbidden?").truthy()) return text("This account cannot run ASR experiments.");
  // The nil test keeps a status that has not arrived from reading as "not enabled"; that case goes
  // on to the loading text.
  if (!status.is_nil() && !get(status, "available?").truthy())
    return text("ASR load tests are not enabled in this environment.");
  // Before the first status an error takes the place of the whole body; later it is one line under
  // the controls, which stay usable.
  if (status.is_nil()) return text(error.is_nil() ? Value("Loading...") : error);

  std::vector<Element> children = {text(introduction(status)), gap(12), load_test_controls(s)};
  if (!error.is_nil()) {
    children.push_back(
        ui::text(plain(error), Value::map({{"style"_kw, Value::map({{"color"_kw, color_int(themes::error_color)}})}})));
  }
  // Any state but :idle shows the details, so the figures of a test that has ended remain in view.
  if (get(status, "state") != "idle"_kw) {
    children.push_back(gap(12));
    children.push_back(status_details(status, get(s, "results")));
  }
  const Value results = get(s, "results");
  // Each row gets the whole list besides its own run, because grading takes the other results into
  // account as an argument.
  if (results.is_sequential() && results.count() > 0) {
    children.push_back(gap(16));
    children.push_back(heading("Finished tests (this app session)"));
    for (const Value& r : results.items()) children.push_back(result_row(results, r));
  }
  return column(std::move(children), stretch_column());
}

Element load_test_controls(const Value& s) {
  const bool busy = get(s, "busy?").truthy();
  const bool running = get_in(s, "load-test", "state") == "running"_kw;
  // The settings are locked while a request is under way or a test runs. The button below depends
  // on `busy` alone, since it must stay pressable during a run to stop it.
  const bool locked = busy || running;
  // The stepper does not hold the number: the press goes to set_speakers, and the new value
  // arrives with the next build from the state.
  const Element speakers =
      stepper(Value::map({{"label"_kw, "Speakers (1 = baseline)"},
                          {"value"_kw, get(s, "speakers")},
                          {"on-change"_kw, make_fn("set-speakers!",
                                                   [](std::span<const Value> a) {
                                                     state::set_speakers(a.empty() ? Value() : a[0]);
                                                     return Value();
                                                   })},
                          {"disabled?"_kw, locked}}));
  // Only an exact true turns the switch on, so an absent setting shows as off.
  Value switch_options = Value::map({{"value"_kw, get(s, "stagger?") == Value(true)}, {"enabled?"_kw, !locked}});
  // While locked the switch gets no handler at all, besides being marked as not enabled.
  if (!locked) {
    switch_options =
        std::move(switch_options).assoc("on-changed"_kw, make_fn("set-stagger!", [](std::span<const Value> a) {
                                          state::set_stagger(a.empty() ? Value() : a[0]);
                                          return Value();
                                        }));
  }
  const Element stagger = row({text("Stagger copies"), hgap(8), components::general::switch_fn(switch_options)},
                              Value::map({{"main-size"_kw, "min"_kw}}));
  // Label and action both follow `running`, so the button does what it says. While `busy`, it is
  // disabled and shows loading, which keeps a second press from sending another request.
  const Element button = components::general::primary_button(
      Value::map({{"label"_kw, running ? "Stop load test" : "Start load test"},
                  {"on-press"_kw, running ? action_fn("stop!", [] { run(state::stop()); })
                                          : action_fn("start!", [] { run(state::start()); })},
                  {"disabled?"_kw, busy},
                  {"loading?"_kw, busy}}));
  return wrap({speakers, stagger, button},
              Value::map({{"spacing"_kw, 12.0}, {"run-spacing"_kw, 12.0}, {"cross-alignment"_kw, "center"_kw}}));
}

// Shows a value between two buttons and passes the wanted number to :on-change. It keeps no value
// and sets no range of its own, so limits belong to the callback.
Element stepper(const Value& o) {
  const std::string label = plain(get(o, "label"));
  const Value value = get(o, "value");
  const bool disabled = get(o, "disabled?").truthy();
  const Value on_change = get(o, "on-change");
  const auto button = [&](const char* icon, const char* verb, std::int64_t delta) {
    Value props = Value::map({{"icon"_kw, icon},
                              {"color"_kw, color_int(themes::text_secondary)},
                              {"tooltip"_kw, std::string(verb) + " " + label}});
    // Without the handler the icon button has nothing to call, so this one test covers both a
    // disabled stepper and a missing callback.
    if (!disabled && is_fn(on_change)) {
      // The target is worked out when the button is built: at 3, Increase carries 4 and Decrease
      // 2. The closure copies it together with the callback, as both are needed after this
      // function has returned. A value that is no integer counts from 0.
      const std::int64_t next = (value.is_int() ? value.as_int() : 0) + delta;
      props = std::move(props).assoc("on-pressed"_kw, make_fn(verb, [on_change, next](std::span<const Value>) {
                                       call_fn(on_change, {Value(next)});
                                       return Value();
                                     }));
    }
    return icon_button(props);
  };
  // The fixed width of 32 keeps the buttons in place when the number gains a digit.
  return row({text(label), button("remove", "Decrease", -1),
              sized_box(32, std::nullopt,
                        center(ui::text(plain(value), Value::map({{"style"_kw, styles::control_label_text()}})))),
              button("add", "Increase", 1)},
             Value::map({{"main-size"_kw, "min"_kw}}));
}

// The figures under "own" belong to the user's stream and those under "shadows" to the copies, as
// the row labels say; mixing them up would still compile and look plausible. The finished results
// are used only to grade the run.
Element status_details(const Value& s, const Value& results) {
  const Value own = get(s, "own");
  const Value shadows = get(s, "shadows");
  const Value usage = get(s, "usage");
  // The errors row alone asks for two lines, because the printed failures can be long.
  std::vector<Element> rows = {
      grade_badge(state::graded(s, results), state::is_baseline_run(s)),
      gap(6),
      detail_row("State", state_text(s)),
      detail_row("Worker", worker_text(s)),
      detail_row("Settings", settings_label(get(s, "runtime-settings"))),
      detail_row("Timing", stagger_label(s)),
      detail_row("GPU busy p50 / p95 / max", percent_label(get(usage, "gpu-utilization-percent"))),
      detail_row("GPU memory", gpu_memory_label(usage)),
      detail_row("CPU cores p50 / p95 / max", cores_label(get(usage, "cpu-cores-used"), get(usage, "cpu-count"))),
      detail_row("Time", time_text(s)),
      detail_row("Speakers", speakers_text(s)),
      detail_row("Partial drift (yours / copies)", ms_label(get(own, "partial-latency-trend-ms")) + " / " +
                                                       ms_label(get(shadows, "partial-latency-trend-ms"))),
      detail_row("Your partial p50 / p95", latency_label(get(own, "partial-latency-ms"))),
      detail_row("Your final p50 / p95", latency_label(get(own, "final-latency-ms"))),
      detail_row("Copies partial p50 / p95", latency_label(get(shadows, "partial-latency-ms"))),
      detail_row("Copies final p50 / p95", latency_label(get(shadows, "final-latency-ms"))),
      detail_row("Inference p50 / p95", latency_label(get(shadows, "inference-latency-ms"))),
      detail_row("Copy start p50 / p95", latency_label(get(shadows, "start-latency-ms"))),
      detail_row("Chunks not sent", plain(get(s, "dropped-chunks"))),
      detail_row("Silence skipped by VAD", silence_text(s)),
      detail_row("Errors", errors_text(s), 2),
  };
  return column(std::move(rows), stretch_column());
}

// The grade is worked out once and used for both the bar and the badge, so their colours agree.
// The lines below it give the speakers and settings, then the model with timing, duration and stop
// reason, then the usage, then the p95 latencies.
Element result_row(const Value& results, const Value& s) {
  const Value grade = state::graded(s, results);
  const Value own = get(s, "own");
  const Value shadows = get(s, "shadows");
  const Value model = get(s, "model-version");
  const std::string third = (model.is_nil() ? std::string("unknown model") : plain(model)) + kDot + stagger_label(s) +
                            kDot + duration_label(get(s, "elapsed-ms")) + kDot + keyword_label(get(s, "stop-reason"));
  // Only the p95 of each latency is shown here, yours beside the copies', to keep a finished run
  // to one line of latencies.
  const std::string fifth = "Final p95: you " + ms_label(get_in(own, "final-latency-ms", "p95")) + ", copies " +
                            ms_label(get_in(shadows, "final-latency-ms", "p95")) + "   Partial p95: you " +
                            ms_label(get_in(own, "partial-latency-ms", "p95")) + ", copies " +
                            ms_label(get_in(shadows, "partial-latency-ms", "p95"));
  Decoration bar;
  // A single border is set, 4 wide, so it reads as a coloured bar and not as a frame.
  bar.borders[0] = BorderSide{4, qcolor(grade_color(grade.get("grade"_kw)))};
  return padding(
      Insets{0, 4, 0, 4},
      decorated_box(bar, padding(Insets{10, 4, 0, 4},
                                 column({grade_badge(grade, state::is_baseline_run(s)),
                                         heading(std::to_string(state::speakers(s)) + " speakers" + kDot +
                                                 settings_label(get(s, "runtime-settings"))),
                                         text(third), text(usage_summary_label(get(s, "usage"))), text(fifth)},
                                        start_column()))));
}

// Expects a map with :grade and a list of :reasons, such as state::graded gives both callers. The
// pill's fill and the reasons' text take the same grade colour, once as a painting colour and once
// as a style value.
Element grade_badge(const Value& result, bool baseline) {
  const Value grade = result.get("grade"_kw);
  const Value color = color_int(grade_color(grade));
  Decoration pill;
  pill.fill = qcolor(grade_color(grade));
  pill.radii = {10, 10, 10, 10};
  // The pill is filled with the grade colour, so its label is written in the background colour to
  // stand out.
  const Value label_style =
      Value::map({{"color"_kw, color_int(themes::bg_primary)}, {"size"_kw, 12.0}, {"weight"_kw, 700}});
  std::string reasons;
  // The separator goes before each reason but the first, so two reasons read "a; b".
  for (const Value& r : result.get("reasons"_kw).items()) reasons += (reasons.empty() ? "" : "; ") + plain(r);
  // Keeps the space beside the pill from staying blank when no reason is listed.
  if (reasons.empty()) reasons = "close to single-speaker latency";
  // The pill is held to one line, while the reasons get the rest of the width.
  return row(
      {decorated_box(pill, padding(Insets::symmetric(8, 2),
                                   ui::text(grade_label(grade) + (baseline ? " \u00b7 baseline" : ""),
                                            Value::map({{"style"_kw, label_style}, {"max-lines"_kw, 1}})))),
       hgap(8),
       expanded(ui::text(reasons, Value::map({{"style"_kw, Value::map({{"color"_kw, color}, {"size"_kw, 12.0}})}})))},
      Value::map({{"cross-align"_kw, "start"_kw}}));
}

// Knows the same three keywords as grade_color, and both have a neutral fallback. A new grade has
// to be added to both, or it shows as "Pending" in grey text colour.
std::string grade_label(const Value& grade) {
  if (grade == "green"_kw) return "Good";
  if (grade == "yellow"_kw) return "OK";
  if (grade == "red"_kw) return "Bad";
  return "Pending";
}

app::styles::Color grade_color(const Value& grade) {
  if (grade == "green"_kw) return themes::success_color;
  if (grade == "yellow"_kw) return themes::warning_color;
  if (grade == "red"_kw) return themes::error_color;
  return themes::text_secondary;
}

// The label column is 170 wide in each row, so the values line up below one another; the value
// takes the remaining width.
Element detail_row(const std::string& label, const std::string& value, int max_lines) {
  return padding(Insets::symmetric(0, 3),
                 row({sized_box(170, std::nullopt, text(label)), expanded(heading(value, max_lines))},
                     Value::map({{"cross-align"_kw, "start"_kw}})));
}

// Within this namespace an unqualified `text` means this function with its fixed subtitle style.
// Calls that need another style therefore name ui::text.
Element text(const Value& v) { return ui::text(plain(v), Value::map({{"style"_kw, styles::section_subtitle_text()}})); }

// Passes the limit through options_with_lines, so 0 means no limit here as well.
Element heading(const std::string& s, int max_lines) {
  return ui::text(s, options_with_lines(styles::control_label_text(), max_lines));
}

}  // namespace zorva::ui::views::asr_load_test
