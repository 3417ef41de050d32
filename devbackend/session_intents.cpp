// The tab's session intents answered over the sessions the development backend keeps: listing,
// creating, joining by code or id, leaving, renaming, opening and closing, hiding and deleting,
// settling join requests, kicking, granting and revoking collaborative control, and display
// names and colours. Each change raises the session's version and pushes a session sync; changes
// to who sees which session push a session-list-changed notice.
#include <algorithm>
#include <string>
#include <vector>

#include "core/edn.h"
#include "devbackend/session_server.h"

namespace zorva::devbackend {

namespace {

using namespace literals;

Value ok() { return Value::map({{"success"_kw, true}}); }
Value refused(const char* code, const char* message) {
  return Value::map({{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, Value::keyword(code)}, {"message"_kw, message}})}});
}

std::string text_of(const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); }

// The session's members with `edit` applied to the membership of `member_id`.
Value edit_member(const Value& wire, const Value& member_id, const std::function<Value(Value)>& edit) {
  VectorBuilder out;
  for (const Value& m : wire.get("session/members"_kw).items())
    out.conj(m.get("session-membership/id"_kw) == member_id ? edit(m) : m);
  return wire.assoc("session/members"_kw, std::move(out).build());
}

}  // namespace

bool SessionServer::is_member(const Session& s, std::string_view user_id) const {
  for (const Value& m : s.wire.get("session/members"_kw).items())
    if (m.get("session-membership/user"_kw).get("user/id"_kw) == Value(user_id) &&
        m.get("session-membership/status"_kw) == "present"_kw)
      return true;
  return false;
}

Value SessionServer::list_entry(const std::string& id, const Session& s) const {
  Value entry = Value::map({{"session/id"_kw, id},
                            {"session/name"_kw, s.wire.get("session/name"_kw)},
                            {"session/host"_kw, s.wire.get("session/host"_kw)},
                            {"session/joinable?"_kw, s.wire.get("session/joinable?"_kw)}});
  if (s.wire.contains("session/home?"_kw)) entry = std::move(entry).assoc("session/home?"_kw, s.wire.get("session/home?"_kw));
  return entry;
}

