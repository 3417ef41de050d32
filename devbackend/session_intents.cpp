// The tab's session intents answered over the sessions the development backend keeps: listing,
// creating, joining by code or id, leaving, renaming, opening and closing, hiding and deleting,
// settling join requests, kicking, granting and revoking collaborative control, and display
// names and colours. Each change raises the session's version and pushes a session sync; changes
// to who sees which session push a session-list-changed notice.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/edn.h"
#include "devbackend/playback.h"
#include "devbackend/session_server.h"

namespace zorva::devbackend {

namespace {

using namespace literals;

Value ok() { return Value::map({{"success"_kw, true}}); }
Value refused(const char* code, const char* message) {
  return Value::map(
      {{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, Value::keyword(code)}, {"message"_kw, message}})}});
}

// Anything but a string reads as "", which the handlers treat like a missing value.
std::string text_of(const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); }

// The session's members with `edit` applied to the membership of `member_id`.
Value edit_member(const Value& wire, const Value& member_id, const std::function<Value(Value)>& edit) {
  // The vector is rebuilt in its old order. An id that matches no membership leaves the members as
  // they were.
  VectorBuilder out;
  for (const Value& m : wire.get("session/members"_kw).items())
    out.conj(m.get("session-membership/id"_kw) == member_id ? edit(m) : m);
  return wire.assoc("session/members"_kw, std::move(out).build());
}

}  // namespace

// Only a membership with status :present counts, so someone who left or was kicked fails here
// although their entry is still in the session.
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
  // Copied only when the session has it, so that an absent flag stays absent in the list instead
  // of turning into nil.
  if (s.wire.contains("session/home?"_kw))
    entry = std::move(entry).assoc("session/home?"_kw, s.wire.get("session/home?"_kw));
  return entry;
}

// The tab's intents, by keyword. A session intent acts on the payload's session, else on the
// caller's current one, and runs only for the session's members; a host intent only for its
// host. Each handler then checks whatever else its rule asks.
struct SessionIntents {
  // A user intent reaches its handler with no session looked up or checked. The member scope
  // admits the host too, even one without a present membership.
  enum class Scope { user, member, host };
  // Refers to the arguments of one answer call, so a handler must not keep it. A user intent's
  // handler that finds or makes a session has to fill in session_id before it calls
  // snapshot_reply.
  struct Call {
    SessionServer& server;
    const Account& account;
    const Value& intent;
    const Value& payload;
    std::string session_id;  // "" for user intents
  };
  using Handler = Value (*)(Call&);
  struct Entry {
    Scope scope;
    Handler handler;
  };

  // The scope given here decides which check runs before the handler. Intents that share a handler
  // are told apart by c.intent, as leave-session and end-session are. The names stand without
  // their colon, and std::less<> lets them be looked up without building a std::string.
  static const std::map<std::string, Entry, std::less<>>& table() {
    static const std::map<std::string, Entry, std::less<>> entries{
        {"list-sessions", {Scope::user, list_sessions}},
        {"create-hosted-session", {Scope::user, create_hosted_session}},
        {"join-session", {Scope::user, join_session}},
        {"leave-session", {Scope::user, leave_session}},
        {"end-session", {Scope::user, leave_session}},
        {"update-user-display-name", {Scope::user, update_user_display_name}},
        {"set-context", {Scope::member, context}},
        {"accept-pending-context-changes", {Scope::member, context}},
        {"reject-pending-context-changes", {Scope::member, context}},
        {"pause", {Scope::member, playback}},
        {"play", {Scope::member, playback}},
        {"seek-next", {Scope::member, playback}},
        {"seek-previous", {Scope::member, playback}},
        {"member-ready-for-next", {Scope::member, playback}},
        {"update-session-settings", {Scope::member, settings}},
        {"hide-session", {Scope::member, hide_session}},
        {"update-display-name", {Scope::member, update_display_name}},
        {"update-user-display-color", {Scope::member, update_display_color}},
        {"delete-session", {Scope::host, delete_session}},
        {"rename-session", {Scope::host, rename_session}},
        {"set-session-open", {Scope::host, set_session_open}},
        {"approve-join-request", {Scope::host, settle_join_request}},
        {"reject-join-request", {Scope::host, settle_join_request}},
        {"kick", {Scope::host, kick}},
        {"grant-collaborative-control", {Scope::host, collaborative_control}},
        {"revoke-collaborative-control", {Scope::host, collaborative_control}},
    };
    return entries;
  }

