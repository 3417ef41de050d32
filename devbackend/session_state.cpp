// The hosted sessions as the development backend keeps them across its restarts.
#include <string>

#include "devbackend/session_server.h"

namespace zorva::devbackend {

namespace {

std::string text_of(const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); }

}  // namespace

Value SessionServer::state() const {
  MapBuilder sessions;
  for (const auto& [id, s] : sessions_)
    sessions.assoc(id, Value::map({{"wire"_kw, s.wire}, {"version"_kw, s.version}, {"code"_kw, s.code}}));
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
    sessions_[text_of(e.key)] = Session{e.val.get("wire"_kw), version.as_int(), text_of(e.val.get("code"_kw))};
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
