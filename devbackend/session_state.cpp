// The hosted sessions as the development backend keeps them across its restarts.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "devbackend/session_server.h"

namespace zorva::devbackend {

namespace {

// Turns the sessions, placements, join requests, hidden lists and chosen names held in memory into
// rows by kind and key, and back again. A full dump builds every row; an incremental one visits
// the keys marked as touched and compares each touched session's lists with those last kept. The
// caller takes the changes, writes them, then confirms, and that confirmation moves the comparison
// base forward and clears the marks. Restoring replaces the whole state and sets the same base, so
// the next incremental dump starts from what was loaded.
std::string text_of(const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); }

// A session's lines and members are rows of their own, keyed by the session and their place in
// it, so that a new line or a member's change writes one small row and not the whole session
// again.
struct List {
  const char* attr;  // in the session's wire
  const char* kind;  // of its rows
};
// state() names these kinds again when it assembles its result, so a list added here needs an
// entry there too, while changes(), kept() and restore() pick it up from this table.
constexpr List kLists[] = {{"session/transcripts", "transcript"}, {"session/members", "member"}};

// Zero-padding makes text order equal numeric order: places 2 and 10 become 0000000002 and
// 0000000010, whereas unpadded "10" would sort before "2". restore() relies on that order to
// rebuild the lists.
std::string row_key(const std::string& session_id, std::size_t index) {
  char place[24];
  std::snprintf(place, sizeof place, "%010zu", index);
  return session_id + "#" + place;
}

}  // namespace

// Caches its result in the session's mutable fields, which is why a const method can fill them.
// The lists are emptied rather than removed, and only where the wire has them, so a wire without a
// list is kept without one.
Value SessionServer::session_row(const Session& s) const {
  // The same wire gives the very same row value, which the save passes over at once.
  if (!s.kept_from.identical(s.wire)) {
    s.kept_from = s.wire;
    s.kept_wire = s.wire;
    for (const List& l : kLists)
      if (s.wire.contains(Value::keyword(l.attr)))
        s.kept_wire = std::move(s.kept_wire).assoc(Value::keyword(l.attr), Value::vector());
  }
  return Value::map({{"wire"_kw, s.kept_wire}, {"version"_kw, s.version}, {"code"_kw, s.code}});
}

Value SessionServer::state() const {
  MapBuilder sessions;
  // Both kinds of list rows collect here during the one pass over the sessions; a kind that got no
  // rows still comes out as an empty map.
  std::map<std::string, MapBuilder, std::less<>> rows;
  for (const auto& [id, s] : sessions_) {
    for (const List& l : kLists) {
      const Value items = s.wire.get(Value::keyword(l.attr));
      for (std::size_t i = 0; i < items.count(); ++i) rows[l.kind].assoc(row_key(id, i), items.nth(i));
    }
    sessions.assoc(id, session_row(s));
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
                     {"transcript", std::move(rows["transcript"]).build()},
                     {"member", std::move(rows["member"]).build()},
                     {"display-name", std::move(names).build()},
                     {"placement", std::move(placements).build()},
                     {"join-request", std::move(requests).build()},
                     {"hidden", std::move(hidden).build()},
                     {"session-server", Value::map({{"serial", static_cast<std::int64_t>(serial_)}})}});
}