Value SessionServer::answer_intent(const Account& account, const Value& intent, const Value& payload) {
  if (!session_intents_) return Value();
  const std::string& me = account.user_id;
  const std::string current = placement_of(me);
  const auto hosts = [&](const Session& s) { return s.wire.get("session/host"_kw).get("user/id"_kw) == Value(me); };
  const auto snapshot_reply = [&](const std::string& id) { return ok().assoc("session-snapshot"_kw, snapshot(id)); };

  if (intent == "list-sessions"_kw) {
    VectorBuilder out;
    for (const auto& [id, s] : sessions_)
      if ((hosts(s) || is_member(s, me)) && !hidden_[me].contains(id)) out.conj(list_entry(id, s));
    return ok().assoc("sessions"_kw, std::move(out).build());
  }
  if (intent == "create-hosted-session"_kw) {
    const std::string id = host_session(account, "New Session");
    push_session_list_changed(me);
    return snapshot_reply(id);
  }
  if (intent == "join-session"_kw) {
    const std::string id = payload.contains("session-id"_kw) ? text_of(payload.get("session-id"_kw))
                                                             : session_of_code(text_of(payload.get("code"_kw)));
    if (id.empty() || !has_session(id)) return refused("session-not-found", "No session has that code.");
    Session& s = session(id);
    if (hosts(s) || is_member(s, me)) {
      place(account, id);
      return snapshot_reply(id);
    }
    if (!s.wire.get("session/joinable?"_kw).truthy()) return refused("session-closed", "The session is not open.");
    const std::string request = request_join(account, id);
    return ok().assoc("status"_kw, "pending"_kw).assoc("join-request"_kw, join_request(request));
  }
  if (intent == "leave-session"_kw || intent == "end-session"_kw) {
    if (current.empty()) return refused("no-active-session", "You are not in a session.");
    placements_.erase(me);
    // The others see a member who leaves go; a host who ends keeps the session.
    if (intent == "leave-session"_kw && !hosts(session(current)))
      change(current, [&](Value w) {
        VectorBuilder members;
        for (const Value& m : w.get("session/members"_kw).items())
          members.conj(m.get("session-membership/user"_kw).get("user/id"_kw) == Value(me)
                           ? m.assoc("session-membership/status"_kw, "left"_kw)
                           : m);
        return w.assoc("session/members"_kw, std::move(members).build());
      });
    push_session_list_changed(me);
    // With home sessions the account goes back to one it hosts (a new one when it hosts none),
    // which ends the app's move out of the session.
    if (home_sessions_ && intent == "leave-session"_kw) {
      std::string home;
      for (const auto& [id, s] : sessions_)
        if (hosts(s) && id != current) home = id;
      if (home.empty()) host_session(account, "Home");
      else place(account, home);
    }
    return ok();
  }

  if (intent == "update-user-display-name"_kw) return rename_user(account, payload);

  // The rest act on one session: the payload's, else the user's current one.
  const std::string id = payload.contains("session-id"_kw) ? text_of(payload.get("session-id"_kw)) : current;
  if (id.empty() || !has_session(id)) return refused("session-not-found", "No such session.");
  Session& s = session(id);
  const bool host = hosts(s);
  const auto host_only = [&] { return refused("forbidden", "Only the host can do that."); };

  if (Value answer = answer_context_intent(account, id, intent, payload); !answer.is_nil()) return answer;
  if (Value answer = answer_playback_intent(account, id, intent, payload); !answer.is_nil()) return answer;
  if (Value answer = answer_settings_intent(account, id, intent, payload); !answer.is_nil()) return answer;
  if (intent == "hide-session"_kw) {
    hidden_[me].insert(id);
    push_session_list_changed(me);
    return ok();
  }
  if (intent == "delete-session"_kw) {
    if (!host) return host_only();
    std::vector<std::string> notify;
    for (const auto& [user, placed] : placements_)
      if (placed == id) notify.push_back(user);
    for (const std::string& user : notify) placements_.erase(user);
    sessions_.erase(id);
    push_session_list_changed(me);
    return ok();
  }
  if (intent == "rename-session"_kw) {
    if (!host) return host_only();
    change(id, [&](Value w) { return w.assoc("session/name"_kw, payload.get("session-name"_kw)); });
    return snapshot_reply(id);
  }
  if (intent == "set-session-open"_kw) {
    if (!host) return host_only();
    change(id, [&](Value w) { return w.assoc("session/joinable?"_kw, payload.get("open?"_kw).truthy()); });
    return snapshot_reply(id);
  }
  if (intent == "approve-join-request"_kw || intent == "reject-join-request"_kw) {
    if (!host) return host_only();
    const std::string request = text_of(payload.get("join-request-id"_kw));
    if (join_request(request).is_nil()) return refused("join-request-not-found", "No such join request.");
    answer_join_request(request, intent == "approve-join-request"_kw ? "approved"_kw : "rejected"_kw);
    return snapshot_reply(id);
  }
  if (intent == "kick"_kw) {
    if (!host) return host_only();
    const std::string target = text_of(payload.get("target-user-id"_kw));
    change(id, [&](Value w) {
      return edit_member(w, payload.get("target-member-id"_kw), [](Value m) { return m.assoc("session-membership/status"_kw, "kicked"_kw); });
    });
    if (placement_of(target) == id) placements_.erase(target);
    push_session_list_changed(target);
    return snapshot_reply(id);
  }
  if (intent == "grant-collaborative-control"_kw || intent == "revoke-collaborative-control"_kw) {
    if (!host) return host_only();
    const bool grant = intent == "grant-collaborative-control"_kw;
    change(id, [&](Value w) {
      return edit_member(w, payload.get("target-member-id"_kw), [grant](Value m) { return m.assoc("session-membership/collaborative-control?"_kw, grant); });
    });
    return snapshot_reply(id);
  }
  if (intent == "update-display-name"_kw) {
    change(id, [&](Value w) {
      return edit_member(w, payload.get("member-id"_kw), [&](Value m) { return m.assoc("session-membership/display-name"_kw, payload.get("member-display-name"_kw)); });
    });
    return snapshot_reply(id);
  }
  if (intent == "update-user-display-color"_kw) {
    change(id, [&](Value w) {
      return edit_member(w, payload.get("member-id"_kw), [&](Value m) {
        return m.assoc("session-membership/display-color-h"_kw, payload.get("hue"_kw))
            .assoc("session-membership/display-color-s"_kw, payload.get("saturation"_kw))
            .assoc("session-membership/display-color-v"_kw, payload.get("brightness"_kw));
      });
    });
    return snapshot_reply(id);
  }
  return Value();
}

Value SessionServer::rename_user(const Account& account, const Value& payload) {
  const std::string name = text_of(payload.get("user-display-name"_kw));
  if (name.empty()) return refused("invalid-display-name", "A display name is required.");
  display_names_[account.user_id] = name;
  const Value user = member_user(account);
  const Value me(account.user_id);
  std::vector<std::string> touched;
  for (const auto& [id, s] : sessions_) {
    if (s.wire.get("session/host"_kw).get("user/id"_kw) == me) {
      touched.push_back(id);
      continue;
    }
    for (const Value& m : s.wire.get("session/members"_kw).items())
      if (m.get("session-membership/user"_kw).get("user/id"_kw) == me) {
        touched.push_back(id);
        break;
      }
  }
  for (const std::string& id : touched)
    change(id, [&](Value w) {
      if (w.get("session/host"_kw).get("user/id"_kw) == me) w = std::move(w).assoc("session/host"_kw, user);
      VectorBuilder members;
      for (const Value& m : w.get("session/members"_kw).items())
        members.conj(m.get("session-membership/user"_kw).get("user/id"_kw) == me ? m.assoc("session-membership/user"_kw, user) : m);
      return std::move(w).assoc("session/members"_kw, std::move(members).build());
    });
  return ok().assoc("user"_kw, user);
}

}  // namespace zorva::devbackend
