#include "app/state/queries_transcripts.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/data/data_structures/db/transcript_queries.h"
#include "app/state/connection.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/state/queries_internal.h"
#include "app/state/queries_session.h"
#include "core/best_effort.h"
#include "core/edn.h"
#include "store/conn.h"
#include "store/db.h"
#include "store/index_access.h"

namespace zorva::app::state::queries {

namespace dq = data_structures::db::queries;
using internal::touches;

namespace {

const Value& show_details_pull() {
  static const Value p = edn::read("[:session-settings/show-transcript-analysis-details?]").make_immortal();
  return p;
}

Value reference_view(const Value& db, const Value& value) {
  return Value::map(
      {{"label"_kw, transcript_analysis_ref_label(db, value)}, {"id"_kw, transcript_analysis_ref_id(value)}});
}

bool is_true(const Value& v) { return v == Value(true); }

Value pulled_label(const Value& db, const Value& attr, const Value& id_attr, const Value& id) {
  return db_api::pull(db, Value::vector({attr}), Value::vector({id_attr, id})).get(attr);
}

Value map_label(const Value& value) {
  const Value label = value.get("context-value/value"_kw);
  return label.is_nil() ? value.get("scene/name"_kw) : label;
}

// Analysis details are shown unless the session says exactly otherwise (or there is no session).
bool shows_analysis_details(const Value& db, const Value& session_id) {
  const Value settings = db_api::pull(db, show_details_pull(), Value::vector({"session/id"_kw, session_id}));
  const Value* flag =
      settings.is_map() ? settings.find("session-settings/show-transcript-analysis-details?"_kw) : nullptr;
  return flag == nullptr || is_true(*flag);
}

Value transcript_row(const Value& db, const Value& pulled, bool show_details) {
  const Value view_model = transcript_analysis_view_model(db, pulled.get("session-transcript/analysis"_kw));
  return pulled.assoc("session-transcript/analysis-view-model"_kw, show_details ? view_model : Value())
      .assoc("session-transcript/history-analysis-view-model"_kw, view_model);
}

// --- the subscription's rows, kept from one database value to the next ------------------------
//
// A transcript's row is read from a small tree of entities: the transcript, its analysis, the
// analysis's changes, the context values and scenes those and the analysis refer to, the
// transcripts of its context, the speaker's membership and user. When the rows were built from
// the report's database value before the transaction, only rows whose tree holds an entity of
// the report are built again; the others are taken over as they are, so the cell's comparison
// meets identical rows. A row whose reference label had to be looked up by id (no label on the
// referenced entity) also depends on the entities that label was looked up from, and on any
// entity taking a context-value or scene id.
// The rows equal those session_transcript_data() builds.
//
// Between two reads, a transaction that changes no watched attribute and no entity of any kept
// row's tree (nor, while a label was looked up by id, any context-value or scene id) leaves every
// row as it was: the listener below lets the kept rows follow it, so that a read after unrelated
// writes (the UI entity's, most often) still takes over the rows it can.

struct KeptRow {
  Value row;
  std::vector<std::int64_t> tree;
  bool looked_up_label = false;
};

struct KeptRows {
  Value db;  // the database value the rows were built from
  Value session_id;
  bool show_details = true;
  Value ids;
  std::unordered_map<std::int64_t, KeptRow> rows;
  Value result;
  // How many kept rows hold each entity in their tree, and how many looked a label up by id.
  std::unordered_map<std::int64_t, int> tree_counts;
  std::int64_t label_lookups = 0;

