// The application-state export: a diagnostic copy of the whole local state, one EDN map written
// to zorva-app-state.txt in the user's downloads folder (no dialog), for a problem report.
//
// The document has eight keys: :format ("zorva-app-state-export-v1"), :exported-at (local date
// and time, "2024-03-01 12:30:05.123" plus three digits of microseconds when they are not zero),
// :local-db-schema (the connection's store schema), :local-db-datoms (every fact as
// [entity attribute value], ordered by the EDN text of the triple), :connection (the connection
// state without :conn), :app-session (a summary of fourteen reads), :auth-session (the auth
// session without its credentials) and :firebase (the identity service's state).
//
// Invariants:
// (1) No credential reaches the file: the auth session enters only through AuthReads'
//     redacted form, the identity state carries no token, and no store attribute holds one.
// (2) The document is built to its end before the first wait, so it shows one moment of the state.
//
// Loop thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/async_future.h"
#include "core/slot.h"
#include "core/time.h"
#include "core/value.h"
#include "platform/file_saver.h"

namespace zorva::app::state::export_fn {

inline constexpr std::string_view kFormat = "zorva-app-state-export-v1";

// What the export reads of the auth layer.
class AuthReads {
 public:
  virtual ~AuthReads() = default;
  // The auth session without its ID token and auth-session credential, with :id-token-present?,
  // :id-token-length and :auth-session-present? added.
  virtual Value redacted_auth_session() const = 0;
  // {:firebase-initialized? :auth-source :windows-platform? :current-user :current-user-present?}
  virtual Value debug_state() const = 0;
};

// What the export reads and where it saves. Defaults: no auth layer (nil for both reads; the
// backend client installs its own at start-up), and the desktop's downloads folder. Neither may
// be emptied.
Slot<std::shared_ptr<const AuthReads>>& auth_reads_slot();
Slot<std::shared_ptr<platform::FileSaver>>& file_saver_slot();

// Builds the document and saves it; completes with {:success true :bytes n}, n the document's
// length in characters (UTF-16 units), or fails with the error of building or saving.
async::Task<Value> export_fn();
// The document as EDN text.
std::string export_content();
// Every fact of the current database value as [e a v], ordered by the triples' EDN text; the
// empty vector before the store is ready.
Value local_datoms();
// {:current-user-id :current-user-display-name :current-session-id :authenticated? :listening?
//  :api-state :session-api-error :session-api-diagnostic :session-mood :session-location
//  :session-scene :selected-mood :selected-location :selected-scene}, nil or defaults before the
// store is ready.
Value app_session_state();
// The local date and time of an instant as :exported-at gives it.
std::string exported_at_text(Instant t);
// Orders two texts character by character (UTF-16 units), as the facts are ordered.
bool is_text_before(std::string_view a, std::string_view b);

}  // namespace zorva::app::state::export_fn
