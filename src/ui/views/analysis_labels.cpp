/*
 * Builds one sentence from an analysis map, in layers. status_text sorts the changes by display
 * status and returns the first wording that fits, the label functions turn each change into a
 * phrase, and join_labels strings the phrases together. A history flag travels from the entry
 * point down to the join, where it picks plain labels or labels with scores. analysis_change_text
 * finally adds the scene-restriction sentence.
 */
#include "ui/views/analysis_labels.h"

#include <QString>
#include <cmath>
#include <string_view>
#include <vector>

#include "core/edn.h"
#include "ui/views/admin_metrics_labels.h"

namespace zorva::ui::views::session {

using namespace literals;

namespace {

bool present(const Value& v) { return v.truthy(); }

// Strings come out without quotes and keywords without their colon, so :calm reads "calm"; other
// values are printed as EDN, so that a number still gives readable text.
std::string text_of(const Value& v) {
  if (v.is_string()) return std::string(v.as_string());
  if (v.is_keyword() || v.is_symbol()) return std::string(v.name());
  return to_edn(v);
}

// First character upper case, the rest lower case, by whole characters.
std::string capitalised(std::string_view name) {
  // The case change works on Unicode text and not on bytes, so accented letters change too.
  // "timeOfDay" becomes "Timeofday".
  const QString s = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  if (s.isEmpty()) return {};
  // QString counts UTF-16 units, and a character outside the basic plane takes two. Cutting after
  // one would split the pair; the size test covers a lone first half at the end.
  const qsizetype first = s.at(0).isHighSurrogate() && s.size() > 1 ? 2 : 1;
  return (s.left(first).toUpper() + s.mid(first).toLower()).toStdString();
}

// The table comes first and capitalising is the fallback, so a type can be given a label that
// differs from its name by adding it to the table.
std::string type_label(const Value& type) {
  const Value known = context_type_labels().get(type);
  if (known.is_string()) return std::string(known.as_string());
  if (type.is_keyword() || type.is_string()) return capitalised(type.is_keyword() ? type.name() : type.as_string());
  // A change without a type still names what changed in general terms.
  return "Context";
}

// Anything but a sequence gives an empty list, so callers can loop without a check of their own.
std::vector<Value> items_of(const Value& v) {
  if (!v.is_sequential()) return {};
  std::vector<Value> out;
  for (const Value& x : v.items()) out.push_back(x);
  return out;
}

template <class LabelFn>
std::string join_labels(const std::vector<Value>& changes, LabelFn label) {
  std::vector<std::string> labels;
  labels.reserve(changes.size());
  for (const Value& c : changes) labels.push_back(label(c));
  if (labels.empty()) return {};
  if (labels.size() == 1) return labels[0];
  if (labels.size() == 2) return labels[0] + " and " + labels[1];
  std::string out;
  // The bound stops before the last label: for three labels the loop writes "A, B, " and the
  // return adds "and C". Shorter lists have returned by now.
  for (std::size_t i = 0; i + 1 < labels.size(); ++i) out += labels[i] + ", ";
  return out + "and " + labels.back();
}

std::string join_with(const std::vector<Value>& changes, bool history) {
  return history ? join_labels(changes, history_analysis_change_label) : join_labels(changes, analysis_change_label);
}

// The order of the tests sets the priority, and the first match wins. A failed, skipped or
// superseded analysis is reported as such even if it lists changes.
std::optional<std::string> status_text(const Value& analysis, bool history) {
  const Value status = analysis.get("status"_kw);
  const Value change_status = analysis.get("context-change-status"_kw);
  if (status == "failed"_kw) return "Transcript analysis failed; no context changes were applied.";
  if (status == "skipped"_kw) return "Transcript analysis skipped.";
  if (change_status == "superseded"_kw) return "Covered by a newer analysis; no context changes were applied.";

  const std::vector<Value> changes = items_of(analysis.get("changes"_kw));
  // Without this case an applied analysis with an empty list would match nothing below and give no
  // sentence.
  if (status == "complete"_kw && change_status == "applied"_kw && changes.empty())
    return "Context changes applied; details are still syncing.";

  std::vector<Value> suggested, changed, accepted, prevented, applied, rejected;
  // These start true and stay true when there are no changes, which is why each is tested together
  // with `some` below. A change can also enter two lists: a prompted-applied one counts as
  // accepted and as applied.
  bool all_automatic = true, all_accepted = true, all_rejected = true, all_applied = true;
  for (const Value& c : changes) {
    const Value s = c.get("display-status"_kw);
    const bool automatic = s == "automatic-applied"_kw;
    const bool prompted_applied = s == "prompted-applied"_kw;
    const bool prompted_rejected = s == "prompted-rejected"_kw;
    const bool any_applied = automatic || prompted_applied || s == "applied"_kw;
    if (s == "prompt-pending"_kw) suggested.push_back(c);
    if (automatic) changed.push_back(c);
    if (prompted_applied) accepted.push_back(c);
    if (s == "scene-restricted-rejected"_kw) prevented.push_back(c);
    if (any_applied) applied.push_back(c);
    if (prompted_rejected) rejected.push_back(c);
    all_automatic = all_automatic && automatic;
    all_accepted = all_accepted && prompted_applied;
    all_rejected = all_rejected && prompted_rejected;
    all_applied = all_applied && any_applied;
  }
  // The decider is looked up among the accepted changes alone, so someone who rejected another
  // change is not named as accepting.
  const auto accepted_part = [&] {
    return change_actor_label(Value::vector(accepted)) + " Accepted: Change " + join_with(accepted, history);
  };
  const auto rejected_part = [&] {
    return change_actor_label(Value::vector(rejected)) + " Rejected: Change " + join_with(rejected, history);
  };
  const bool some = !changes.empty();
  // One pending suggestion is enough to decide the wording. With one accepted and one pending
  // change it reads "User Accepted: Change Mood to Calm; Suggested: Change Scene to Park"; other
  // kinds go unmentioned until nothing is pending.
  if (!suggested.empty() && !accepted.empty())
    return accepted_part() + "; Suggested: Change " + join_with(suggested, history);
  if (!suggested.empty()) return "Suggested: Change " + join_with(suggested, history);
  if (!prevented.empty()) return "Current Scene Prevented: Change " + join_with(prevented, history);
  if (some && all_automatic) return "Changed " + join_with(changed, history);
  if (some && all_accepted) return accepted_part();
  if (some && all_rejected) return rejected_part();
  // Must follow the automatic and accepted tests, since those changes count as applied too. One
  // automatic and one accepted change together fail both tests and end up here.
  if (some && all_applied) return "Context changes applied: " + join_with(applied, history);
  if (!accepted.empty() || !rejected.empty()) {
    std::string out;
    if (!accepted.empty()) out += accepted_part();
    if (!accepted.empty() && !rejected.empty()) out += "; ";
    if (!rejected.empty()) out += rejected_part();
    return out;
  }
  // Tested last, so that changes already known are shown in place of the general progress text.
  if (status == "in-progress"_kw) return "Analyzing transcript\u2026";
  return std::nullopt;
}

}  // namespace

const Value& context_type_labels() {
  static const Value labels =
      Value::map({{"location"_kw, "Location"}, {"scene"_kw, "Scene"}, {"mood"_kw, "Mood"}}).make_immortal();
  return labels;
}

// A proposed value that is not a map leaves label and id nil, which leads to the "unknown value"
// wording.
std::string analysis_change_label(const Value& change) {
  const Value predicted = change.get("predicted"_kw);
  const Value label = predicted.is_map() ? predicted.get("label"_kw) : Value();
  const Value id = predicted.is_map() ? predicted.get("id"_kw) : Value();
  const std::string value_label = present(label) ? text_of(label) : present(id) ? text_of(id) : "an unknown value";
  return type_label(change.get("type"_kw)) + " to " + value_label;
}

std::string history_analysis_change_label(const Value& change) {
  const Value type = change.get("type"_kw);
  // The name doubles as the test for types that show scores: it stays null for the others, :scene
  // among them.
  const char* threshold_name = type == "mood"_kw       ? "Mood Change Threshold"
                               : type == "location"_kw ? "Location Change Threshold"
                                                       : nullptr;
  const Value confidence = change.get("guess-confidence"_kw);
  const Value threshold = change.get("change-threshold"_kw);
  std::string label = analysis_change_label(change);
  // One number of the two is enough. With a confidence of 0.82 and no threshold, the threshold
  // reads "—".
  if (threshold_name == nullptr || !(confidence.is_number() || threshold.is_number())) return label;
  return label + " (Zorva Guess Confidence: " + format_score(confidence) + ", " + threshold_name + ": " +
         format_score(threshold) + ")";
}

std::string format_score(const Value& value) {
  // This has to come before number_label, which would print a missing score as "0.00".
  if (!value.is_number() || !std::isfinite(value.as_number())) return "\u2014";
  return admin_metrics::number_label(value, 2);
}

// The two passes matter: a display name on a later change is preferred to a user id on an earlier
// one.
std::string change_actor_label(const Value& changes) {
  const std::vector<Value> list = items_of(changes);
  for (const Value& c : list)
    if (present(c.get("resolved-by-display-name"_kw))) return text_of(c.get("resolved-by-display-name"_kw));
  for (const Value& c : list)
    if (present(c.get("resolved-by-user-id"_kw))) return text_of(c.get("resolved-by-user-id"_kw));
  return "User";
}

std::string join_analysis_change_labels(const Value& changes) { return join_with(items_of(changes), false); }

std::string join_history_analysis_change_labels(const Value& changes) { return join_with(items_of(changes), true); }

std::optional<std::string> history_analysis_change_text(const Value& analysis) {
  return detail::analysis_change_text(analysis, true);
}

namespace detail {

std::optional<std::string> analysis_change_text(const Value& analysis, bool history_labels) {
  if (!analysis.is_map()) return std::nullopt;
  const std::optional<std::string> status = status_text(analysis, history_labels);
  const Value restriction = analysis.get("scene-restriction"_kw);
  // Both flags must be exactly true; the comparison, unlike a truthiness test, turns down other
  // values.
  const bool restricted = restriction.is_map() && restriction.get("used?"_kw) == Value(true) &&
                          restriction.get("could-affect?"_kw) == Value(true);
  if (!status && !restricted) return std::nullopt;
  std::string out = status.value_or("");
  if (status && restricted) out += "; ";
  if (restricted) out += "Scene restriction may have changed this analysis.";
  return out;
}

}  // namespace detail

}  // namespace zorva::ui::views::session
