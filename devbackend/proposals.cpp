/*
 * Finds the catalog's names in a text, turns a proposal into context changes, and stores the
 * session's settings. phrases_of makes the names into phrases, and propose picks at most one
 * phrase for each kind. SessionServer::offer_context_changes takes a map of that form and splits
 * it into changes made at once and changes that wait for an answer. The prompt settings that
 * decide the split are read from the wire map under :session-settings/, where
 * answer_settings_intent writes.
 */
#include "devbackend/proposals.h"

#include <cstddef>
#include <utility>

#include "app/api/intents_framework/registry.h"
#include "devbackend/catalog.h"
#include "devbackend/session_server.h"

namespace zorva::devbackend {

namespace proposals {

namespace {

// The byte must come in unsigned: as a signed char, the bytes of a letter such as é would be
// negative and would split the word.
bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}

void add_phrase(std::vector<Phrase>& out, const Value& kind, const Value& id, const Value& text) {
  if (!text.is_string()) return;
  std::vector<std::string> words = words_of(text.as_string());
  // A phrase without words must not get in, because ends_at would find it at every position.
  if (!words.empty()) out.push_back({kind, id, std::move(words)});
}

Value synonyms_or_none(const Value& synonyms) { return synonyms.is_sequential() ? synonyms : Value::vector(); }

// Whether the phrase's words stand in `words` ending at `end` (exclusive).
bool ends_at(const std::vector<std::string>& words, std::size_t end, const Phrase& p) {
  // Tested before the subtraction, which on unsigned sizes would wrap round to a huge start.
  if (p.words.size() > end) return false;
  const std::size_t start = end - p.words.size();
  for (std::size_t i = 0; i < p.words.size(); ++i)
    if (words[start + i] != p.words[i]) return false;
  return true;
}

}  // namespace

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_word_byte(c)) {
      word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : ch);
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      // A moved-from string has no specified content, so it is emptied before the next word is
      // gathered.
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::vector<Phrase> phrases_of(const Value& names) {
  std::vector<Phrase> out;
  for (const Value& n : names.items()) {
    const Value kind = n.get("type"_kw);
    if (kind != "mood"_kw && kind != "location"_kw && kind != "scene"_kw) continue;
    add_phrase(out, kind, n.get("id"_kw), n.get("label"_kw));
    for (const Value& s : synonyms_or_none(n.get("synonyms"_kw)).items()) add_phrase(out, kind, n.get("id"_kw), s);
  }
  return out;
}

Value propose(const std::vector<Phrase>& phrases, std::string_view text) {
  const std::vector<std::string> words = words_of(text);
  MapBuilder out;
  bool any = false;
  for (const Value& kind : {"mood"_kw, "location"_kw, "scene"_kw}) {
    // Walking back from the last word, the first end where a phrase of the kind stands decides;
    // there the longest phrase wins, and among equals the first listed.
    const Phrase* best = nullptr;
    // The inner loop goes through all phrases at one end before the outer loop can stop, so the
    // longest there is found. In "calm sea, dark forest", with the locations "sea", "forest" and
    // "dark forest", the last two both stand at end 4 and "dark forest" wins with two words; "sea"
    // at end 2 is not reached.
    for (std::size_t end = words.size(); end > 0 && !best; --end)
      for (const Phrase& p : phrases)
        if (p.kind == kind && ends_at(words, end, p) && (!best || p.words.size() > best->words.size())) best = &p;
    if (best) {
      out.assoc(kind, best->id);
      any = true;
    }
  }
  return any ? std::move(out).build() : Value();
}

std::function<Value(std::string_view text)> keyword_analysis(const CatalogServer& catalog) {
  return [&catalog](std::string_view text) { return propose(phrases_of(catalog.names()), text); };
}

}  // namespace proposals

