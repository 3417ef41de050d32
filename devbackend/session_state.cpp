// The hosted sessions as the development backend keeps them across its restarts.
#include <cstdio>
#include <map>
#include <string>

#include "devbackend/session_server.h"

namespace zorva::devbackend {

namespace {

std::string text_of(const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); }

// A session's transcripts are rows of their own, keyed by the session and their place in it, so
// that a new line writes one small row and not the whole session again.
std::string transcript_key(const std::string& session_id, std::size_t index) {
  char place[24];
  std::snprintf(place, sizeof place, "%010zu", index);
  return session_id + "#" + place;
}

}  // namespace

Value SessionServer::state() const {
  MapBuilder sessions;
  MapBuilder transcripts;
  for (const auto& [id, s] : sessions_) {
    const Value lines = s.wire.get("session/transcripts"_kw);
    for (std::size_t i = 0; i < lines.count(); ++i) transcripts.assoc(transcript_key(id, i), lines.nth(i));
    // The same wire gives the very same row value, which the save passes over at once.
    if (!s.kept_from.identical(s.wire)) {
      s.kept_from = s.wire;
      s.kept_wire =
          s.wire.contains("session/transcripts"_kw) ? s.wire.assoc("session/transcripts"_kw, Value::vector()) : s.wire;
    }
    sessions.assoc(id, Value::map({{"wire"_kw, s.kept_wire}, {"version"_kw, s.version}, {"code"_kw, s.code}}));
  }
  MapBuilder placements;
  for (const auto& [user_id, session_id] : placements_) placements.assoc(user_id, session_id);
  MapBuilder requests;
  for (const auto& [id, r] : join_requests_)
    requests.assoc(id,
                   Value::map({{"user-id"_kw, r.user_id}, {"session-id"_kw, r.session_id}, {"status"_kw, r.status}}));
  MapBuilder hidden;
  for (const auto& [user_id, ids] : hidden_) {
    VectorBuilder list;
    for (const std::string& id : ids) list.conj(id);
    hidden.assoc(user_id, std::move(list).build());
  }
  MapBuilder names;
  for (const auto& [user_id, name] : display_names_) names.assoc(user_id, name);
  return Value::map({{"session", std::move(sessions).build()},
                     {"transcript", std::move(transcripts).build()},
                     {"display-name", std::move(names).build()},
                     {"placement", std::move(placements).build()},
                     {"join-request", std::move(requests).build()},
                     {"hidden", std::move(hidden).build()},
                     {"session-server", Value::map({{"serial", static_cast<std::int64_t>(serial_)}})}});
}

void SessionServer::restore(const Value& state) {
  sessions_.clear();
  for (const MapEntry& e : state.get("session").entries()) {
    const Value version = e.val.get("version"_kw);
    if (!e.val.get("wire"_kw).is_map() || !version.is_int()) continue;
    sessions_[text_of(e.key)] = Session{e.val.get("wire"_kw), version.as_int(), text_of(e.val.get("code"_kw)), {}, {}};
  }
  // Rows come in key order, which is each session's order of lines. A state kept before lines
  // had rows of their own holds them in the session's wire.
  std::map<std::string, VectorBuilder, std::less<>> lines;
  for (const MapEntry& e : state.get("transcript").entries()) {
    const std::string key = text_of(e.key);
    const std::size_t mark = key.rfind('#');
    if (mark == std::string::npos || !sessions_.contains(std::string_view(key).substr(0, mark))) continue;
    lines[key.substr(0, mark)].conj(e.val);
  }
  for (auto& [id, built] : lines) {
    Session& s = sessions_.find(id)->second;
    s.wire = s.wire.assoc("session/transcripts"_kw, std::move(built).build());
  }
  placements_.clear();
  for (const MapEntry& e : state.get("placement").entries())
    if (sessions_.contains(text_of(e.val))) placements_[text_of(e.key)] = text_of(e.val);
  join_requests_.clear();
  for (const MapEntry& e : state.get("join-request").entries()) {
    const std::string id = text_of(e.key);
    join_requests_[id] =
        JoinRequest{id, text_of(e.val.get("user-id"_kw)), text_of(e.val.get("session-id"_kw)), e.val.get("status"_kw)};
  }
  hidden_.clear();
  for (const MapEntry& e : state.get("hidden").entries())
    for (const Value& id : e.val.items()) hidden_[text_of(e.key)].insert(text_of(id));
  display_names_.clear();
  for (const MapEntry& e : state.get("display-name").entries())
    if (e.val.is_string()) display_names_[text_of(e.key)] = e.val.as_string();
  const Value serial = state.get("session-server").get("serial");
  serial_ = serial.is_int() && serial.as_int() > 0 ? static_cast<std::uint64_t>(serial.as_int()) : 0;
}

}  // namespace zorva::devbackend