  static Value answer(SessionServer& server, const Account& account, const Value& intent, const Value& payload) {
    // Nil means that the intent is not one of these, as distinct from a refusal, which is a map. A
    // keyword with a namespace, such as :other/pause, is not taken for :pause.
    if (!intent.is_keyword() || !intent.ns().empty()) return Value();
    const auto found = table().find(intent.name());
    if (found == table().end()) return Value();
    const Entry& entry = found->second;
    Call call{server, account, intent, payload, {}};
    if (entry.scope != Scope::user) {
      // When the payload has the key, it decides: a value that is not a string reads as "" and is
      // refused, rather than replaced by the caller's current session.
      call.session_id = payload.contains("session-id"_kw) ? text_of(payload.get("session-id"_kw))
                                                          : server.placement_of(account.user_id);
      if (call.session_id.empty() || !server.has_session(call.session_id))
        return refused("session-not-found", "No such session.");
      const SessionServer::Session& s = server.session(call.session_id);
      // An outsider gets this refusal even for a host intent; the one below goes to members who do
      // not host.
      if (!hosts(s, account) && !server.is_member(s, account.user_id))
        return refused("forbidden", "Only the session's members can do that.");
      if (entry.scope == Scope::host && !hosts(s, account)) return refused("forbidden", "Only the host can do that.");
    }
    return entry.handler(call);
  }

  static bool hosts(const SessionServer::Session& s, const Account& account) {
    return s.wire.get("session/host"_kw).get("user/id"_kw) == Value(account.user_id);
  }
  // Takes the snapshot at the moment of the call, so handlers call it after their change for the
  // reply to show the new state.
  static Value snapshot_reply(Call& c) { return ok().assoc("session-snapshot"_kw, c.server.snapshot(c.session_id)); }

  static Value list_sessions(Call& c) {
    const std::string& me = c.account.user_id;
    VectorBuilder out;
    // A host sees their session whether or not they are present in it. Hiding is kept per account,
    // so a session that one member hides still shows in the lists of the others.
    for (const auto& [id, s] : c.server.sessions_)
      if ((hosts(s, c.account) || c.server.is_member(s, me)) && !c.server.hidden_[me].contains(id))
        out.conj(c.server.list_entry(id, s));
    return ok().assoc("sessions"_kw, std::move(out).build());
  }

  static Value create_hosted_session(Call& c) {
    c.session_id = c.server.host_session(c.account, "New Session");
    c.server.push_session_list_changed(c.account.user_id);
    return snapshot_reply(c);
  }

  static Value join_session(Call& c) {
    const std::string id = c.payload.contains("session-id"_kw)
                               ? text_of(c.payload.get("session-id"_kw))
                               : c.server.session_of_code(text_of(c.payload.get("code"_kw)));
    if (id.empty() || !c.server.has_session(id)) return refused("session-not-found", "No session has that code.");
    c.session_id = id;
    SessionServer::Session& s = c.server.session(id);
    // The host and present members go straight in, ahead of the test for an open session, so
    // closing a session does not shut out those who belong to it. Everyone else, including someone
    // who left earlier, only files a request here and is told it is pending; settle_join_request
    // answers it.
    if (hosts(s, c.account) || c.server.is_member(s, c.account.user_id)) {
      c.server.place(c.account, id);
      return snapshot_reply(c);
    }
    if (!s.wire.get("session/joinable?"_kw).truthy()) return refused("session-closed", "The session is not open.");
    const std::string request = c.server.request_join(c.account, id);
    return ok().assoc("status"_kw, "pending"_kw).assoc("join-request"_kw, c.server.join_request(request));
  }

