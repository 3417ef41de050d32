// The store the session fuzz targets start every input from: the application's connection with a
// session of two members, a few transcripts and an analysis, and the user placed in it. Built
// once per process; each input starts from the same database value.
#pragma once

#include <string>

#include "app/data/data_structures/db/snapshot.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/sync/snapshot_tx.h"
#include "core/edn.h"
#include "fuzz_support.h"
#include "index_checks.h"
#include "store/conn.h"
#include "store/db.h"

namespace zorva::fuzz {

inline constexpr const char* kBaseSession = R"({
 :session/id "s1" :session/name "Table" :session/version 7 :session/code "ABCD"
 :session/host "u1"
 :session-context/mood "mood/calm" :session-context/location "location/forest"
 :session/members [{:session-membership/id "m1" :session-membership/status :present
                    :session-membership/user {:user/id "u1" :user/display-name "Ada"}}
                   {:session-membership/id "m2" :session-membership/user [:user/id "u2"]
                    :session-membership/collaborative-control? true}]
 :session/transcripts
 [{:session-transcript/id "t1" :session-transcript/text "hello" :session-transcript/final? true
   :session-transcript/speaker-member {:session-membership/id "m1"}}
  {:session-transcript/id "t2" :session-transcript/text "the door opens" :session-transcript/speaker-member "m2"
   :session-transcript/analysis
   {:session-transcript-analysis/id "a2" :session-transcript-analysis/status :done
    :session-transcript-analysis/transcript-context ["t1"]
    :session-transcript-analysis/context-changes
    [{:session-transcript-analysis-change/id "c1" :session-transcript-analysis-change/type :mood
      :session-transcript-analysis-change/predicted-value "mood/tense"}]}}]
 :session/history-events [{:session-history-event/id "h1" :session-history-event/type :player-joined}]
 :session/pending-context-changes {:session-context-pending-changes/id "p1"
                                   :session-context-pending-changes/analysis-source "a2"
                                   :session-context-pending-changes/mood "mood/tense"}})";

// Puts the connection back to the base database value (made at the first call).
inline void reset_to_base_session() {
  namespace connection = app::state::connection;
  static const Value base = [] {
    connection::init(app::state::db::default_conn_config());
    app::sync::reconcile::transact_session_snapshot(edn::read(kBaseSession));
    connection::app_transact(Value::vector({Value::map({{"db/id"_kw, app::state::db::ui_ref()},
                                                        {"ui/current-user-id"_kw, "u1"},
                                                        {"ui/current-session-id"_kw, "s1"}})}));
    return connection::db().make_immortal();
  }();
  store::conn::reset(connection::conn(), base);
}

// Aborts unless the store's other indexes hold exactly the datoms of its entity index.
inline void check_store_indexes(const char* after) {
  const Value db = app::state::connection::db();
  const std::string mismatch = store::db::index_checks::index_mismatch(store::db::db_of(db));
  if (!mismatch.empty()) fail(std::string("after ") + after + " the indexes disagree:\n" + mismatch);
}

}  // namespace zorva::fuzz
