#include "app/state/queries_transcripts.h"

#include "app/data/data_structures/db/transcript_queries.h"
#include "app/state/connection.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/state/queries_session.h"
#include "core/edn.h"

namespace zorva::app::state::queries {

namespace dq = data_structures::db::queries;

namespace {

const Value& show_details_pull() {
  static const Value p = edn::read("[:session-settings/show-transcript-analysis-details?]").make_immortal();
  return p;
}

Value reference_view(const Value& db, const Value& value) {
  return Value::map({{"label"_kw, transcript_analysis_ref_label(db, value)}, {"id"_kw, transcript_analysis_ref_id(value)}});
}

bool is_true(const Value& v) { return v == Value(true); }

Value pulled_label(const Value& db, const Value& attr, const Value& id_attr, const Value& id) {
  return db_api::pull(db, Value::vector({attr}), Value::vector({id_attr, id})).get(attr);
}

}  // namespace

const Value& session_transcript_display_pull() {
  static const Value p = [] {
    Value pattern = edn::read(
        "[:session-transcript/id :session-transcript/text :session-transcript/stable-prefix"
        " :session-transcript/started-at :session-transcript/final? :session-transcript/asr-provider"
        " :session-transcript/utterance-id]");
    pattern = std::move(pattern).conj(Value::map({{"session-transcript/analysis"_kw, dq::transcript_analysis_pull()}}));
    pattern = std::move(pattern).conj(edn::read(
        "{:session-transcript/speaker-member [:session-membership/id :session-membership/display-name"
        " :session-membership/display-color-h :session-membership/display-color-s"
        " :session-membership/display-color-v"
        " {:session-membership/user [:user/id :user/display-color-h :user/display-color-s :user/display-color-v]}]}"));
    return pattern.make_immortal();
  }();
  return p;
}

Value transcript_change_attrs() {
  static const Value s = edn::read(
                             "#{:session/transcripts :session/history-events"
                             " :session-settings/show-transcript-analysis-details?"
                             " :session-transcript/id :session-transcript/text :session-transcript/stable-prefix"
                             " :session-transcript/started-at :session-transcript/final?"
                             " :session-transcript/speaker-member :session-transcript/analysis"
                             " :session-transcript-analysis/id :session-transcript-analysis/status"
                             " :session-transcript-analysis/context-change-status"
                             " :session-transcript-analysis/context-changes"
                             " :session-transcript-analysis/scene-restriction-could-affect?"
                             " :session-transcript-analysis/scene-restriction-used?"
                             " :session-transcript-analysis-change/id :session-transcript-analysis-change/type"
                             " :session-transcript-analysis-change/status :session-transcript-analysis-change/outcome"
                             " :session-transcript-analysis-change/rejection-reason"
                             " :session-transcript-analysis-change/resolution-source"
                             " :session-transcript-analysis-change/resolved-by-user-id"
                             " :session-transcript-analysis-change/resolved-by-display-name"
                             " :session-transcript-analysis-change/detected-at"
                             " :session-transcript-analysis-change/resolved-at"
                             " :session-transcript-analysis-change/guess-confidence"
                             " :session-transcript-analysis-change/change-threshold"
                             " :session-transcript-analysis-change/predicted-value"
                             " :session-transcript-analysis-change/scene-guess"
                             " :session-transcript-analysis-change/ground-truth"
                             " :session-history-event/id :session-history-event/type :session-history-event/at"
                             " :session-history-event/actor-user-id :session-history-event/actor-display-name"
                             " :session-history-event/label :session-history-event/detail"
                             " :session-membership/display-name :session-membership/display-color-h"
                             " :session-membership/display-color-s :session-membership/display-color-v}")
                             .make_immortal();
  // A new set on each call, so that callers may add to it.
  return Value(s);
}

Ref<Cell> subscribe_to_active_session_transcripts(const Value& suffix) {
  Value key = Value::vector({"session/active-transcripts"_kw});
  if (suffix.truthy()) key = std::move(key).conj(suffix);
  Value watched = transcript_change_attrs();
  for (const char* a : {"session-membership/session", "session/code", "session/id", "user/id", "ui/current-user-id",
                        "ui/current-session-id"})
    watched = std::move(watched).conj(Value::keyword(a));
  connection::SubscribeOptions options;
  options.watch_attrs = std::move(watched);
  return connection::app_subscribe(
      std::move(key),
      [](const Value& db) {
        const Value session_id = db_current_session_id(db);
        if (session_id.is_nil()) return Value::vector();
        return session_transcript_data(db, session_id);
      },
      std::move(options));
}

Value session_transcript_data(const Value& db, const Value& session_id) {
  const Value ids = query_entity_ids(db, dq::session_transcripts_by_session_id(), {session_id});
  const Value settings =
      db_api::pull(db, show_details_pull(), Value::vector({"session/id"_kw, session_id}));
  const Value* flag = settings.is_map() ? settings.find("session-settings/show-transcript-analysis-details?"_kw) : nullptr;
  const bool show_details = flag == nullptr || is_true(*flag);
  const Value rows = db_api::pull_many(db, session_transcript_display_pull(), ids);
  VectorBuilder out(rows.count());
  for (const Value& row : rows.items()) {
    const Value view_model = transcript_analysis_view_model(db, row.get("session-transcript/analysis"_kw));
    out.conj(row.assoc("session-transcript/analysis-view-model"_kw, show_details ? view_model : Value())
                 .assoc("session-transcript/history-analysis-view-model"_kw, view_model));
  }
  return std::move(out).build();
}

Value transcript_analysis_view_model(const Value& db, const Value& analysis) {
  if (analysis.is_nil()) return Value();
  VectorBuilder changes;
  for (const Value& change : analysis.get("session-transcript-analysis/context-changes"_kw).items())
    changes.conj(transcript_analysis_change_view_model(db, change));
  return Value::map(
      {{"id"_kw, analysis.get("session-transcript-analysis/id"_kw)},
       {"status"_kw, analysis.get("session-transcript-analysis/status"_kw)},
       {"context-change-status"_kw, analysis.get("session-transcript-analysis/context-change-status"_kw)},
       {"error"_kw, analysis.get("session-transcript-analysis/error"_kw)},
       {"raw-result"_kw, analysis.get("session-transcript-analysis/result"_kw)},
       {"changes"_kw, std::move(changes).build()},
       {"scene-restriction"_kw,
        Value::map({{"could-affect?"_kw, is_true(analysis.get("session-transcript-analysis/scene-restriction-could-affect?"_kw))},
                    {"used?"_kw, is_true(analysis.get("session-transcript-analysis/scene-restriction-used?"_kw))}})}});
}

Value display_status(const Value& status, const Value& rejection_reason, const Value& resolution_source) {
  if (status == "pending"_kw) return "prompt-pending"_kw;
  if (status == "rejected"_kw && rejection_reason == "scene-restricted"_kw) return "scene-restricted-rejected"_kw;
  if (status == "applied"_kw) {
    if (resolution_source == "automatic"_kw) return "automatic-applied"_kw;
    if (resolution_source == "user-accepted"_kw) return "prompted-applied"_kw;
    return "applied"_kw;
  }
  if (status == "rejected"_kw) return "prompted-rejected"_kw;
  return "unresolved"_kw;
}

Value transcript_analysis_change_view_model(const Value& db, const Value& change) {
  const Value status = change.get("session-transcript-analysis-change/status"_kw);
  const Value rejection_reason = change.get("session-transcript-analysis-change/rejection-reason"_kw);
  const Value resolution_source = change.get("session-transcript-analysis-change/resolution-source"_kw);
  return Value::map(
      {{"id"_kw, change.get("session-transcript-analysis-change/id"_kw)},
       {"type"_kw, change.get("session-transcript-analysis-change/type"_kw)},
       {"status"_kw, status},
       {"display-status"_kw, display_status(status, rejection_reason, resolution_source)},
       {"outcome"_kw, change.get("session-transcript-analysis-change/outcome"_kw)},
       {"rejection-reason"_kw, rejection_reason},
       {"resolution-source"_kw, resolution_source},
       {"resolved-by-user-id"_kw, change.get("session-transcript-analysis-change/resolved-by-user-id"_kw)},
       {"resolved-by-display-name"_kw, change.get("session-transcript-analysis-change/resolved-by-display-name"_kw)},
       {"detected-at"_kw, change.get("session-transcript-analysis-change/detected-at"_kw)},
       {"resolved-at"_kw, change.get("session-transcript-analysis-change/resolved-at"_kw)},
       {"guess-confidence"_kw, change.get("session-transcript-analysis-change/guess-confidence"_kw)},
       {"change-threshold"_kw, change.get("session-transcript-analysis-change/change-threshold"_kw)},
       {"predicted"_kw, reference_view(db, change.get("session-transcript-analysis-change/predicted-value"_kw))},
       {"scene-guess"_kw, reference_view(db, change.get("session-transcript-analysis-change/scene-guess"_kw))},
       {"ground-truth"_kw, reference_view(db, change.get("session-transcript-analysis-change/ground-truth"_kw))}});
}

Value transcript_analysis_ref_id(const Value& value) {
  if (value.is_map()) {
    const Value id = value.get("context-value/id"_kw);
    return id.is_nil() ? value.get("scene/id"_kw) : id;
  }
  if (value.is_string()) return value;
  return Value();
}

Value transcript_analysis_ref_label(const Value& db, const Value& value) {
  if (value.is_map()) {
    Value label = value.get("context-value/value"_kw);
    if (label.is_nil()) label = value.get("scene/name"_kw);
    if (!label.is_nil()) return label;
  }
  const Value id = transcript_analysis_ref_id(value);
  if (id.is_nil()) return Value();
  Value label = pulled_label(db, "context-value/value"_kw, "context-value/id"_kw, id);
  if (label.is_nil()) label = pulled_label(db, "scene/name"_kw, "scene/id"_kw, id);
  return label.is_nil() ? id : label;
}

}  // namespace zorva::app::state::queries