// Reads the touched marks without clearing them, so calling it again before kept() reports the
// same entries. A touched key that no longer exists yields nil, which tells the store to drop its
// row.
Value SessionServer::changes() const {
  std::map<std::string, MapBuilder, std::less<>> out;
  const auto touched = [&](const char* kind) {
    auto it = touched_.find(kind);
    return it == touched_.end() ? std::set<std::string, std::less<>>() : it->second;
  };
  for (const std::string& id : touched("session")) {
    auto it = sessions_.find(id);
    out["session"].assoc(id, it == sessions_.end() ? Value() : session_row(it->second));
    // Lines are only added and members only change in place, as a rule: the rest are the very
    // same values the rows hold already.
    for (const List& l : kLists) {
      // For a session that is gone the list counts as empty, so each row it had kept is reported
      // as nil below.
      const Value items = it == sessions_.end() ? Value::vector() : it->second.wire.get(Value::keyword(l.attr));
      const Value before = kept_list(l.kind, id);
      // Running to the longer of the two lists covers growth and shrinkage. With 3 kept lines and
      // 4 now, only place 3 is written if the others are unchanged; with 3 kept and 2 now, place 2
      // becomes nil.
      for (std::size_t i = 0; i < std::max(items.count(), before.count()); ++i) {
        if (i >= items.count()) {
          out[l.kind].assoc(row_key(id, i), Value());
        } else if (i >= before.count() || !before.nth(i).identical(items.nth(i))) {
          out[l.kind].assoc(row_key(id, i), items.nth(i));
        }
      }
    }
  }
  for (const std::string& user : touched("placement")) {
    auto it = placements_.find(user);
    out["placement"].assoc(user, it == placements_.end() ? Value() : Value(it->second));
  }
  for (const std::string& id : touched("join-request")) {
    auto it = join_requests_.find(id);
    out["join-request"].assoc(id, it == join_requests_.end() ? Value()
                                                             : Value::map({{"user-id"_kw, it->second.user_id},
                                                                           {"session-id"_kw, it->second.session_id},
                                                                           {"status"_kw, it->second.status}}));
  }
  for (const std::string& user : touched("hidden")) {
    auto it = hidden_.find(user);
    VectorBuilder list;
    if (it != hidden_.end())
      for (const std::string& id : it->second) list.conj(id);
    // A user with an empty set gets an empty vector, distinct from the nil of a user without an
    // entry.
    out["hidden"].assoc(user, it == hidden_.end() ? Value() : std::move(list).build());
  }
  for (const std::string& user : touched("display-name")) {
    auto it = display_names_.find(user);
    out["display-name"].assoc(user, it == display_names_.end() ? Value() : Value(it->second));
  }
  // The serial goes out every time, without a mark of its own, so the result is never empty.
  out["session-server"].assoc("serial", static_cast<std::int64_t>(serial_));
  MapBuilder all;
  for (auto& [kind, entries] : out) all.assoc(kind, std::move(entries).build());
  return std::move(all).build();
}

Value SessionServer::kept_list(std::string_view kind, std::string_view session_id) const {
  auto of_kind = kept_lists_.find(kind);
  if (of_kind == kept_lists_.end()) return Value::vector();
  auto it = of_kind->second.find(session_id);
  return it == of_kind->second.end() ? Value::vector() : it->second;
}

// Call it only after the rows from changes() were written and with no change in between: it takes
// the current lists as kept and drops all marks, so a change made meanwhile would not be reported.
void SessionServer::kept() {
  if (auto it = touched_.find("session"); it != touched_.end())
    for (const std::string& id : it->second) {
      auto s = sessions_.find(id);
      for (const List& l : kLists) {
        if (s == sessions_.end()) {
          kept_lists_[l.kind].erase(id);
        } else {
          kept_lists_[l.kind][id] = s->second.wire.get(Value::keyword(l.attr));
        }
      }
    }
  touched_.clear();
}

// Sessions must be loaded first, since list rows and placements are checked against them.
void SessionServer::restore(const Value& state) {
  touched_.clear();
  kept_lists_.clear();
  sessions_.clear();
  for (const MapEntry& e : state.get("session").entries()) {
    const Value version = e.val.get("version"_kw);
    if (!e.val.get("wire"_kw).is_map() || !version.is_int()) continue;
    sessions_[text_of(e.key)] = Session{e.val.get("wire"_kw), version.as_int(), text_of(e.val.get("code"_kw)), {}, {}};
  }
  // Rows come in key order, which is each session's order of lines and members. A state kept
  // before they had rows of their own holds them in the session's wire.
  for (const List& l : kLists) {
    std::map<std::string, VectorBuilder, std::less<>> items;
    for (const MapEntry& e : state.get(l.kind).entries()) {
      const std::string key = text_of(e.key);
      // Searching from the end finds the separator even when the session id itself contains '#',
      // because the place is digits only.
      const std::size_t mark = key.rfind('#');
      if (mark == std::string::npos || !sessions_.contains(std::string_view(key).substr(0, mark))) continue;
      items[key.substr(0, mark)].conj(e.val);
    }
    for (auto& [id, built] : items) {
      Session& s = sessions_.find(id)->second;
      s.wire = s.wire.assoc(Value::keyword(l.attr), std::move(built).build());
      // Keeping the very list now in the wire lets changes() see its items as identical. A session
      // whose lists came inside its wire gets no entry here, so its first touch writes all its
      // rows.
      kept_lists_[l.kind][id] = s.wire.get(Value::keyword(l.attr));
    }
  }
  placements_.clear();
  // A placement in a session that was not loaded is dropped, leaving that user placed nowhere.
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
  // A missing, non-integer or negative serial starts again at 0, which also keeps a negative
  // number from wrapping to a huge unsigned one.
  serial_ = serial.is_int() && serial.as_int() > 0 ? static_cast<std::uint64_t>(serial.as_int()) : 0;
}

}  // namespace zorva::devbackend
