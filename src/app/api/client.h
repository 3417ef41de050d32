// The client facade: the door through which the application calls the backend over HTTP. Every
// operation completes with an action result (see below) and none fails in normal use. Loop
// thread only.
//
// Action result: {:success <bool> :error {:code <kw> :message <text> :details <any>}
//                 :http/status <int> ...flags ending in "?"... ...the backend reply's own keys...}
// A missing or nil :success reads as false.
//
// "Authenticated" operations wait for the token refresh (when due) and send the headers of
// authenticated_headers(); the asset catalog and its manifest are public and send only the
// transport's EDN headers.
#pragma once

#include <string_view>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::api::client {

// Refreshes the ID token when due, then the auth session's authorization headers.
async::Task<Value> authenticated_headers();

// POSTs the payload, unchanged, to the intent's HTTP route. An intent without one completes at
// once, sending nothing and refreshing nothing, with {:success false :error {:code
// :http-transport-unavailable :message "Intent is not available over HTTP."} :request {:intent-kw
// <intent> :payload <payload>}}. The payload is not tested against its request spec. A refusal
// of the payload or its body (:invalid-request, :invalid-body) whose text names the request
// spec's internals (names_spec_internals) gets kRefusedRequestMessage as its :message, that text
// moving to :detail: such words are none for a screen.
async::Task<Value> submit_intent(Value intent, Value payload);

inline constexpr const char* kRefusedRequestMessage =
    "The server did not accept that. Check what you entered and try again.";
// The reply with the words above for such a refusal; any other reply unchanged.
Value with_user_words(Value reply);
// Whether `text` speaks of a request spec ("spec", "session-kick-request"), or names a keyword
// (":member-id") or a predicate ("bounded-string?", "fails string?"); ordinary words ("specific",
// "join-request", a question's mark) are none of these.
bool names_spec_internals(std::string_view text);

// POST /v1/assets/by-ids {:asset-ids [<id text> ...]}: nil ids left out, repeats kept once, in
// first order.
async::Task<Value> fetch_assets_by_ids(Value ids);
// POST /v1/assets/catalog (public) with the options map as the body ({} for nil or false).
async::Task<Value> fetch_asset_catalog(Value options);
// POST /v1/user-assets/catalog {}.
async::Task<Value> fetch_user_asset_catalog();
// POST /v1/user-assets/scenes {}.
async::Task<Value> fetch_user_scenes();
// GET /v1/assets/catalog/manifest (public).
async::Task<Value> fetch_asset_catalog_manifest();
// GET /v1/asr/policy.
async::Task<Value> fetch_asr_policy();
// GET admin_usage_url(query).
async::Task<Value> fetch_admin_usage(Value query);
// The usage report's URL: "/v1/admin/usage?period=<name>" then "&date=", "&from=", "&to=",
// "&amount=" (values as they print) and "&unit=<name>", each only when its value is neither nil
// nor false. Every value is percent-encoded as a URI component.
std::string admin_usage_url(const Value& query);
// POST /v1/admin/asr/load-test {:copies <copies> :stagger? <stagger?>}.
async::Task<Value> start_asr_load_test(Value copies, Value stagger);
// DELETE /v1/admin/asr/load-test.
async::Task<Value> stop_asr_load_test();
// GET /v1/admin/asr/load-test.
async::Task<Value> fetch_asr_load_test();

}  // namespace zorva::api::client
