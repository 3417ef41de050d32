// What the development backend reads off and writes onto a connection: request heads, replies,
// and the bodies it understands (EDN, JSON, form fields). Loop thread only (it makes Values).
#pragma once

#include <QByteArray>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"

namespace zorva::devbackend::wire {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The request line and headers of an HTTP request head.
struct Head {
  std::string method;
  std::string target;         // as sent: path and query
  Headers headers;            // names in lower case, in order
  std::string path() const;   // the target up to "?"
  std::string query() const;  // after "?", raw; "" when none
  std::optional<std::string> header(std::string_view name) const;
  bool is_websocket_upgrade() const;
};

// The head when `bytes` holds a complete one ("\r\n\r\n" seen) that parses; nullopt otherwise.
std::optional<Head> parse_head(const QByteArray& bytes);
bool head_complete(const QByteArray& bytes);

// The head of an HTTP/1.1 response that closes the connection after a body of `content_length`
// bytes (nullopt: a head that declares no length).
QByteArray response_head(int status, std::string_view content_type, std::optional<std::size_t> content_length,
                         const Headers& extra = {});
// A whole HTTP/1.1 response that closes the connection after it.
QByteArray response(int status, std::string_view content_type, std::string_view body, const Headers& extra = {});
// The reason phrase of a status ("OK", "Not Found", ...).
std::string_view reason_phrase(int status);

// What read_body() made of a body: its value, or why it cannot be read.
struct Body {
  Value value;
  std::string error;  // empty when the body reads
  bool ok() const { return error.empty(); }
};
// The body as a Value by its content type: EDN, JSON (objects become maps with text keys) or
// form fields (a map of text to text). An empty body, or one of another type, is nil; a body that
// is not valid UTF-8 or does not parse as its type says gives the reader's reason.
Body read_body(std::string_view content_type, std::string_view body);
// JSON text to a Value; nil when it does not parse.
Value read_json(std::string_view text);
// A Value (maps with text or keyword keys, vectors, texts, numbers, booleans, nil) as JSON text.
std::string write_json(const Value& v);
// Form fields "a=1&b=2" (percent-decoded, "+" as a blank) as a map of text to text.
Value read_form(std::string_view text);

}  // namespace zorva::devbackend::wire
