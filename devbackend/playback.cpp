/*
 * Chooses what a session plays, and answers the intents that pause, resume and skip. The functions
 * that alter playback take a wire map by value and return the changed one. start and
 * follow_context go through take to put, advance goes straight to put, and put writes a kind's
 * list and slot together so that the two agree. SessionServer::answer_playback_intent first checks
 * the request and the caller, then runs advance or set_paused inside change, and builds its reply
 * from the session afterwards.
 */
#include "devbackend/playback.h"

#include <algorithm>
#include <array>
#include <string>

#include "devbackend/session_server.h"

namespace zorva::devbackend::playback {

namespace {

using namespace literals;

constexpr std::string_view kScenePrefix = "scene:";

// start and follow_context go through the kinds in this order. The array is built on the first
// call, so it does not depend on the order in which other files' statics are set up.
const std::array<Value, 3>& kinds() {
  static const std::array<Value, 3> k = {"song"_kw, "ambience"_kw, "image"_kw};
  return k;
}

Value list_attr(const Value& kind) {
  return Value::keyword("session-playback/" + std::string(kind.name()) + "-asset-list");
}
Value slot_attr(const Value& kind) {
  return Value::keyword("session-playback/current-" + std::string(kind.name()) + "-asset");
}

std::string text(const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); }

// The playlist key of a kind in a context: the mood's (songs) or the location's (ambiences and
// images).
std::string context_key(const Value& wire, const Value& kind) {
  return text(wire.get(kind == "song"_kw ? "session-context/mood"_kw : "session-context/location"_kw));
}

// Sets the kind's list to `key` at `index` and its slot to the item there.
Value put(Value wire, const Value& kind, const std::string& key, const std::vector<std::string>& items,
          std::size_t index, std::int64_t now_ms) {
  // Read now, because the slot is overwritten below and the song test needs the old id.
  const std::string before = current(wire, kind);
  const Value session_id = wire.get("session/id"_kw);
  wire =
      std::move(wire)
          .assoc(list_attr(kind), Value::map({{"asset-list/id"_kw, text(session_id) + "-" + std::string(kind.name())},
                                              {"asset-list/type"_kw, kind},
                                              {"asset-list/playlist-key"_kw, key},
                                              {"asset-list/current-index"_kw, static_cast<std::int64_t>(index)}}))
          .assoc(slot_attr(kind), Value::map({{"asset/id"_kw, items[index]}}));
  // Of the three kinds only the song has an anchor, and only a different song resets it: when take
  // keeps the current song under a new list, it plays on from where it was. The paused flag is
  // left alone, so a paused session stays paused, at the start of the new song.
  if (kind == "song"_kw && items[index] != before)
    wire = std::move(wire)
               .assoc("session-playback/anchor-position-ms"_kw, 0)
               .assoc("session-playback/anchor-started-at-ms"_kw, now_ms);
  return wire;
}

// Takes the kind's list from `key`, keeping the current asset when the list holds it.
Value take(Value wire, const Value& kind, const std::string& key, const CatalogServer& catalog, std::int64_t now_ms) {
  const std::vector<std::string> items = playlist(catalog, kind, key);
  // Without items the old list, slot and anchor all stay, and put never gets an index into
  // nothing.
  if (items.empty()) return wire;
  // With "b" current and the new items a, b, c the index becomes 1 and the asset stays; with "x"
  // current it becomes 0 and put makes "a" current.
  const auto at = std::find(items.begin(), items.end(), current(wire, kind));
  return put(std::move(wire), kind, key, items, at == items.end() ? 0 : static_cast<std::size_t>(at - items.begin()),
             now_ms);
}

// Keeps the place where an id is first met: a, b joined with b, c gives a, b, c. Each id then has
// one index in the list.
void add_unique(std::vector<std::string>& out, const std::vector<std::string>& more) {
  for (const std::string& id : more)
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
}

}  // namespace

std::string current(const Value& wire, const Value& kind) {
  const Value slot = wire.get(slot_attr(kind));
  return slot.is_map() ? text(slot.get("asset/id"_kw)) : text(slot);
}

std::vector<std::string> playlist(const CatalogServer& catalog, const Value& kind, std::string_view key) {
  const bool song = kind == "song"_kw;
  auto of = [&](std::string_view context) {
    if (song) return catalog.songs_of_mood(context);
    return kind == "ambience"_kw ? catalog.ambiences_of_location(context) : catalog.images_of_location(context);
  };
  if (key.substr(0, kScenePrefix.size()) != kScenePrefix) return of(key);
  std::vector<std::string> out;
  const Value scene = catalog.scene_context(key.substr(kScenePrefix.size()));
  for (const Value& context : scene.get(song ? "moods"_kw : "locations"_kw).items()) add_unique(out, of(text(context)));
  return out;
}

Value start(Value wire, const CatalogServer& catalog, std::int64_t now_ms) {
  for (const Value& kind : kinds()) {
    // Taken out before the call: take receives wire by move, and the order in which a call's
    // arguments are evaluated is not fixed.
    const std::string key = context_key(wire, kind);
    wire = take(std::move(wire), kind, key, catalog, now_ms);
  }
  // Set here even when the mood has no songs and put did not run for them, so that a new session
  // still has a full anchor.
  return std::move(wire)
      .assoc("session-playback/is-paused"_kw, false)
      .assoc("session-playback/anchor-position-ms"_kw, 0)
      .assoc("session-playback/anchor-started-at-ms"_kw, now_ms);
}

