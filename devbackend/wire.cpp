/*
 * Turns raw request bytes into a Head, request bodies into Values, and replies into bytes ready to
 * send. parse_head() supplies the lower-case header names that Head::header() relies on, and
 * read_body() picks a reader by content type. response() puts the body behind what response_head()
 * writes. The functions keep no state between calls.
 */
#include "devbackend/wire.h"

#include <QUrlQuery>

#include "app/api/json.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/text.h"

namespace zorva::devbackend::wire {

namespace {

std::string trim(std::string_view s) { return text::trim(s); }

}  // namespace

// Without a "?", find gives npos and substr returns the whole target.
std::string Head::path() const { return target.substr(0, target.find('?')); }

std::string Head::query() const {
  const std::size_t q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// Only the name asked for is lowered here, so the stored names must already be lower case. The
// first of repeated headers wins.
std::optional<std::string> Head::header(std::string_view name) const {
  const std::string n = text::ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (k == n) return v;
  return std::nullopt;
}

bool Head::is_websocket_upgrade() const {
  const std::optional<std::string> upgrade = header("upgrade");
  return upgrade && text::ascii_lower(trim(*upgrade)) == "websocket";
}

bool head_complete(const QByteArray& bytes) { return bytes.contains("\r\n\r\n"); }

// nullopt means either an unfinished head or a malformed request line; head_complete() tells the
// two apart. Bytes after the blank line are ignored.
std::optional<Head> parse_head(const QByteArray& bytes) {
  const qsizetype end = bytes.indexOf("\r\n\r\n");
  if (end < 0) return std::nullopt;
  const std::string head = bytes.left(end).toStdString();
  Head h;
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const std::size_t sp1 = request_line.find(' ');
  // npos + 1 would wrap to 0, so a missing first space is passed on as npos. For "GET /a?b=1
  // HTTP/1.1" the spaces are at 3 and 10, which makes the target the 6 characters from 4.
  const std::size_t sp2 = request_line.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
  h.method = request_line.substr(0, sp1);
  h.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  // The blank line was cut off above, so the last header has no line break after it and its search
  // ends the loop.
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const std::size_t colon = line.find(':');
    // A line without a colon is dropped and does not fail the head. Skipping is fine for the loop,
    // as line_end has already moved on.
    if (colon == std::string::npos) continue;
    // Splitting at the first colon keeps later ones in the value, as in "Host: localhost:8080".
    h.headers.emplace_back(text::ascii_lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return h;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

QByteArray response_head(int status, std::string_view content_type, std::optional<std::size_t> content_length,
                         const Headers& extra) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  if (!content_type.empty()) out += "Content-Type: " + std::string(content_type) + "\r\n";
  for (const auto& [name, value] : extra) out += name + ": " + value + "\r\n";
  // A length of 0 is still written; only nullopt leaves the header out, and then the closing
  // connection marks the end of the body.
  if (content_length) out += "Content-Length: " + std::to_string(*content_length) + "\r\n";
  out += "Connection: close\r\n\r\n";
  return QByteArray::fromStdString(out);
}

QByteArray response(int status, std::string_view content_type, std::string_view body, const Headers& extra) {
  QByteArray out = response_head(status, content_type, body.size(), extra);
  out.append(body.data(), static_cast<qsizetype>(body.size()));
  return out;
}

Value read_json(std::string_view text) { return api::json::read(text); }

std::string write_json(const Value& v) { return api::json::write(v); }

Value read_form(std::string_view text) {
  QString form = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // This has to come before percent-decoding, so that "a%2Bb+c" becomes "a+b c" and the encoded
  // plus survives.
  form.replace('+', ' ');
  const QUrlQuery q(form);
  MapBuilder b;
  for (const auto& [k, v] : q.queryItems(QUrl::FullyDecoded)) b.assoc(Value(k.toStdString()), Value(v.toStdString()));
  return std::move(b).build();
}

Body read_body(std::string_view content_type, std::string_view body) {
  // Parameters are cut off first, so "application/json; charset=utf-8" matches as
  // "application/json".
  const std::string type = text::ascii_lower(trim(content_type.substr(0, content_type.find(';'))));
  const bool known =
      type == "application/edn" || type == "application/json" || type == "application/x-www-form-urlencoded";
  // The empty Body has no error, so ok() is true for it. This test precedes the UTF-8 check, so
  // binary data of another type is not refused.
  if (!known || body.empty()) return {};
  if (!text::is_valid_utf8(body)) return {Value(), "The body is not valid UTF-8."};
  if (type == "application/edn") {
    try {
      return {edn::read(body), {}};
    } catch (const Error& e) {
      return {Value(), "The body is not EDN: " + e.message()};
    }
  }
  if (type == "application/json") {
    // parse() is used here and not read_json(), whose nil would lose the reason and the byte
    // offset.
    api::json::Parsed parsed = api::json::parse(body);
    if (!parsed.ok())
      return {Value(),
              "The body is not JSON: " + parsed.error + " (at byte " + std::to_string(parsed.error_offset) + ")"};
    return {std::move(parsed.value), {}};
  }
  // Only the form type is left, since known let three types through.
  return {read_form(body), {}};
}

}  // namespace zorva::devbackend::wire
