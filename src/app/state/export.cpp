#include "app/state/export.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

#include "app/data/action_result.h"
#include "app/state/connection.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_scenes.h"
#include "app/state/queries_session.h"
#include "core/async_loop.h"
#include "core/edn.h"
#include "core/text.h"
#include "store/db.h"
#include "store/index_access.h"

namespace zorva::app::state::export_fn {

namespace {

class NoAuthReads final : public AuthReads {
 public:
  Value redacted_auth_session() const override { return Value(); }
  Value debug_state() const override { return Value(); }
};

std::shared_ptr<const AuthReads> auth_reads() { return auth_reads_slot().get(); }

std::shared_ptr<platform::FileSaver> file_saver() { return file_saver_slot().get(); }

// Every fact of the database value, printed, with the order of the printed texts. The facts are
// read straight from the entity index: they are exactly the tuples of
// [:find ?entity ?attribute ?value :where [?entity ?attribute ?value]], without building that
// relation first.
struct PrintedFacts {
  Value db;  // keeps the index the datoms live in
  std::vector<const store::db::Datom*> datoms;
  std::vector<std::string> texts;
  std::vector<std::uint32_t> order;
};

PrintedFacts printed_facts() {
  PrintedFacts facts;
  facts.db = connection::db();
  if (facts.db.is_nil()) return facts;
  for (const store::db::Datom& d : store::db::datoms(store::db::db_of(facts.db), store::db::IndexName::eavt)) {
    std::string text = "[";
    text += std::to_string(d.e.value());
    text += ' ';
    edn::print_to(text, d.a);
    text += ' ';
    edn::print_to(text, d.v);
    text += ']';
    facts.datoms.push_back(&d);
    facts.texts.push_back(std::move(text));
  }
  facts.order.resize(facts.texts.size());
  for (std::uint32_t i = 0; i < facts.order.size(); ++i) facts.order[i] = i;
  std::sort(facts.order.begin(), facts.order.end(),
            [&texts = facts.texts](std::uint32_t a, std::uint32_t b) { return is_text_before(texts[a], texts[b]); });
  return facts;
}

Instant now() {
  if (async::Loop* loop = async::Loop::current_or_null())
    return Instant{loop->clock().wall_now().time_since_epoch().count()};
  return system_now();
}

// The connection state map without its connection.
Value connection_summary() { return connection::connection_state().dissoc("conn"_kw); }

void print_entry(std::string& out, std::string_view key, const Value& v) {
  if (out.size() > 1) out += ", ";
  out += key;
  out += ' ';
  edn::print_to(out, v);
}

}  // namespace

// Never destroyed: an installed saver may hold Qt objects that must not outlive the application.
Slot<std::shared_ptr<const AuthReads>>& auth_reads_slot() {
  static auto* slot = new Slot<std::shared_ptr<const AuthReads>>(std::make_shared<NoAuthReads>());
  return *slot;
}

Slot<std::shared_ptr<platform::FileSaver>>& file_saver_slot() {
  static auto* slot = new Slot<std::shared_ptr<platform::FileSaver>>(std::make_shared<platform::DownloadsFileSaver>());
  return *slot;
}

bool is_text_before(std::string_view a, std::string_view b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ib == b.end()) return false;  // b is a prefix of a, or equal
  if (ia == a.end()) return true;   // a is a proper prefix of b
  const auto ca = static_cast<unsigned char>(*ia);
  const auto cb = static_cast<unsigned char>(*ib);
  // Where both differ in an ASCII byte, both texts are at a character boundary with equal
  // characters before it; elsewhere the UTF-16 order can differ from the byte order.
  if (ca < 0x80 && cb < 0x80) return ca < cb;
  return text::utf16_compare(a, b) < 0;
}

std::string exported_at_text(Instant t) {
  const std::int64_t micros = t.micros;
  std::int64_t seconds = micros / 1000000;
  std::int64_t fraction = micros % 1000000;
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  const std::time_t tt = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&tt, &local);
  char buf[64];
  const int ms = static_cast<int>(fraction / 1000);
  const int us = static_cast<int>(fraction % 1000);
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
  if (us != 0) n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "%03d", us);
  return std::string(buf, static_cast<std::size_t>(n));
}

Value local_datoms() {
  const PrintedFacts facts = printed_facts();
  VectorBuilder out(facts.order.size());
  for (std::uint32_t i : facts.order) {
    const store::db::Datom& d = *facts.datoms[i];
    out.conj(Value::vector({Value(d.e.value()), d.a, d.v}));
  }
  return std::move(out).build();
}

Value app_session_state() {
  // Before the store is ready the reads of the UI entity would raise; the summary holds nil then.
  const bool ready = !connection::db().is_nil();
  auto read = [ready](Value (*f)()) { return ready ? f() : Value(); };
  return Value::map({
      {"current-user-id"_kw, read(queries::current_user_id)},
      {"current-user-display-name"_kw, read(queries::current_user_display_name)},
      {"current-session-id"_kw, read(queries::current_session_id)},
      {"authenticated?"_kw, read(queries::is_authenticated)},
      {"listening?"_kw, read(queries::is_listening)},
      {"api-state"_kw, read(queries::get_api_state)},
      {"session-api-error"_kw, read(queries::get_session_api_error)},
      {"session-api-diagnostic"_kw, read(queries::get_session_api_diagnostic)},
      {"session-mood"_kw, queries::get_session_mood()},
      {"session-location"_kw, queries::get_session_location()},
      {"session-scene"_kw, queries::get_session_scene()},
      {"selected-mood"_kw, queries::get_selected_mood()},
      {"selected-location"_kw, queries::get_selected_location()},
      {"selected-scene"_kw, queries::get_selected_scene()},
  });
}

std::string export_content() {
  const Instant at = now();
  const Value connection_state = connection_summary();
  const Value session = app_session_state();
  const PrintedFacts facts = printed_facts();
  const std::shared_ptr<const AuthReads> auth = auth_reads();
  const Value firebase = auth->debug_state();
  const Value auth_session = auth->redacted_auth_session();

  // The map as the EDN printer writes it; the facts' texts are already printed for their order.
  std::string out = "{";
  print_entry(out, ":format", Value(kFormat));
  print_entry(out, ":exported-at", Value(exported_at_text(at)));
  print_entry(out, ":local-db-schema", connection_state.get("schema"_kw));
  out += ", :local-db-datoms [";
  std::size_t size = out.size();
  for (const std::string& text : facts.texts) size += text.size() + 1;
  out.reserve(size + 4096);
  for (std::size_t i = 0; i < facts.order.size(); ++i) {
    if (i > 0) out += ' ';
    out += facts.texts[facts.order[i]];
  }
  out += ']';
  print_entry(out, ":connection", connection_state);
  print_entry(out, ":app-session", session);
  print_entry(out, ":auth-session", auth_session);
  print_entry(out, ":firebase", firebase);
  out += '}';
  return out;
}

async::Task<Value> export_fn() {
  const std::string content = export_content();
  const auto characters = static_cast<std::int64_t>(text::utf16_length(content).value());
  std::vector<std::uint8_t> bytes(content.begin(), content.end());
  const std::shared_ptr<platform::FileSaver> saver = file_saver();
  async::Future<std::string> saving = saver->save_file("zorva-app-state", std::move(bytes), "txt", "text/plain");
  co_await saving;
  co_return action_result::success(Value::map({{"bytes"_kw, characters}}));
}

}  // namespace zorva::app::state::export_fn
