/*
 * Turns backend operations into HTTP requests and hands back the transport's replies. Calls made
 * for a signed-in user await authenticated_headers() first and build the request from its result;
 * the asset catalogue and its manifest skip that step. submit_intent puts a stage on either side
 * of its post: the registry decides beforehand whether there is a route, and with_user_words()
 * looks at the reply afterwards, relying on names_spec_internals() to judge the message. No state
 * is kept here between calls: the token belongs to the auth session.
 */
#include "app/api/client.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

#include "app/api/auth/session.h"
#include "app/api/contracts/request.h"
#include "app/api/intents_framework/registry.h"
#include "app/api/transport/http.h"
#include "app/api/url_encoding.h"
#include "app/data/action_result.h"
#include "app/data/config.h"
#include "core/edn.h"

namespace zorva::api::client {

namespace http = transport::http;

namespace {

// A nil body leaves :body out of the request altogether, whereas an empty map is not nil and is
// sent as {}.
Value request(std::string_view path, Value headers, Value body = Value()) {
  Value r = Value::map({{"url"_kw, config::backend_http_url(path)}, {"headers"_kw, std::move(headers)}});
  if (!body.is_nil()) r = std::move(r).assoc("body"_kw, std::move(body));
  return r;
}

// The path is taken by value so that the coroutine owns it while it waits for the headers; a view
// could dangle by the time request() reads it.
async::Task<Value> authenticated_post(std::string path, Value body) {
  Value headers = co_await authenticated_headers();
  co_return co_await http::post(request(path, std::move(headers), std::move(body)));
}

// Takes a complete URL, unlike authenticated_post, which takes a path, so admin_usage_url() can
// pass one that already carries its query.
async::Task<Value> authenticated_get(std::string url) {
  Value headers = co_await authenticated_headers();
  // Built apart from the co_await: g++ 12 miscompiles a braced list inside an awaited expression.
  Value request = Value::map({{"url"_kw, std::move(url)}, {"headers"_kw, std::move(headers)}});
  co_return co_await http::get(std::move(request));
}

// The name of a keyword, or the text form of anything else.
std::string name_text(const Value& v) { return v.is_keyword() ? std::string(v.name()) : to_text(v); }

}  // namespace

async::Task<Value> authenticated_headers() {
  // The refresh has to finish before the headers are read, or they could still carry the token it
  // replaces.
  co_await auth::session::refresh_id_token();
  co_return auth::session::authorization_headers();
}

async::Task<Value> submit_intent(Value intent, Value payload) {
  // Nil both for an unknown keyword and for a socket-only intent: :resync has an entry but no
  // :http transport, so it ends in the failure below.
  const Value endpoint = intents_framework::registry::http_endpoint(intent);
  if (endpoint.is_nil()) {
    co_return action_result::failure(
        "http-transport-unavailable"_kw, "Intent is not available over HTTP.",
        Value::map({{"request"_kw, contracts::request::build_intent_request(
                                       Value::map({{"intent-kw"_kw, intent}, {"payload"_kw, payload}}))}}));
  }
  // Every intent is posted, whatever its endpoint's :method says.
  Value reply = co_await authenticated_post(std::string(endpoint.get("uri"_kw).as_string()), std::move(payload));
  co_return with_user_words(std::move(reply));
}

namespace {

// Capitals do not count, so a backward scan stops at one. The parameter is unsigned because the
// <cctype> functions are undefined for negative values.
bool is_name_char(unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '-'; }

// The name that ends just before `end` (letters, digits and hyphens), as a view.
std::string_view name_before(std::string_view text, std::size_t end) {
  // Walks back from `end`: in "a map?" with `end` at the question mark it stops after the space
  // and gives "map". The result is empty when no name character comes directly before `end`.
  std::size_t begin = end;
  while (begin > 0 && is_name_char(static_cast<unsigned char>(text[begin - 1]))) --begin;
  // Part of a longer word ("Sure?"): no name.
  if (begin > 0 && std::isalpha(static_cast<unsigned char>(text[begin - 1]))) return {};
  return text.substr(begin, end - begin);
}

// Whether the word "fails" stands just before `begin`, past one space: "<key> fails <check>".
bool after_fails(std::string_view text, std::size_t begin) {
  constexpr std::string_view kFails = "fails ";
  // The length test comes first because `begin` is unsigned and the subtraction would wrap around.
  if (begin < kFails.size() || text.substr(begin - kFails.size(), kFails.size()) != kFails) return false;
  // "fails" must be a whole word: it either opens the text or follows something that is not a
  // letter.
  return begin == kFails.size() || !std::isalpha(static_cast<unsigned char>(text[begin - kFails.size() - 1]));
}

}  // namespace

// One pass from left to right that returns at the first hit. Whole words are jumped over, but a
// word holds just letters, digits and hyphens, so no colon or question mark is skipped.
bool names_spec_internals(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The ends of the text count as spaces, so a keyword that opens the text is still found.
    const auto before = i > 0 ? static_cast<unsigned char>(text[i - 1]) : ' ';
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : ' ';
    // A keyword (":member-display-name", "[:session-id]"), never the colon of "Note:" or "10:30".
    if (c == ':' && std::islower(next) && !std::isalnum(before) && before != '/') return true;
    // A predicate ("bounded-string?", "map?." where a check's name ends a sentence, "fails
    // string?" wherever it stands); a question's mark follows a word, then a space, a bracket or
    // nothing.
    if (c == '?') {
      const std::string_view name = name_before(text, i);
      if (name.empty() || !std::islower(static_cast<unsigned char>(name.front()))) continue;
      // A hyphen is enough by itself, as in "bounded-string?". A plain name needs punctuation
      // after the mark: "map?," is a hit, while "is it ready?" at the end of a text is not.
      if (name.find('-') != std::string_view::npos || next == '.' || next == ',' || next == ';') return true;
      // In "value fails string?" the mark is at 18 and the name has 6 characters, so the name
      // begins at 12 and "fails " fills 6 to 11.
      if (after_fails(text, i - name.size())) return true;
    }
    // The word "spec" itself, or a spec's name ("session-kick-request"): two words or more before
    // "-request", where one ("join-request") makes an ordinary word.
    if (std::isalpha(c) && !std::isalpha(before)) {
      std::size_t end = i;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
      const std::string_view word = text.substr(i, end - i);
      std::string lower(word);
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower == "spec" || lower == "specs") return true;
      // The hyphen of "-request" is counted too: "session-kick-request" has two and is a hit,
      // "join-request" has one and is not.
      if (word.ends_with("-request") && std::count(word.begin(), word.end(), '-') >= 2) return true;
      // The loop's own increment then lands on the first character after the word. `end` is at
      // least i + 1 here, so the subtraction cannot wrap.
      i = end - 1;
    }
  }
  return false;
}