  static Value leave_session(Call& c) {
    const std::string& me = c.account.user_id;
    // Held by value, because the placement is erased below while its id is still needed.
    const std::string current = c.server.placement_of(me);
    if (current.empty()) return refused("no-active-session", "You are not in a session.");
    SessionServer& server = c.server;
    server.placements_.erase(me);
    server.touch("placement", me);
    // Ending drops only the caller's placement. Leaving also marks a caller who is not the host as
    // :left, provided the session still exists, and then sends them home.
    const bool leaving = c.intent == "leave-session"_kw;
    // The others see a member who leaves go; a host who ends keeps the session.
    if (leaving && server.has_session(current) && !hosts(server.session(current), c.account))
      server.change(current, [&](Value w) {
        VectorBuilder members;
        for (const Value& m : w.get("session/members"_kw).items())
          members.conj(m.get("session-membership/user"_kw).get("user/id"_kw) == Value(me)
                           ? m.assoc("session-membership/status"_kw, "left"_kw)
                           : m);
        return w.assoc("session/members"_kw, std::move(members).build());
      });
    server.push_session_list_changed(me);
    // Passing the session just left keeps a host who leaves their own session from being sent
    // straight back into it.
    if (leaving) send_home(server, c.account, current);
    return ok();
  }

  // With home sessions an account that leaves a session goes back to one it hosts (a new one
  // when it hosts none), which ends the app's move out of the session. `quiet`: the home waits
  // paused, so that someone whose session was ended does not walk into music.
  static void send_home(SessionServer& server, const Account& account, const std::string& left, bool quiet = false) {
    if (!server.home_sessions_) return;
    // The loop does not stop at the first match: an account that hosts several other sessions gets
    // the last one in the order of sessions_.
    std::string home;
    for (const auto& [id, s] : server.sessions_)
      if (hosts(s, account) && id != left) home = id;
    if (home.empty()) {
      server.host_session(account, "Home", quiet);
      return;
    }
    const Value wire = server.session(home).wire;
    // A home that is already paused is left alone: the time since its anchor was not playing time,
    // and adding it would move the position. A missing flag counts as playing.
    if (quiet && server.playback_on() && wire.get("session-playback/is-paused"_kw) != Value(true)) {
      const std::int64_t now = server.now_ms();
      const Value at = wire.get("session-playback/anchor-position-ms"_kw);
      const Value since = wire.get("session-playback/anchor-started-at-ms"_kw);
      // Works out where the song stands now, so that the pause keeps the place. An anchor position
      // of 30000 set at 100000 gives 42000 when now is 112000. A clock that reads earlier than the
      // anchor adds 0 rather than moving the position back.
      const std::int64_t position =
          (at.is_int() ? at.as_int() : 0) + (since.is_int() ? std::max<std::int64_t>(0, now - since.as_int()) : 0);
      server.change(
          home, [&](Value w) { return playback::set_paused(std::move(w), true, position, now); },
          Value::map({{"event"_kw, "playback-paused"_kw}}));
    }
    // Done after the pause, so that a quiet home is already paused when the account is placed in
    // it.
    server.place(account, home);
  }

  static Value update_user_display_name(Call& c) { return c.server.rename_user(c.account, c.payload); }

  static Value context(Call& c) { return c.server.answer_context_intent(c.account, c.session_id, c.intent, c.payload); }
  static Value playback(Call& c) {
    return c.server.answer_playback_intent(c.account, c.session_id, c.intent, c.payload);
  }
  static Value settings(Call& c) {
    return c.server.answer_settings_intent(c.account, c.session_id, c.intent, c.payload);
  }

  // Affects only the caller's list; their membership and placement stay, so they can go on using
  // the session.
  static Value hide_session(Call& c) {
    c.server.hidden_[c.account.user_id].insert(c.session_id);
    c.server.touch("hidden", c.account.user_id);
    c.server.push_session_list_changed(c.account.user_id);
    return ok();
  }