namespace {

Value context_attr(const Value& kind) { return Value::keyword("session-context/" + std::string(kind.name())); }
Value pending_attr(const Value& kind) {
  return Value::keyword("session-context-pending-changes/" + std::string(kind.name()));
}
Value prompt_attr(const Value& kind) {
  return Value::keyword("session-settings/prompt-" + std::string(kind.name()) + "-changes?");
}

// The settings the session keeps, by their key in the intent's payload: every key its request
// takes, and the flag the app sends besides.
const std::vector<Value>& setting_keys() {
  // Built once, so the registry must hold the intent's spec by the first call. The flag has to
  // stay first, because answer_settings_intent picks it out with front().
  static const std::vector<Value> keys = [] {
    std::vector<Value> out{"show-transcript-analysis-details?"_kw};
    const Value spec = intents_framework::registry::registry().get("update-session-settings"_kw).get("spec"_kw);
    for (const Value& part : {spec.get("required"_kw), spec.get("optional"_kw)})
      for (const MapEntry& e : part.entries())
        if (e.key != "session-id"_kw && e.key != "request-id"_kw) out.push_back(e.key);
    return out;
  }();
  return keys;
}

}  // namespace

Value SessionServer::answer_settings_intent(const Account& account, const std::string& session_id, const Value& intent,
                                            const Value& payload) {
  if (intent != "update-session-settings"_kw) return Value();
  if (!may_control(session(session_id).wire, account.user_id))
    return Value::map({{"success"_kw, false},
                       {"error"_kw, Value::map({{"code"_kw, "forbidden"_kw},
                                                {"message"_kw,
                                                 "Only the host and members with control can change the session's "
                                                 "settings."}})}});
  change(
      session_id,
      [&](Value w) {
        // A nil or missing value leaves the setting as it was, while false is stored like any
        // other value. The first key is taken only as a boolean; the others are stored as they
        // came.
        for (const Value& key : setting_keys())
          if (const Value* v = payload.is_map() ? payload.find(key) : nullptr;
              v && !v->is_nil() && (v->is_bool() || key != setting_keys().front()))
            w = std::move(w).assoc(Value::keyword("session-settings/" + std::string(key.name())), *v);
        return w;
      },
      Value::map({{"event"_kw, "settings-changed"_kw}}));
  return Value::map({{"success"_kw, true}, {"session-snapshot"_kw, snapshot(session_id)}});
}

std::string SessionServer::offer_context_changes(const std::string& session_id, const Value& proposal,
                                                 const Account* actor) {
  const Value& wire = session(session_id).wire;
  std::vector<std::pair<Value, Value>> applied;
  std::vector<std::pair<Value, Value>> pending;
  for (const Value& kind : {"mood"_kw, "location"_kw, "scene"_kw}) {
    const Value id = proposal.get(kind);
    // A value the session already has is dropped, so naming the current mood again neither changes
    // it nor prompts for it.
    if (!id.is_string() || id.as_string().empty() || wire.get(context_attr(kind)) == id) continue;
    // With no setting kept, a scene waits for an answer, while a mood or location is applied at
    // once.
    const Value setting = wire.get(prompt_attr(kind));
    const bool prompt = setting.is_nil() ? kind == "scene"_kw : setting.truthy();
    (prompt ? pending : applied).emplace_back(kind, id);
  }
  if (applied.empty() && pending.empty()) return {};
  std::string batch_id;
  Value batch;
  if (!pending.empty()) {
    batch_id = "pending-" + std::to_string(++serial_);
    batch = Value::map({{"session-context-pending-changes/id"_kw, batch_id}});
    for (const auto& [kind, id] : pending) batch = std::move(batch).assoc(pending_attr(kind), id);
  }
  // Both groups go into one change. A new batch takes the place of one still waiting; when nothing
  // new is pending, this edit leaves the waiting batch alone.
  change_context(
      session_id,
      [&](Value w) {
        for (const auto& [kind, id] : applied) w = std::move(w).assoc(context_attr(kind), id);
        if (!batch.is_nil()) w = std::move(w).assoc("session/pending-context-changes"_kw, batch);
        return w;
      },
      Value::map({{"event"_kw, pending.empty() ? "context-changed"_kw : "context-changes-proposed"_kw}}), actor);
  // The id is also "" when changes were applied but none of them has to wait.
  return batch_id;
}

}  // namespace zorva::devbackend
