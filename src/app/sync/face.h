// The face of app/sync, what the backend sends, turned into store transactions: the session
// snapshot, the catalog, join requests, live lines. Other folders include only the headers listed
// here (the include order test holds them to it); every other header of the folder is internal to
// it. install() fills the feature's slots with its real parts; the shell's entry calls it once.
#pragma once

#include "app/sync/catalog_tx.h"
#include "app/sync/join_requests.h"
#include "app/sync/live_lines.h"
#include "app/sync/scene_reads.h"
#include "app/sync/snapshot_tx.h"
#include "app/sync/sync_queue.h"

namespace zorva::app::sync {

// Reconcile resolves scenes through the read side's scene references.
inline void install() { reconcile::scene_reads_slot().install(reconcile::named_scene_reads()); }

}  // namespace zorva::app::sync
