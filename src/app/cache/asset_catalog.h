// The catalog cache: the last catalog the backend returned for an account, one entry per account
// in the key–value preferences, as EDN text. Loop thread only.
//
// A user key names one entry: the signed-in user's id, or "public" when nobody is signed in.
// Reads and writes complete with action results and never fail: every failure becomes an error
// code. Nothing here deletes an entry; sign-out leaves them in place.
//
// Results:
//   read   {:success true :data <payload>} | {:success false :error {:code :cache-missing}}
//          | {:success false :error {:code :cache-read-failed :message <text>}}
//   write  {:success true} | {:success false :error {:code :cache-write-failed :message <text>}}
#pragma once

#include <string>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::cache::asset_catalog {

inline constexpr const char* kStoragePrefix = "zorva.asset-catalog.";

// kStoragePrefix followed by the user key; nil and false stand for "public".
std::string storage_key(const Value& user_key);
// The signed-in user's id, or "public" when there is none.
Value cache_key();

// The entry's payload, parsed but not checked further.
async::Task<Value> read(Value user_key);
// Replaces the entry with the payload printed as EDN.
async::Task<Value> write(Value user_key, Value payload);

// Completes after a zero-length timer, so that work already queued (a frame among it) runs first.
async::Future<void> yield_for_ui();

}  // namespace zorva::app::cache::asset_catalog
