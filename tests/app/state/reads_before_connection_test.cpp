// Spans account_reset, export, queries_history, queries_live_transcripts, queries_transcripts.
// The transcript, history, reset and export reads before the connection exists (a process of
// its own: the connection lives for the process).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/api/auth/session.h"
#include "app/state/account_reset.h"
#include "app/state/connection.h"
#include "app/state/export.h"
#include "app/state/queries_history.h"
#include "app/state/queries_live_transcripts.h"
#include "app/state/queries_transcripts.h"
#include "core/edn.h"
#include "core/error.h"
#include "support/value_printing.h"

namespace zorva::app::state {
namespace reads_before_connection_test {

// Plain reads have to answer without a store, while a subscription needs one to register with and
// has to throw.
TEST(BeforeTheStoreIsReady, ReadsFallBackAndSubscriptionsRefuse) {
  const Value rows = edn::read("[{:session-transcript/id \"t1\" :session-transcript/text \"hi\"}]");
  const Value own = edn::read("{:session-id nil :lines {\"s\" {:text \"live\" :local-final? false}}}");
  // The live line "s" adds no row here: the stored rows come back equal to what was passed in.
  EXPECT_EQ(queries::overlay_live_transcripts(rows, own, queries::initial_live_line_state()), rows);
  EXPECT_EQ(queries::current_session_history_event_ids(), Value::vector());
  EXPECT_EQ(connection::reset_account_state("u1"), Value());
  // Each call runs on its own, so a failure of the first does not hide the second.
  for (const auto& call : std::vector<std::function<void()>>{
           [] { queries::subscribe_to_active_session_transcripts(); },
           [] { queries::subscribe_to_active_session_history_events("a"_kw); },
       }) {
    try {
      call();
      // Reached only when the call returned normally; without it a subscription that no longer
      // throws would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Connection is not initialized.");
      EXPECT_EQ(e.data(), edn::read("{:op :subscribe!}"));
    }
  }
}

TEST(BeforeTheStoreIsReady, TheExportStillHasEveryKey) {
  // The auth reads have to be in their slot before the content is made, because the auth-session
  // map expected below is built from them.
  const SlotScope reads(export_fn::auth_reads_slot(), api::auth::session::export_auth_reads());
  // The content is text, so reading it back also proves that it is well-formed EDN.
  const Value doc = edn::read(export_fn::export_content());
  EXPECT_EQ(doc.count(), 8u);
  // The schema is nil without a store, but the datoms are an empty vector, so a reader can iterate
  // over them either way.
  EXPECT_EQ(doc.get("local-db-schema"_kw), Value());
  EXPECT_EQ(doc.get("local-db-datoms"_kw), Value::vector());
  EXPECT_EQ(doc.get("connection"_kw), edn::read("{:schema nil :status :disconnected :metadata {} :last-error nil}"));
  EXPECT_EQ(doc.get("auth-session"_kw),
            edn::read("{:email nil :id-token-present? false :id-token-length nil :user-id nil"
                      " :user-display-name nil :auth-session-present? false}"));
  // The values of the session are nil, while the three selected labels show their defaults:
  // "Casual", "Unspecified" and "No Scene".
  EXPECT_EQ(doc.get("app-session"_kw),
            edn::read("{:current-user-id nil :current-user-display-name nil :current-session-id nil"
                      " :authenticated? nil :listening? nil :api-state nil :session-api-error nil"
                      " :session-api-diagnostic nil :session-mood nil :session-location nil :session-scene nil"
                      " :selected-mood \"Casual\" :selected-location \"Unspecified\" :selected-scene \"No Scene\"}"));
}

}  // namespace reads_before_connection_test
}  // namespace zorva::app::state
