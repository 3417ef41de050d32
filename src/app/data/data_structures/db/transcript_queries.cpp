/*
 * Supplies the pull patterns and queries for reading a session's transcripts, their analyses and
 * its history events. Each accessor builds its value on the first call, keeps it in a
 * function-local static and returns a reference to it from then on. The larger patterns nest the
 * smaller ones: the analysis pull embeds the change pull, which embeds the value pull, so an
 * attribute added to an inner pattern also reaches the outer ones.
 */
#include "app/data/data_structures/db/transcript_queries.h"

#include <string_view>

#include "core/edn.h"

namespace zorva::data_structures::db::queries {

namespace {

// Runs while the calling accessor's static is initialised, so a mistake in the text shows at that
// first call, not at compile time.
Value constant(std::string_view text) { return edn::read(text).make_immortal(); }

}  // namespace

const Value& transcript_analysis_value_pull() {
  // Lists context value and scene attributes together because a change's value may refer to
  // either; a pull leaves out attributes its target lacks.
  static const Value p =
      constant("[:db/id :context-value/id :context-value/type :context-value/value :scene/id :scene/name]");
  return p;
}

const Value& transcript_analysis_change_pull() {
  static const Value p = []() {
    // Calling the accessor initialises the nested pattern first, whatever order outside callers
    // use. Keep the nesting free of cycles: re-entering a static's own initialisation is undefined
    // behaviour.
    const Value v = transcript_analysis_value_pull();
    Value pattern = edn::read(
        "[:db/id :session-transcript-analysis-change/id :session-transcript-analysis-change/type"
        " :session-transcript-analysis-change/status :session-transcript-analysis-change/outcome"
        " :session-transcript-analysis-change/rejection-reason :session-transcript-analysis-change/resolution-source"
        " :session-transcript-analysis-change/resolved-by-user-id"
        " :session-transcript-analysis-change/resolved-by-display-name"
        " :session-transcript-analysis-change/detected-at :session-transcript-analysis-change/resolved-at"
        " :session-transcript-analysis-change/guess-confidence :session-transcript-analysis-change/change-threshold]");
    // Each reference is added as a map {attribute sub-pattern}, which makes the pull follow it and
    // return the target's listed attributes.
    for (const char* ref :
         {"session-transcript-analysis-change/predicted-value", "session-transcript-analysis-change/scene-guess",
          "session-transcript-analysis-change/ground-truth"})
      pattern = std::move(pattern).conj(Value::map({{Value::keyword(ref), v}}));
    return pattern.make_immortal();
  }();
  return p;
}

const Value& transcript_analysis_pull() {
  static const Value p = []() {
    const Value context_value = edn::read("[:context-value/id :context-value/type :context-value/value]");
    // Context transcripts are pulled by id only, so the pull does not descend into their contents.
    Value pattern = edn::read(
        "[:session-transcript-analysis/id :session-transcript-analysis/status"
        " :session-transcript-analysis/context-change-status :session-transcript-analysis/scene-restriction-used?"
        " :session-transcript-analysis/scene-restriction-could-affect?"
        " {:session-transcript-analysis/transcript-context [:session-transcript/id]}]");
    // All three, the scene included, are read through context value attributes, unlike a change's
    // values.
    for (const char* ref :
         {"session-transcript-analysis/mood-at-request", "session-transcript-analysis/location-at-request",
          "session-transcript-analysis/scene-at-request"})
      pattern = std::move(pattern).conj(Value::map({{Value::keyword(ref), context_value}}));
    pattern = std::move(pattern).conj(
        Value::map({{"session-transcript-analysis/context-changes"_kw, transcript_analysis_change_pull()}}));
    pattern = std::move(pattern).conj("session-transcript-analysis/result"_kw);
    pattern = std::move(pattern).conj("session-transcript-analysis/error"_kw);
    return pattern.make_immortal();
  }();
  return p;
}

const Value& session_transcripts_by_session_id() {
  // Joins from the session id to the session, then to its transcripts, with one row per
  // transcript; an unknown id gives no rows.
  static const Value q = constant(
      "[:find ?session-transcripts :in $ ?session-id"
      " :where [?session :session/id ?session-id] [?session :session/transcripts ?session-transcripts]]");
  return q;
}

const Value& session_history_event_pull() {
  static const Value p = constant(
      "[:db/id :session-history-event/id :session-history-event/type :session-history-event/at"
      " :session-history-event/actor-user-id :session-history-event/actor-display-name"
      " :session-history-event/label :session-history-event/detail]");
  return p;
}

const Value& session_history_events_by_session_id() {
  // The rows form a set without order, so sorting has to use a pulled attribute such as
  // :session-history-event/at.
  static const Value q = constant(
      "[:find ?event :in $ ?session-id"
      " :where [?session :session/id ?session-id] [?session :session/history-events ?event]]");
  return q;
}

}  // namespace zorva::data_structures::db::queries
