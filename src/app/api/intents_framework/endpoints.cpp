/*
 * Holds the table that ties endpoint names to backend paths and serves it as shared {:method :uri}
 * maps. Each accessor builds its part on the first call and keeps it in a function-local static,
 * so the references it returns stay valid afterwards. http_endpoint_named() searches the same list
 * that http_endpoints() returns, which leaves one place to add or change a route.
 */
#include "app/api/intents_framework/endpoints.h"

#include <string>

namespace zorva::intents_framework::endpoints {

namespace {

Value endpoint(Value method, std::string_view uri) {
  return Value::map({{"method"_kw, std::move(method)}, {"uri"_kw, uri}});
}

// The paths are not derived from the names: this table is their only source.
constexpr std::pair<std::string_view, std::string_view> kHttpRoutes[] = {
    {"accept-pending-context-changes", "/v1/session/accept-pending-context-changes"},
    {"approve-join-request", "/v1/session/approve-join-request"},
    {"create-hosted-session", "/v1/session/create-hosted-session"},
    {"delete-session", "/v1/session/delete-session"},
    {"delete-session-transcripts", "/v1/session/delete-transcripts"},
    {"end-session", "/v1/session/end-session"},
    {"grant-collaborative-control", "/v1/session/grant-collaborative-control"},
    {"hide-session", "/v1/session/hide-session"},
    {"join-session", "/v1/session/join-session"},
    {"kick", "/v1/session/kick"},
    {"leave-session", "/v1/session/leave-session"},
    {"list-sessions", "/v1/session/list-sessions"},
    {"member-ready-for-next", "/v1/session/member-ready-for-next"},
    {"pause", "/v1/session/pause"},
    {"play", "/v1/session/play"},
    {"reject-join-request", "/v1/session/reject-join-request"},
    {"reject-pending-context-changes", "/v1/session/reject-pending-context-changes"},
    {"rename-session", "/v1/session/rename-session"},
    {"revoke-collaborative-control", "/v1/session/revoke-collaborative-control"},
    {"seek-next", "/v1/session/seek-next"},
    {"seek-previous", "/v1/session/seek-previous"},
    {"set-context", "/v1/session/set-context"},
    {"set-location", "/v1/session/set-location"},
    {"set-mood", "/v1/session/set-mood"},
    {"set-scene", "/v1/session/set-scene"},
    {"set-session-open", "/v1/session/set-session-open"},
    {"set-stream-friendly-filter", "/v1/session/set-stream-friendly-filter"},
    {"update-display-name", "/v1/session/update-display-name"},
    {"update-session-settings", "/v1/session/update-session-settings"},
    {"scene-create", "/v1/scene/create"},
    {"scene-update", "/v1/scene/update"},
    {"scene-delete", "/v1/scene/delete"},
    {"save-user-location-frames", "/v1/user/save-location-frames"},
    {"save-user-location-style-override", "/v1/user/save-location-style-override"},
    {"save-user-visual-style", "/v1/user/save-visual-style"},
    {"update-user-display-color", "/v1/user/update-display-color"},
    {"update-user-display-name", "/v1/user/update-display-name"},
};

}  // namespace

const Value& session_stream() {
  // `v` has to be a Value and not a reference, since make_immortal() is called on a temporary that
  // ends with this statement.
  static const Value v = endpoint("websocket"_kw, "/v1/sessions/stream").make_immortal();
  return v;
}

const Value& asr_stream() {
  static const Value v = endpoint("websocket"_kw, "/v1/asr/stream").make_immortal();
  return v;
}

// The vector is not changed once built, so callers may keep references to its elements; the
// registry's route() returns such a reference.
const std::vector<std::pair<std::string_view, Value>>& http_endpoints() {
  static const std::vector<std::pair<std::string_view, Value>> all = [] {
    // The names are views into the string literals of kHttpRoutes, which live as long as the
    // program, so they need no copies.
    std::vector<std::pair<std::string_view, Value>> out;
    for (const auto& [name, uri] : kHttpRoutes) {
      Value e = endpoint("post"_kw, uri);
      e.make_immortal();
      out.emplace_back(name, std::move(e));
    }
    return out;
  }();
  return all;
}

// A linear search for an exact, case-sensitive match on the endpoint's name, which is not always
// the intent's: "scene-create" is found, "create-scene" gives nil.
Value http_endpoint_named(std::string_view name) {
  for (const auto& [n, e] : http_endpoints())
    if (n == name) return e;
  return Value();
}

}  // namespace zorva::intents_framework::endpoints