Value with_user_words(Value reply) {
  const Value error = reply.get("error"_kw);
  const Value code = error.get("code"_kw);
  // A reply without an :error has a nil code and leaves here as it came.
  if (code != "invalid-request"_kw && code != "invalid-body"_kw) return reply;
  const Value message = error.get("message"_kw);
  // A :message that is missing or not text fails the first test, so it is replaced as well.
  if (message.is_string() && !names_spec_internals(message.as_string())) return reply;
  // `error` is const, so std::move cannot empty it and its old :message can still be read for
  // :detail before the second assoc overwrites it.
  Value words =
      std::move(error).assoc("detail"_kw, error.get("message"_kw)).assoc("message"_kw, kRefusedRequestMessage);
  return std::move(reply).assoc("error"_kw, std::move(words));
}

async::Task<Value> fetch_assets_by_ids(Value ids) {
  VectorBuilder texts;
  SetBuilder seen;
  for (const Value& id : ids.seq().items()) {
    if (id.is_nil()) continue;
    Value text = id.is_uuid() ? Value(id.as_uuid().to_string()) : Value(to_text(id));
    // Repeats are judged by text, not by the id's type: a UUID value and a string spelling it the
    // same way are sent once. Ids with the texts a, b, a become [a b].
    if (seen.conj_new(text)) texts.conj(std::move(text));
  }
  return authenticated_post("/v1/assets/by-ids", Value::map({{"asset-ids"_kw, std::move(texts).build()}}));
}

async::Task<Value> fetch_asset_catalog(Value options) {
  // Nil options must become {} here, because request() would drop a nil body.
  return http::post(request("/v1/assets/catalog", Value(), options.truthy() ? options : Value::map()));
}

async::Task<Value> fetch_user_asset_catalog() { return authenticated_post("/v1/user-assets/catalog", Value::map()); }

async::Task<Value> fetch_user_scenes() { return authenticated_post("/v1/user-assets/scenes", Value::map()); }

async::Task<Value> fetch_asset_catalog_manifest() { return http::get(request("/v1/assets/catalog/manifest", Value())); }

async::Task<Value> fetch_asr_policy() { return authenticated_get(config::backend_http_url("/v1/asr/policy")); }

// :period is written whatever its value; the other parts depend on theirs. {:period :month :unit
// :user} ends in "?period=month&unit=user", the keywords losing their colons through name_text().
std::string admin_usage_url(const Value& query) {
  using url_encoding::encode_uri_component;
  std::string url = config::backend_http_url("/v1/admin/usage") +
                    "?period=" + encode_uri_component(name_text(query.get("period"_kw)));
  const std::pair<const char*, Value> parts[] = {
      {"&date=", "date"_kw}, {"&from=", "from"_kw}, {"&to=", "to"_kw}, {"&amount=", "amount"_kw}};
  for (const auto& [prefix, key] : parts) {
    const Value v = query.get(key);
    // Just nil and false are left out, so an amount of 0 is still sent.
    if (v.truthy()) url += prefix + encode_uri_component(to_text(v));
  }
  const Value unit = query.get("unit"_kw);
  if (unit.truthy()) url += "&unit=" + encode_uri_component(name_text(unit));
  return url;
}

async::Task<Value> fetch_admin_usage(Value query) { return authenticated_get(admin_usage_url(query)); }

async::Task<Value> start_asr_load_test(Value copies, Value stagger) {
  return authenticated_post("/v1/admin/asr/load-test",
                            Value::map({{"copies"_kw, std::move(copies)}, {"stagger?"_kw, std::move(stagger)}}));
}

async::Task<Value> stop_asr_load_test() {
  Value headers = co_await authenticated_headers();
  co_return co_await http::delete_fn(request("/v1/admin/asr/load-test", std::move(headers)));
}

async::Task<Value> fetch_asr_load_test() {
  return authenticated_get(config::backend_http_url("/v1/admin/asr/load-test"));
}

}  // namespace zorva::api::client
