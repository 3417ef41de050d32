// A session snapshot as the backend would send it (EDN), converted by session_wire_to_upsert_tx and
// written in the snapshot transaction over a store that already holds a session. Besides not
// crashing it must hold: only the store's and the services' own errors refuse a snapshot; a
// refused snapshot leaves the database value untouched; and after every input the store's indexes
// hold exactly the datoms of its entity index.
#include <cstddef>
#include <cstdint>

#include "app/data/data_structures/db/snapshot.h"
#include "app/sync/snapshot_tx.h"
#include "fuzz_support.h"
#include "session_base.h"

using namespace zorva;
namespace connection = app::state::connection;
using zorva::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Value wire;
  if (!fuzz::read_edn(fuzz::text_of(data, size), wire)) return 0;
  fuzz::loop();
  fuzz::reset_to_base_session();
  const Value before = connection::db();

  // The conversion alone, then the whole snapshot transaction around it.
  Value tx;
  if (!fuzz::refused_with_own_error("session_wire_to_upsert_tx",
                                    [&] { tx = data_structures::db::snapshot::session_wire_to_upsert_tx(wire); })) {
    if (!tx.is_vector()) fail("the conversion gave no vector: " + to_edn(tx));
    if (fuzz::refused_with_own_error("the upsert", [&] {
          connection::app_transact(tx, Value::map({{"resolve-existing-refs?"_kw, true}}));
        })) {
      if (!connection::db().identical(before)) fail("a refused upsert changed the store");
    }
    fuzz::check_store_indexes("the upsert");
    fuzz::reset_to_base_session();
  }
  if (fuzz::refused_with_own_error("the snapshot transaction",
                                   [&] { app::sync::reconcile::transact_session_snapshot(wire); })) {
    if (!connection::db().identical(before)) fail("a refused snapshot changed the store");
  }
  fuzz::check_store_indexes("the snapshot transaction");
  fuzz::loop().run_until_idle();
  return 0;
}