Value follow_context(Value wire, const Value& before, const CatalogServer& catalog, std::int64_t now_ms) {
  // wire is replaced as the loop below runs, but take writes only playback attributes, so the
  // context compared here stays the same.
  const auto changed = [&](const char* attr) {
    return wire.get(Value::keyword(attr)) != before.get(Value::keyword(attr));
  };
  const bool scene = changed("session-context/scene");
  for (const Value& kind : kinds()) {
    const bool own = changed(kind == "song"_kw ? "session-context/mood" : "session-context/location");
    if (scene || own) wire = take(std::move(wire), kind, context_key(wire, kind), catalog, now_ms);
  }
  return wire;
}

Value advance(Value wire, const Value& kind, int step, const CatalogServer& catalog, std::int64_t now_ms) {
  const Value list = wire.get(list_attr(kind));
  const std::string key = text(list.get("asset-list/playlist-key"_kw));
  const std::vector<std::string> items = playlist(catalog, kind, key);
  if (items.empty()) return wire;
  const auto n = static_cast<std::int64_t>(items.size());
  const Value at = list.get("asset-list/current-index"_kw);
  // The % operator keeps the sign of its left side, so n is added before the second one. With
  // three items, index 2 and step 1 give 0; index 0 and step -1 give -1 and then 2. An index
  // beyond a list that the catalog has since shortened is wrapped into range the same way.
  const std::int64_t index = ((at.is_int() ? at.as_int() : 0) + step) % n;
  return put(std::move(wire), kind, key, items, static_cast<std::size_t>((index + n) % n), now_ms);
}

// While the session plays, its place in the song is this position plus the time passed since
// now_ms. A negative position is raised to 0.
Value set_paused(Value wire, bool paused, std::int64_t position_ms, std::int64_t now_ms) {
  return std::move(wire)
      .assoc("session-playback/is-paused"_kw, paused)
      .assoc("session-playback/anchor-position-ms"_kw, std::max<std::int64_t>(position_ms, 0))
      .assoc("session-playback/anchor-started-at-ms"_kw, now_ms);
}

}  // namespace zorva::devbackend::playback

namespace zorva::devbackend {

using namespace literals;

Value SessionServer::answer_playback_intent(const Account& account, const std::string& session_id, const Value& intent,
                                            const Value& payload) {
  const bool pause = intent == "pause"_kw, play = intent == "play"_kw;
  const bool next = intent == "seek-next"_kw, previous = intent == "seek-previous"_kw;
  const bool ready = intent == "member-ready-for-next"_kw;
  // Nil tells the caller that the intent is not one of these; a refusal is a map with :success
  // false.
  if (!pause && !play && !next && !previous && !ready) return Value();
  if (!catalog_) return Value();
  Session& s = session(session_id);
  const auto refused = [](const char* code, const char* message) {
    return Value::map({{"success"_kw, false},
                       {"error"_kw, Value::map({{"code"_kw, Value::keyword(code)}, {"message"_kw, message}})}});
  };
  const std::int64_t now = wall_ms_ ? wall_ms_() : 0;
  // A missing type, or one that is not a keyword, means songs; a keyword outside the three kinds
  // is refused.
  const Value kind = payload.get("asset-list-type"_kw).is_keyword() ? payload.get("asset-list-type"_kw) : "song"_kw;
  if (kind != "song"_kw && kind != "ambience"_kw && kind != "image"_kw)
    return refused("invalid-asset-list-type", "The asset list type is :song, :ambience or :image.");

  if (ready) {
    // A member finished the current item: the first report moves the list on, a later one for
    // the same item (another member's) finds it moved already and gets the item that now plays.
    if (!is_member(s, account.user_id)) return refused("forbidden", "Only members follow the session's playback.");
    // With a and then b in the list, the first report of a moves on to b. A second report of a no
    // longer matches and changes nothing, where without this test it would skip b.
    const Value finished = payload.get("member-current-asset-id"_kw);
    if (finished.is_string() && finished.as_string() == playback::current(s.wire, kind))
      change(
          session_id, [&](Value w) { return playback::advance(std::move(w), kind, 1, *catalog_, now); },
          Value::map({{"event"_kw, "playback-advanced"_kw}}));
    const std::string now_playing = playback::current(s.wire, kind);
    return Value::map({{"success"_kw, true},
                       {"session-snapshot"_kw, snapshot(session_id)},
                       {"next-asset-id"_kw, now_playing.empty() ? Value() : Value(now_playing)}});
  }

  // Stands after the ready branch, so members without control can still report a finished item.
  if (!may_control(s.wire, account.user_id))
    return refused("forbidden", "Only the host and members with control can change the playback.");
  if (pause || play) {
    const Value position = payload.get("anchor-position-ms"_kw);
    change(
        session_id,
        [&](Value w) {
          return playback::set_paused(std::move(w), pause, position.is_int() ? position.as_int() : 0, now);
        },
        Value::map({{"event"_kw, pause ? "playback-paused"_kw : "playback-resumed"_kw}}));
    return Value::map({{"success"_kw, true}, {"session-snapshot"_kw, snapshot(session_id)}});
  }
  change(
      session_id, [&](Value w) { return playback::advance(std::move(w), kind, next ? 1 : -1, *catalog_, now); },
      Value::map({{"event"_kw, "playback-advanced"_kw}}));
  const std::string now_playing = playback::current(s.wire, kind);
  return Value::map({{"success"_kw, true},
                     {"session-snapshot"_kw, snapshot(session_id)},
                     {"next-asset-id"_kw, now_playing.empty() ? Value() : Value(now_playing)}});
}

}  // namespace zorva::devbackend
