// One inbound frame of the session stream (text, or binary when the first byte is odd; the rest of
// the input is the frame) through the stream's real message handling (acknowledgement,
// replacement, placement, session sync, mini-sync, join requests, live lines) into a store that
// holds a session the user is placed in, the loop run until idle. The asset fetch that a snapshot
// may start fails at once (there is no Qt loop), as an unreachable backend would.
// Besides not crashing it must hold: receive() throws only the reader's own error and only for a
// frame that is not EDN; a replacement report reaches the sign-out handler exactly once, with the
// current auth generation, and nothing else reaches it; the inbox is drained and never left
// wedged; and the store's indexes hold exactly the datoms of its entity index.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/api/auth/generation.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/data/util/edn.h"
#include "app/sync/sync_queue_internal.h"
#include "core/log.h"
#include "fuzz_support.h"
#include "session_base.h"
#include "sign_out_reports.h"

using namespace zorva;
namespace session_sync = zorva::api::channels::session_sync;
using zorva::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzz::loop();
  const log::Capture quiet;  // the stream logs what it drops
  session_sync::reset_for_testing();
  app::sync::reconcile::reset_for_testing();
  fuzz::reset_to_base_session();
  fuzz::sign_out_reports().clear();

  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const Value frame = (data[0] & 1) ? Value::bytes(std::span<const std::uint8_t>(data + 1, size - 1)) : Value(text);
  Value decoded;
  bool is_edn = true;
  try {
    decoded = util::edn::decode_edn_object(Value(text));
  } catch (const Error&) {
    is_edn = false;
  }

  const std::int64_t generation = app::auth::generation::current();
  const session_sync::Cells& cells = session_sync::cells();
  bool threw = false;
  try {
    session_sync::receive(cells.connection_token, cells.reconnect_generation, generation, frame);
  } catch (const Error&) {
    threw = true;
  } catch (...) {
    fail("receive() threw a foreign exception");
  }
  if (threw && is_edn) fail("receive() threw on an EDN frame");
  if (!threw && !is_edn) fail("receive() took a frame that is not EDN");
  fuzz::loop().run_until_idle();

  if (!cells.inbox.empty() || cells.draining_inbox) fail("the inbox was left undrained");
  fuzz::check_sign_out_reports(decoded, generation);
  fuzz::check_store_indexes("the frame");
  fuzz::loop().advance(std::chrono::seconds(60));  // nothing left armed for the next input
  return 0;
}