  // Everyone the session held is told: its list changes, and each account placed in it goes home
  // as on a leave, the host included, so that no app stays in a session that is gone.
  static Value delete_session(Call& c) {
    SessionServer& server = c.server;
    // Has to be read before the session is erased below. The host is added when the members do not
    // include them, and only once.
    std::vector<std::string> told = server.member_user_ids(server.session(c.session_id));
    if (std::find(told.begin(), told.end(), c.account.user_id) == told.end()) told.push_back(c.account.user_id);
    // Gathered first and erased afterwards, since erasing from placements_ while the loop walks it
    // could invalidate the loop's position.
    std::vector<std::string> placed_here;
    for (const auto& [user, placed] : server.placements_)
      if (placed == c.session_id) placed_here.push_back(user);
    for (const std::string& user : placed_here) {
      server.placements_.erase(user);
      server.touch("placement", user);
    }
    server.sessions_.erase(c.session_id);
    server.touch("session", c.session_id);
    server.notify_changed();  // kept before anyone hears of it
    // An id with no account behind it has lost its placement but is sent nowhere. The session is
    // already gone from sessions_, so it cannot be picked as a home.
    for (const std::string& user : placed_here)
      if (const Account* account = server.identity_.find_by_id(user)) send_home(server, *account, c.session_id, true);
    for (const std::string& user : told) server.push_session_list_changed(user);
    return ok();
  }

  static Value rename_session(Call& c) {
    c.server.change(c.session_id,
                    [&](Value w) { return w.assoc("session/name"_kw, c.payload.get("session-name"_kw)); });
    return snapshot_reply(c);
  }

  static Value set_session_open(Call& c) {
    // truthy() makes a plain boolean of whatever came, which is the form the test in join_session
    // and the session list read.
    c.server.change(c.session_id,
                    [&](Value w) { return w.assoc("session/joinable?"_kw, c.payload.get("open?"_kw).truthy()); });
    return snapshot_reply(c);
  }

  static Value settle_join_request(Call& c) {
    const std::string request = text_of(c.payload.get("join-request-id"_kw));
    const Value found = c.server.join_request(request);
    // The request must belong to the session on which answer checked the host; otherwise the host
    // of one session could settle the requests of another. An unknown id and a request of another
    // session get the same refusal.
    if (found.is_nil() || found.get("join-request/session"_kw).get("session/id"_kw) != Value(c.session_id))
      return refused("join-request-not-found", "No such join request.");
    c.server.answer_join_request(request, c.intent == "approve-join-request"_kw ? "approved"_kw : "rejected"_kw);
    return snapshot_reply(c);
  }

  // The member removed is shown the session once more, with them no longer present, and then
  // goes home as on a leave: the session goes on without them.
  static Value kick(Call& c) {
    SessionServer& server = c.server;
    const std::string target = text_of(c.payload.get("target-user-id"_kw));
    // The membership is marked, not removed: its entry stays with status :kicked, and is_member
    // turns false for it.
    server.change(c.session_id, [&](Value w) {
      return edit_member(w, c.payload.get("target-member-id"_kw),
                         [](Value m) { return m.assoc("session-membership/status"_kw, "kicked"_kw); });
    });
    // A target who is placed in another session, or in none, is not moved. The push comes after
    // the change, so it shows the new status, and before send_home, so the app hears of the
    // removal before it is given another session.
    if (server.placement_of(target) == c.session_id) {
      server.push_to_user(target, server.session_sync_message(c.session_id, Value()));
      server.placements_.erase(target);
      server.touch("placement", target);
      if (const Account* account = server.identity_.find_by_id(target)) send_home(server, *account, c.session_id, true);
    }
    server.push_session_list_changed(target);
    return snapshot_reply(c);
  }

  static Value collaborative_control(Call& c) {
    // Revoking stores false instead of dropping the attribute.
    const bool grant = c.intent == "grant-collaborative-control"_kw;
    c.server.change(c.session_id, [&](Value w) {
      return edit_member(w, c.payload.get("target-member-id"_kw),
                         [grant](Value m) { return m.assoc("session-membership/collaborative-control?"_kw, grant); });
    });
    return snapshot_reply(c);
  }

