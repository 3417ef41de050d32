/*
 * Joins endpoint definitions and request specs into one map from intent keyword to entry, and
 * answers which HTTP route an intent has. Four row tables sort the intents by transport: HTTP with
 * the session stream, HTTP alone, the session stream alone, the speech stream alone. The first
 * call of registry() turns each row into an entry through the builder for its group, with route()
 * resolving endpoint names. http_endpoint() just walks the finished map, so it may be the call
 * that sets off the build.
 */
#include "app/api/intents_framework/registry.h"

#include <string_view>

#include "app/api/intents_framework/endpoints.h"
#include "app/api/intents_framework/request_specs/requests.h"
#include "core/error.h"

namespace zorva::intents_framework::registry {

namespace specs = specs::requests;

namespace {

// Many intents share one socket endpoint, so the URI alone does not tell them apart; the transport
// carries the intent's key as well.
Value websocket_transport(const Value& k, const Value& socket_endpoint) {
  return Value::map({{"intent-key"_kw, k}, {"endpoint"_kw, socket_endpoint}});
}

// No key is needed here, because each HTTP route in the table has a path of its own.
Value http_transport(const Value& endpoint) { return Value::map({{"endpoint"_kw, endpoint}}); }

Value entry(const Value& k, Value transports, const Value& spec) {
  return Value::map({{"intent-key"_kw, k}, {"transports"_kw, std::move(transports)}, {"spec"_kw, spec}});
}

// Throws where http_endpoint_named() would give nil: a mistyped endpoint name in a row then stops
// the build instead of leaving an entry with a nil endpoint. The loop must bind by reference,
// since the result points into the static list and a copied pair would be gone on return.
const Value& route(std::string_view name) {
  for (const auto& [n, e] : endpoints::http_endpoints())
    if (n == name) return e;
  throw Error("No endpoint named " + std::string(name) + ".");
}

}  // namespace

Value session_intent(const Value& k, const Value& spec, const Value& endpoint) {
  return entry(k,
               Value::map({{"http"_kw, http_transport(endpoint)},
                           {"websocket"_kw, websocket_transport(k, endpoints::session_stream())}}),
               spec);
}

Value http_only_intent(const Value& k, const Value& spec, const Value& endpoint) {
  return entry(k, Value::map({{"http"_kw, http_transport(endpoint)}}), spec);
}

Value websocket_only_intent(const Value& k, const Value& spec, const Value& socket_endpoint) {
  return entry(k, Value::map({{"websocket"_kw, websocket_transport(k, socket_endpoint)}}), spec);
}

const Value& registry() {
  // Runs once, on the first call. If the lambda throws, the static stays uninitialised and the
  // next call tries again.
  static const Value catalogue = [] {
    struct Row {
      std::string_view intent;
      // A pointer to the spec's accessor, called when the row becomes an entry, so the tables
      // themselves build no specs. Rows may share one: end-session, leave-session, pause and play
      // all use session_id_request.
      const Value& (*spec)();
      std::string_view endpoint;  // empty for the socket-only intents
    };
    // In these rows the endpoint has the same name as the intent.
    static const Row session_rows[] = {
        {"accept-pending-context-changes", specs::accept_pending_context_changes_request,
         "accept-pending-context-changes"},
        {"approve-join-request", specs::approve_join_request_request, "approve-join-request"},
        {"create-hosted-session", specs::hosted_session_create_request, "create-hosted-session"},
        {"delete-session", specs::session_delete_request, "delete-session"},
        {"delete-session-transcripts", specs::delete_session_transcripts_request, "delete-session-transcripts"},
        {"end-session", specs::session_id_request, "end-session"},
        {"grant-collaborative-control", specs::session_collaborative_control_grant_request,
         "grant-collaborative-control"},
        {"hide-session", specs::session_hide_request, "hide-session"},
        {"join-session", specs::session_join_request, "join-session"},
        {"kick", specs::session_kick_request, "kick"},
        {"leave-session", specs::session_id_request, "leave-session"},
        {"list-sessions", specs::session_list_request, "list-sessions"},
        {"member-ready-for-next", specs::member_ready_for_next_request, "member-ready-for-next"},
        {"pause", specs::session_id_request, "pause"},
        {"play", specs::session_id_request, "play"},
        {"reject-join-request", specs::reject_join_request_request, "reject-join-request"},
        {"reject-pending-context-changes", specs::reject_pending_context_changes_request,
         "reject-pending-context-changes"},
        {"rename-session", specs::session_rename_request, "rename-session"},
        {"revoke-collaborative-control", specs::session_collaborative_control_revoke_request,
         "revoke-collaborative-control"},
        {"seek-next", specs::seek_request, "seek-next"},
        {"seek-previous", specs::seek_request, "seek-previous"},
        {"set-context", specs::session_context_set_request, "set-context"},
        {"set-location", specs::session_location_set_request, "set-location"},
        {"set-mood", specs::session_mood_set_request, "set-mood"},
        {"set-scene", specs::session_scene_set_request, "set-scene"},
        {"set-session-open", specs::session_open_set_request, "set-session-open"},
        {"set-stream-friendly-filter", specs::session_stream_friendly_filter_set_request, "set-stream-friendly-filter"},
        {"update-display-name", specs::session_member_display_name_update_request, "update-display-name"},
        {"update-session-settings", specs::session_settings_update_request, "update-session-settings"},
    };
    // The scene rows are where the two names differ: the intent create-scene looks up the endpoint
    // scene-create. Swapping the columns would make route() throw.
    static const Row http_rows[] = {
        {"create-scene", specs::create_scene_request, "scene-create"},
        {"update-scene", specs::update_scene_request, "scene-update"},
        {"delete-scene", specs::delete_scene_request, "scene-delete"},
        {"save-user-location-frames", specs::user_location_frames_request, "save-user-location-frames"},
        {"save-user-location-style-override", specs::user_location_style_override_request,
         "save-user-location-style-override"},
        {"save-user-visual-style", specs::user_visual_style_request, "save-user-visual-style"},
        {"update-user-display-color", specs::user_display_color_update_request, "update-user-display-color"},
        {"update-user-display-name", specs::user_display_name_update_request, "update-user-display-name"},
    };
    // The endpoint name stays empty in this table and the next, because their loops pass the
    // socket endpoint directly and do not call route().
    static const Row session_stream_rows[] = {
        {"resync", specs::session_resync_request, {}},
        {"report-asr-vad-activity", specs::asr_vad_activity_request, {}},
        {"submit-transcript-event", specs::asr_transcript_ingress_request, {}},
    };
    static const Row asr_stream_rows[] = {
        {"start-asr-stream", specs::asr_stream_subscribe_request, {}},
        {"wake-asr-stream", specs::asr_stream_wake_request, {}},
        {"close-asr-stream", specs::asr_stream_close_request, {}},
    };
    // An intent may stand in just one of the four tables: a second assoc of the same key would
    // replace the first entry, and with it that entry's transports.
    MapBuilder b;
    for (const Row& r : session_rows) {
      // The same keyword serves as the key of the map and as :intent-key inside the entry, so the
      // two cannot drift apart.
      const Value k = Value::keyword(r.intent);
      b.assoc(k, session_intent(k, r.spec(), route(r.endpoint)));
    }
    for (const Row& r : http_rows) {
      const Value k = Value::keyword(r.intent);
      b.assoc(k, http_only_intent(k, r.spec(), route(r.endpoint)));
    }
    for (const Row& r : session_stream_rows) {
      const Value k = Value::keyword(r.intent);
      b.assoc(k, websocket_only_intent(k, r.spec(), endpoints::session_stream()));
    }
    for (const Row& r : asr_stream_rows) {
      const Value k = Value::keyword(r.intent);
      b.assoc(k, websocket_only_intent(k, r.spec(), endpoints::asr_stream()));
    }
    Value v = std::move(b).build();
    v.make_immortal();
    return v;
  }();
  return catalogue;
}

// A missing step gives nil and the remaining steps pass it on. :kick leads to the map with
// "/v1/session/kick"; :resync has an entry but stops at :http; an unknown intent stops at the
// first get.
Value http_endpoint(const Value& intent) {
  return registry().get(intent).get("transports"_kw).get("http"_kw).get("endpoint"_kw);
}

}  // namespace zorva::intents_framework::registry
