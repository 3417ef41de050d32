/*
 * Reduces the microphone's readiness, the recognition run and the listening error to one small
 * indicator map and draws the listen control from it. listen_button nests five watches, and the
 * innermost builder passes all five values to build_button, which derives the indicator and hands
 * a props map to the drawing kind. listening_indicator is a chain of rules where the first that
 * holds wins, so the order of its checks is part of its meaning.
 */
#include "ui/features/session_listen.h"

#include <QChar>
#include <string>
#include <utility>

#include "app/action/recording.h"
#include "app/data/data_structures/asr_lifecycle.h"
#include "app/data/util/text_forms.h"
#include "app/state/queries.h"
#include "core/fn.h"
#include "core/text.h"
#include "ui/composites/listen_button.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui::features::session {

using namespace literals;
namespace queries = app::state::queries;
namespace recording = app::action::recording;

namespace {

constexpr const char* kReconnectingTooltip = "Speech recognition is reconnecting.";

// Gives nil for anything that is not a map, so nested lookups such as the message of a run's error
// need no checks in between.
Value field(const Value& m, const Value& key) { return m.is_map() ? m.get(key) : Value(); }

// A missing or false message becomes nil, which sends the tooltip search on to its next source.
Value message_of(const Value& connection_failure) {
  const Value m = field(connection_failure, "message"_kw);
  return m.truthy() ? m : Value();
}

bool contains(const std::string& haystack, const char* needle) { return haystack.find(needle) != std::string::npos; }

// The text entry is added only when a key is named, so an indicator without one has neither a
// label nor a tooltip.
Value indicator(const char* state, bool animated = false, const char* text_key = nullptr, std::string text = {}) {
  Value i = Value::map({{"state"_kw, Value::keyword(state)}, {"animated?"_kw, animated}});
  if (text_key != nullptr) i = std::move(i).assoc(Value::keyword(text_key), Value(std::move(text)));
  return i;
}

// "Listening failed", the stage it failed in when that has a label, and the trimmed error text.
std::string failure_line(const Value& failure) {
  // A failure in :startingCapture with the message "busy" reads "Listening failed while opening
  // the microphone: busy". With no labelled stage and an empty message it is just "Listening
  // failed."
  std::string line = "Listening failed";
  const Value stage = field(readiness_stage_labels(), field(failure, "stage"_kw));
  if (stage.is_string()) line += " while " + std::string(stage.as_string());
  const std::string message = text::trim(util::str(field(failure, "message"_kw)));
  line += message.empty() ? "." : ": " + message;
  return line;
}

// The drawing of {:ready? :transitioning? :indicator :toggles? :size}. The recognition run changes
// many times a second while listening (health reports, latencies) without changing what the
// control shows: an equal map keeps the drawn tree as it is, so only a change on screen rebuilds it.
const ComposedKind& drawn_button() {
  static const ComposedKind kind("session-listen-button", [](RenderNode&, const Element& self) {
    // The flag is meant for this wrapper and is taken out before drawing. The press handler is
    // made here and not in build_button, so that the map being compared holds a plain flag; a
    // function made anew on every build could make otherwise equal maps differ.
    Value props = self.props().dissoc("toggles?"_kw);
    if (self.prop("toggles?"_kw) == Value(true)) {
      props = std::move(props).assoc("on-toggle"_kw, make_fn("toggle-listening", [](std::span<const Value>) {
                                       // What the press changes comes back through the watched values.
                                       recording::toggle_listening();
                                       return Value();
                                     }));
    }
    return composites::general::listen_button(props);
  });
  return kind;
}

Element build_button(const Value& options, const Value& ready, const Value& readiness, const Value& run,
                     const Value& error_text, const Value& transitioning) {
  // The same indicator is drawn and decides whether presses count, so the look of the control and
  // its response to a press cannot disagree.
  const Value ind = listening_indicator(readiness, run, error_text);
  Value props = Value::map({{"ready?"_kw, ready},
                            {"transitioning?"_kw, transitioning},
                            {"indicator"_kw, ind},
                            {"toggles?"_kw, is_listen_button_accepts_toggle(ind)}});
  // Left out when nil, so that the drawing falls back on its own size.
  const Value size = field(options, "size"_kw);
  if (!size.is_nil()) props = std::move(props).assoc("size"_kw, size);
  return column({Element(drawn_button(), props)}, Value::map({{"main-size"_kw, "min"_kw}}));
}

}  // namespace

// The phrases have two uses: after "while" in a failure line, and capitalized with an ellipsis as
// the label of a starting indicator. A new entry has to read well in both, and it also makes its
// readiness show as starting unless an earlier rule of listening_indicator catches it.
const Value& readiness_stage_labels() {
  static const Value labels = Value::map({
                                             {"requestingPermission"_kw, "waiting for microphone permission"},
                                             {"resolvingRoute"_kw, "finding the microphone"},
                                             {"validatingFormat"_kw, "checking the microphone format"},
                                             {"startingCapture"_kw, "opening the microphone"},
                                             {"connectingTransport"_kw, "connecting to speech recognition"},
                                             {"awaitingFirstPcm"_kw, "waiting for microphone audio"},
                                             {"awaitingBackend"_kw, "waiting for speech recognition"},
                                             {"active"_kw, "listening"},
                                             {"recovering"_kw, "recovering audio"},
                                         })
                                  .make_immortal();
  return labels;
}

