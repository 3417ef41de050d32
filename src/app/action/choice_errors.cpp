/*
 * Keeps the failed choices in one cell and ties each to watches that remove it once it is out of
 * date. record() first compares the choice with the session's value, then sets the watches and
 * writes the entry last. A watch on the session's value calls clear() for its kind, and one on the
 * session id calls clear_all(). Removal goes through clear(), which drops the kind's watch along
 * with its entry, so code that edits the cell directly would leave a watch behind.
 */
#include "app/action/choice_errors.h"

#include <map>
#include <utility>

#include "app/action/session.h"
#include "app/state/queries_context.h"
#include "app/state/queries_session.h"

namespace zorva::app::action::choice_errors {

namespace queries = state::queries;

namespace {

// The session's own value of a kind, and the watch that ends the kind's entry when it shows the
// choice; the current session, and the watch that ends every entry when it changes.
struct Watched {
  std::map<Value, Ref<state::Cell>, ValueLess> session_values;
  Ref<state::Cell> session_id;
};

Watched& watched() {
  static Watched w;
  return w;
}

const Value& watch_key() {
  static const Value key = Value::keyword("app.action.choice-errors/session").make_immortal();
  return key;
}

Ref<state::Cell> session_value_cell(const Value& kind) {
  if (kind == "mood"_kw) return queries::subscribe_to_session_mood();
  if (kind == "location"_kw) return queries::subscribe_to_session_location(Value());
  if (kind == "scene"_kw) return queries::subscribe_to_session_scene();
  return Ref<state::Cell>();
}

// Whether the session's value of the kind is the choice; a session without a scene shows the
// "No Scene" choice.
bool shows(const Value& kind, const Value& session_value, const Value& choice) {
  // Only a scene can be matched by nil: with no scene set, the "No Scene" label counts as shown,
  // while a nil mood or location matches no choice.
  if (kind == "scene"_kw && session_value.is_nil()) return choice == queries::no_scene_label();
  return !session_value.is_nil() && session_value == choice;
}

void stop_watching(const Value& kind) {
  Watched& w = watched();
  if (auto it = w.session_values.find(kind); it != w.session_values.end()) {
    if (it->second) it->second->remove_watch(watch_key());
    w.session_values.erase(it);
  }
  // The session id watch goes with the last value watch; the empty reference lets the next
  // record() subscribe again.
  if (w.session_values.empty() && w.session_id) {
    w.session_id->remove_watch(watch_key());
    w.session_id = Ref<state::Cell>();
  }
}

void set_entries(Value entries) {
  // An equal map is not written, so the choosers' cell is left alone when nothing changed.
  if (entries != cell()->value()) cell()->reset(std::move(entries));
}

}  // namespace

const Ref<state::Cell>& cell() {
  static const Ref<state::Cell> c = state::make_cell(Value::map({}));
  return c;
}

Value message(const Value& kind) { return cell()->value().get(kind).get("message"_kw); }

void record(const Value& kind, const Value& choice, const Value& message) {
  Ref<state::Cell> session_value = session_value_cell(kind);
  // The backend may have made the change although the request failed, so there is nothing to
  // report, and an older entry of the kind goes too.
  if (session_value && shows(kind, session_value->value(), choice)) {
    clear(kind);
    return;
  }
  Watched& w = watched();
  if (session_value) {
    session_value->add_watch(watch_key(), [kind, choice](const Value&, const Value&, const Value& now) {
      // The stored choice is compared as well, so a watch set for an earlier choice cannot remove
      // the entry of a later one.
      if (cell()->value().get(kind).get("choice"_kw) == choice && shows(kind, now, choice)) clear(kind);
    });
    // Only a different, older cell loses its watch here. On the same cell the removal would take
    // away the watch just added, as both use the same key.
    if (auto it = w.session_values.find(kind);
        it != w.session_values.end() && it->second && it->second.get() != session_value.get())
      it->second->remove_watch(watch_key());
    w.session_values[kind] = session_value;
  }
  if (!w.session_id) {
    w.session_id = queries::subscribe_to_current_session_id();
    w.session_id->add_watch(watch_key(), [](const Value&, const Value& before, const Value& now) {
      if (before != now) clear_all();
    });
  }
  // assoc replaces the kind's earlier entry, so a second failure of one kind leaves only the newer
  // message.
  set_entries(cell()->value().assoc(kind, Value::map({{"message"_kw, message}, {"choice"_kw, choice}})));
}

void clear(const Value& kind) {
  stop_watching(kind);
  if (cell()->value().contains(kind)) set_entries(cell()->value().dissoc(kind));
}

void backend_reached() {
  // Entries are matched by their exact text, so a caller of record() must pass this message
  // unaltered for its entry to end here.
  const Value unreachable{std::string(session::kUnreachableMessage)};
  // The loop walks this copy because clear() puts a new map in the cell on the way.
  const Value entries = cell()->value();
  for (const MapEntry& e : entries.entries())
    if (e.val.get("message"_kw) == unreachable) clear(e.key);
}

void clear_all() {
  const Value entries = cell()->value();
  for (const MapEntry& e : entries.entries()) clear(e.key);
  // Watches of kinds whose entry went some other way.
  while (!watched().session_values.empty()) stop_watching(watched().session_values.begin()->first);
}

}  // namespace zorva::app::action::choice_errors