  // A member names and colours only their own membership.
  static bool own_membership(Call& c) {
    // The first membership with the given id decides, by the user id in it and not by a name. An
    // id that no membership has gives false, so the caller is refused.
    for (const Value& m : c.server.session(c.session_id).wire.get("session/members"_kw).items())
      if (m.get("session-membership/id"_kw) == c.payload.get("member-id"_kw))
        return m.get("session-membership/user"_kw).get("user/id"_kw) == Value(c.account.user_id);
    return false;
  }

  static Value update_display_name(Call& c) {
    if (!own_membership(c)) return refused("forbidden", "Members change only their own display name.");
    // own_membership has just tied this member id to the caller, so the edit lands on their own
    // entry. The account's name and its other sessions are not touched; rename_user does that.
    c.server.change(c.session_id, [&](Value w) {
      return edit_member(w, c.payload.get("member-id"_kw), [&](Value m) {
        return m.assoc("session-membership/display-name"_kw, c.payload.get("member-display-name"_kw));
      });
    });
    return snapshot_reply(c);
  }

  static Value update_display_color(Call& c) {
    if (!own_membership(c)) return refused("forbidden", "Members change only their own display colour.");
    c.server.change(c.session_id, [&](Value w) {
      return edit_member(w, c.payload.get("member-id"_kw), [&](Value m) {
        // The three parts are set in one change, with brightness kept as the v, so no sync shows a
        // half-changed colour.
        return m.assoc("session-membership/display-color-h"_kw, c.payload.get("hue"_kw))
            .assoc("session-membership/display-color-s"_kw, c.payload.get("saturation"_kw))
            .assoc("session-membership/display-color-v"_kw, c.payload.get("brightness"_kw));
      });
    });
    return snapshot_reply(c);
  }
};

Value SessionServer::answer_intent(const Account& account, const Value& intent, const Value& payload) {
  // With these intents switched off the answer is nil, the same as for an intent that the table
  // does not know.
  if (!session_intents_) return Value();
  return SessionIntents::answer(*this, account, intent, payload);
}

Value SessionServer::rename_user(const Account& account, const Value& payload) {
  const std::string name = text_of(payload.get("user-display-name"_kw));
  if (name.empty()) return refused("invalid-display-name", "A display name is required.");
  // Must be read before the new name is stored, because it tells a name that follows the account
  // from one chosen for the session. When Ann becomes Bea, a membership showing "Ann" changes to
  // "Bea", while one showing "DJ" keeps it.
  const Value before = member_user(account).get("user/display-name"_kw);
  display_names_[account.user_id] = name;
  touch("display-name", account.user_id);
  // Read again after the name is stored, to be copied into the host entry and the memberships
  // below.
  const Value user = member_user(account);
  const Value me(account.user_id);
  // The ids are gathered first and the sessions changed after the loop over them has ended. The
  // continue and the break see to it that a session is listed once, even when the account both
  // hosts it and is a member.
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
  // One save for every session the name is in: a kill cannot leave it changed in some only.
  change_all(touched, [&](Value w) {
    if (w.get("session/host"_kw).get("user/id"_kw) == me) w = std::move(w).assoc("session/host"_kw, user);
    VectorBuilder members;
    // Each m is a copy that can be altered and moved on. Only the user id is compared, so
    // memberships with status :left or :kicked take the new name too.
    for (Value m : w.get("session/members"_kw).items()) {
      if (m.get("session-membership/user"_kw).get("user/id"_kw) == me) {
        // The name shown in the session follows the account's unless it was chosen for it.
        if (m.get("session-membership/display-name"_kw) == before)
          m = std::move(m).assoc("session-membership/display-name"_kw, user.get("user/display-name"_kw));
        m = std::move(m).assoc("session-membership/user"_kw, user);
      }
      members.conj(std::move(m));
    }
    return std::move(w).assoc("session/members"_kw, std::move(members).build());
  });
  return ok().assoc("user"_kw, user);
}

}  // namespace zorva::devbackend