const Value& open_capture_readiness() {
  static const Value set = Value::set({"awaitingFirstPcm"_kw, "active"_kw, "recovering"_kw}).make_immortal();
  return set;
}

Value readiness_of(const Value& readiness_snapshot) { return field(readiness_snapshot, "readiness"_kw); }

// A failure that is not a map counts as none, so callers can look up its stage and message
// directly.
Value failure_of(const Value& readiness_snapshot) {
  const Value f = field(readiness_snapshot, "failure"_kw);
  return f.is_map() ? f : Value();
}

std::string capitalized(const std::string& text) {
  // QChar upper-cases a single UTF-16 unit, hence the conversion. A first character that needs a
  // surrogate pair is left as it is.
  std::u16string units = text::to_utf16(text);
  if (units.empty()) return text;
  units[0] = QChar(units[0]).toUpper().unicode();
  return text::from_utf16(units);
}

// The result may be the failure value itself or a boolean, so it has to be tested with truthy()
// and not compared with true.
Value connection_problem(const Value& run_snapshot) {
  const Value failure = field(run_snapshot, "connection-failure"_kw);
  if (failure.truthy()) return failure;
  if (field(run_snapshot, "hosted-reconnecting?"_kw) == Value(true)) return Value(true);
  const std::string message = util::str(field(field(run_snapshot, "error"_kw), "message"_kw));
  // Matches on exact wording, case included; rewording either message where the error is produced
  // would stop it from counting as a connection problem.
  return Value(contains(message, "Failed to connect to the ASR provider") || contains(message, "No active ASR stream"));
}

Value connection_problem_tooltip(const Value& run_snapshot) {
  namespace ds = data_structures::asr_lifecycle;
  // The service answered with a reason of its own: that, not a lost connection, is what happened.
  if (const Value reason = field(run_snapshot, "connection-failure-reason"_kw);
      reason.is_string() && !reason.as_string().empty())
    return reason;
  if (Value m = message_of(ds::provider_connection_failure(run_snapshot)); !m.is_nil()) return m;
  if (Value m = message_of(ds::provider_connection_failure(field(run_snapshot, "error"_kw))); !m.is_nil()) return m;
  return Value(kReconnectingTooltip);
}

Value listening_indicator(const Value& readiness_snapshot, const Value& run_snapshot, const Value& error_text) {
  const Value readiness = readiness_of(readiness_snapshot);
  // Checked first, so that a connection problem outranks even a readiness of :active. In a stage
  // such as :connectingTransport the microphone is not open yet, and the later rules decide
  // instead.
  if (connection_problem(run_snapshot).truthy() && open_capture_readiness().contains(readiness)) {
    // Shares its state with the recovering-audio rule below, but explains itself in a tooltip and
    // carries no label.
    Value i = indicator("recovering");
    return std::move(i).assoc("tooltip"_kw, connection_problem_tooltip(run_snapshot));
  }
  // Stands before the readiness rules, so that a missing permission is not shown as an ordinary
  // start or failure. This is also the state that makes the button refuse presses.
  if (recording::is_microphone_permission_required(error_text, readiness))
    return indicator("permission-denied", false, "tooltip", recording::kMicrophonePermissionMessage);
  if (readiness == "active"_kw) return indicator("active", true);
  if (readiness == "recovering"_kw) return indicator("recovering", false, "label", "Recovering audio\u2026");
  if (readiness == "failed"_kw)
    return indicator("failed", false, "label", failure_line(failure_of(readiness_snapshot)));
  // The table also names :active and :recovering, but those have returned by now, so what is left
  // are the stages of starting. For :resolvingRoute the label is "Finding the microphone…".
  if (const Value stage = field(readiness_stage_labels(), readiness); stage.is_string())
    return indicator("starting", false, "label", capitalized(std::string(stage.as_string())) + "\u2026");
  // A nil readiness ends here, and so do keywords without a stage phrase, such as :stopping and
  // :endpointLost.
  return indicator("off");
}

bool is_listen_button_accepts_toggle(const Value& indicator) {
  // An indicator that is nil or has no state accepts presses.
  return field(indicator, "state"_kw) != "permission-denied"_kw;
}

// Each builder captures the values of the levels outside it, because the drawing needs all five
// together. A value added here has to be passed down through every level inside its own.
Element listen_button(const Value& options) {
  // One watch per value, outermost first; each subscribes when first shown.
  return watch(
      Value(), [](const Value&) { return queries::is_subscribe_to_audio_ready(); },
      [options](RenderNode&, const Value& ready) {
        return watch(
            Value(), [](const Value&) { return queries::subscribe_to_listening_readiness("listen-button"_kw); },
            [options, ready](RenderNode&, const Value& readiness) {
              return watch(
                  Value(), [](const Value&) { return queries::subscribe_to_asr_lifecycle("listen-button"_kw); },
                  [options, ready, readiness](RenderNode&, const Value& run) {
                    return watch(
                        Value(), [](const Value&) { return queries::subscribe_to_listening_error_message(); },
                        [options, ready, readiness, run](RenderNode&, const Value& error_text) {
                          return watch(
                              Value(), [](const Value&) { return queries::is_subscribe_to_listening_transitioning(); },
                              [options, ready, readiness, run, error_text](RenderNode&, const Value& transitioning) {
                                return build_button(options, ready, readiness, run, error_text, transitioning);
                              });
                        });
                  });
            });
      });
}

}  // namespace zorva::ui::features::session