  void count(const KeptRow& row, int delta) {
    for (std::int64_t e : row.tree) {
      auto it = tree_counts.try_emplace(e, 0).first;
      if ((it->second += delta) == 0) tree_counts.erase(it);
    }
    if (row.looked_up_label) label_lookups += delta;
  }
  void clear_rows() {
    rows.clear();
    tree_counts.clear();
    label_lookups = 0;
  }
};

KeptRows& kept_rows() {
  static KeptRows* k = new KeptRows();
  return *k;
}

const Value& watched_attrs() {
  static const Value s = [] {
    Value watched = transcript_change_attrs();
    for (const char* a : {"session-membership/session", "session/code", "session/id", "user/id", "ui/current-user-id",
                          "ui/current-session-id"})
      watched = std::move(watched).conj(Value::keyword(a));
    return watched.make_immortal();
  }();
  return s;
}

void follow_unrelated(const Value& report) {
  KeptRows& kept = kept_rows();
  if (kept.db.is_nil() || !report.get("db-before"_kw).identical(kept.db)) return;
  const auto [attrs, eids] = connection::changed_sets(report);
  for (const Value& a : attrs)
    if (watched_attrs().contains(a)) return;
  if (kept.label_lookups > 0 && (attrs.count("context-value/id"_kw) > 0 || attrs.count("scene/id"_kw) > 0)) return;
  for (std::int64_t e : eids)
    if (kept.tree_counts.count(e) > 0) return;
  kept.db = report.get("db-after"_kw);
}

void ref_targets(const store::db::DB& d, std::int64_t e, const Value& attr, std::vector<std::int64_t>& out) {
  for (const store::db::Datom& datom : store::db::datoms(d, store::db::IndexName::eavt, Value(e), attr))
    if (datom.v.is_int()) out.push_back(datom.v.as_int());
}

std::vector<std::int64_t> entity_tree(const store::db::DB& d, std::int64_t transcript) {
  std::vector<std::int64_t> tree{transcript};
  ref_targets(d, transcript, "session-transcript/speaker-member"_kw, tree);
  const std::size_t members_end = tree.size();
  for (std::size_t i = 1; i < members_end; ++i) ref_targets(d, tree[i], "session-membership/user"_kw, tree);
  const std::size_t analysis_at = tree.size();
  ref_targets(d, transcript, "session-transcript/analysis"_kw, tree);
  for (std::size_t i = analysis_at, end = tree.size(); i < end; ++i) {
    const std::int64_t analysis = tree[i];
    for (const char* a :
         {"session-transcript-analysis/transcript-context", "session-transcript-analysis/mood-at-request",
          "session-transcript-analysis/location-at-request", "session-transcript-analysis/scene-at-request"})
      ref_targets(d, analysis, Value::keyword(a), tree);
    const std::size_t changes_at = tree.size();
    ref_targets(d, analysis, "session-transcript-analysis/context-changes"_kw, tree);
    for (std::size_t c = changes_at, changes_end = tree.size(); c < changes_end; ++c)
      for (const Value& a :
           {"session-transcript-analysis-change/predicted-value"_kw,
            "session-transcript-analysis-change/scene-guess"_kw, "session-transcript-analysis-change/ground-truth"_kw})
        ref_targets(d, tree[c], a, tree);
  }
  return tree;
}

// Adds to the tree the entities that a reference label is looked up from (the referenced entity
// has no label of its own) and tells whether there was any such label.
bool add_label_lookups(const store::db::DB& d, const Value& pulled, std::vector<std::int64_t>& tree) {
  bool looked_up = false;
  for (const Value& change :
       pulled.get("session-transcript/analysis"_kw).get("session-transcript-analysis/context-changes"_kw).items())
    for (const Value& a :
         {"session-transcript-analysis-change/predicted-value"_kw, "session-transcript-analysis-change/scene-guess"_kw,
          "session-transcript-analysis-change/ground-truth"_kw}) {
      const Value ref = change.get(a);
      const Value id = transcript_analysis_ref_id(ref);
      if (ref.is_nil() || !map_label(ref).is_nil() || id.is_nil()) continue;
      looked_up = true;
      for (const Value& id_attr : {"context-value/id"_kw, "scene/id"_kw}) {
        const Value e = store::db::entid(d, Value::vector({id_attr, id}));
        if (e.is_int()) tree.push_back(e.as_int());
      }
    }
  return looked_up;
}

// The entities the session's transcript query finds, in the order it finds them (the session's
// :session/transcripts datoms), read from the index without planning a query on each change.
Value session_transcript_ids(const store::db::DB& d, const Value& session_id) {
  VectorBuilder out;
  const Value session = store::db::entid(d, Value::vector({"session/id"_kw, session_id}));
  if (session.is_int())
    for (const store::db::Datom& datom :
         store::db::datoms(d, store::db::IndexName::eavt, session, "session/transcripts"_kw))
      out.conj(datom.v);
  return std::move(out).build();
}

Value active_transcript_rows(const Value& db) {
  const Value session_id = db_current_session_id(db);
  if (session_id.is_nil()) return Value::vector();
  KeptRows& kept = kept_rows();
  if (kept.db.identical(db) && kept.session_id == session_id) return kept.result;

  const bool show_details = shows_analysis_details(db, session_id);
  const Value& report = connection::notifying_report();
  const bool follows = !kept.db.is_nil() && kept.session_id == session_id && kept.show_details == show_details &&
                       !report.is_nil() && report.get("db-before"_kw).identical(kept.db) &&
                       report.get("db-after"_kw).identical(db);
  std::unordered_set<std::int64_t> changed;
  // A label looked up by id may come from an entity that takes that id only now.
  bool ids_moved = false;
  if (follows) {
    auto [attrs, eids] = connection::changed_sets(report);
    changed = std::move(eids);
    ids_moved = attrs.count("context-value/id"_kw) > 0 || attrs.count("scene/id"_kw) > 0;
  }

  const store::db::DB& d = store::db::db_of(db);
  const Value ids = session_transcript_ids(d, session_id);
  // The kept rows are updated in place; until the end they match no database value, so a failure
  // halfway leaves the next read to build every row.
  kept.db = Value();
  if (!follows) kept.clear_rows();
  VectorBuilder out(ids.count());
  bool rebuilt = !follows || !(ids == kept.ids);
  for (const Value& id : ids.items()) {
    const std::int64_t e = id.as_int();
    auto it = kept.rows.find(e);
    if (it != kept.rows.end() && !(it->second.looked_up_label && ids_moved) && !touches(it->second.tree, changed)) {
      out.conj(it->second.row);
      continue;
    }
    const Value pulled = db_api::pull(db, session_transcript_display_pull(), id);
    KeptRow row{transcript_row(db, pulled, show_details), entity_tree(d, e), false};
    row.looked_up_label = add_label_lookups(d, pulled, row.tree);
    out.conj(row.row);
    kept.count(row, 1);
    if (it != kept.rows.end()) {
      kept.count(it->second, -1);
      it->second = std::move(row);
    } else {
      kept.rows.emplace(e, std::move(row));
    }
    rebuilt = true;
  }
  // Rows of transcripts that left the session go.
  if (kept.rows.size() > ids.count()) {
    std::unordered_set<std::int64_t> present;
    for (const Value& id : ids.items()) present.insert(id.as_int());
    std::erase_if(kept.rows, [&](const auto& entry) {
      if (present.count(entry.first) > 0) return false;
      kept.count(entry.second, -1);
      return true;
    });
  }
  kept.db = db;
  kept.session_id = session_id;
  kept.show_details = show_details;
  kept.ids = ids;
  if (rebuilt) kept.result = std::move(out).build();
  return kept.result;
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
  connection::SubscribeOptions options;
  options.watch_attrs = watched_attrs();
  Ref<Cell> cell = connection::app_subscribe(std::move(key), active_transcript_rows, std::move(options));
  static const Value listener_key = Value::keyword("app.state.queries/follow-transcript-rows").make_immortal();
  store::conn::listen(connection::conn(), listener_key, [](const Value& report) {
    try {
      follow_unrelated(report);
    } catch (...) {
      best_effort::gave_up("following a change in the kept transcript rows", "the next read builds every row",
                           std::current_exception());
      kept_rows().db = Value();
    }
  });
  return cell;
}

Value session_transcript_data(const Value& db, const Value& session_id) {
  const Value ids = query_entity_ids(db, dq::session_transcripts_by_session_id(), {session_id});
  const bool show_details = shows_analysis_details(db, session_id);
  const Value rows = db_api::pull_many(db, session_transcript_display_pull(), ids);
  VectorBuilder out(rows.count());
  for (const Value& row : rows.items()) out.conj(transcript_row(db, row, show_details));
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
        Value::map({{"could-affect?"_kw,
                     is_true(analysis.get("session-transcript-analysis/scene-restriction-could-affect?"_kw))},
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
    Value label = map_label(value);
    if (!label.is_nil()) return label;
  }
  const Value id = transcript_analysis_ref_id(value);
  if (id.is_nil()) return Value();
  Value label = pulled_label(db, "context-value/value"_kw, "context-value/id"_kw, id);
  if (label.is_nil()) label = pulled_label(db, "scene/name"_kw, "scene/id"_kw, id);
  return label.is_nil() ? id : label;
}

}  // namespace zorva::app::state::queries
