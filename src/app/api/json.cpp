/*
 * Turns JSON text into Values and Values into JSON text. parse tries a small hand-written reader
 * first and hands the text to Qt whenever that reader declines, so a refusal there is not yet an
 * error. read goes straight to Qt and reports failure only as nil, while parse also gives a
 * message and a position. Both reading routes must yield the same Value for the same text, which
 * is why the number rule and the key order appear in each. Nothing is kept between calls.
 */
#include "app/api/json.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/api/json_internal.h"
#include "core/edn.h"

namespace zorva::api::json {

namespace {

// Recurses through arrays and objects. Object keys become text, not keywords, so a map written
// with keyword keys comes back with text keys.
Value from_json(const QJsonValue& j) {
  switch (j.type()) {
    case QJsonValue::Bool:
      return Value(j.toBool());
    case QJsonValue::Double: {
      const double d = j.toDouble();
      // A whole number below 2^53 in size becomes an integer, so 3.0 and 3 both read as 3 while
      // 2.5 stays real. From 2^53 on, a double no longer tells neighbouring integers apart, so the
      // value is left as a double.
      if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) return Value(static_cast<std::int64_t>(d));
      return Value(d);
    }
    case QJsonValue::String:
      return Value(j.toString().toStdString());
    case QJsonValue::Array: {
      VectorBuilder b;
      for (const QJsonValue& x : j.toArray()) b.conj(from_json(x));
      return std::move(b).build();
    }
    case QJsonValue::Object: {
      MapBuilder b;
      const QJsonObject o = j.toObject();
      for (auto it = o.begin(); it != o.end(); ++it) b.assoc(Value(it.key().toStdString()), from_json(it.value()));
      return std::move(b).build();
    }
    default:
      return Value();
  }
}

QString key_text(const Value& k) {
  return QString::fromStdString(k.is_keyword() ? std::string(k.qualified_name()) : to_text(k));
}

QJsonValue to_json(const Value& v) {
  switch (v.kind()) {
    case Kind::boolean:
      return QJsonValue(v.as_bool());
    case Kind::int64:
      // The cast picks the 64-bit constructor; where std::int64_t is long, the call would
      // otherwise be ambiguous between Qt's numeric overloads.
      return QJsonValue(static_cast<qint64>(v.as_int()));
    case Kind::float64:
      return QJsonValue(v.as_double());
    case Kind::string:
      return QJsonValue(QString::fromStdString(std::string(v.as_string())));
    case Kind::keyword:
      return QJsonValue(key_text(v));
    case Kind::vector:
    case Kind::list: {
      QJsonArray a;
      for (const Value& x : v.items()) a.append(to_json(x));
      return a;
    }
    case Kind::map: {
      QJsonObject o;
      // Two keys that come out as the same text share one member, and the later entry's value
      // stays.
      for (const MapEntry& e : v.entries()) o.insert(key_text(e.key), to_json(e.val));
      return o;
    }
    // Nil and every kind without a case above are written as null.
    default:
      return QJsonValue(QJsonValue::Null);
  }
}

// Reads the objects the speech library writes without a detour through Qt's documents. It takes
// only what it reads exactly as Qt and from_json do and leaves everything else to them: plain
// text (printable ASCII, no escapes), numbers Qt and from_chars both round correctly, no arrays,
// no key twice, a bounded depth. Keys come out in Qt's order, sorted.
class PlainReader {
 public:
  // Keeps pointers into the text, which must outlive the reader. The Values it returns hold their
  // own strings.
  explicit PlainReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // An empty result means only that the text is left to Qt. The methods below do not rewind after
  // a refusal, so a reader that has refused is finished with.
  std::optional<Value> document() {
    space();
    if (at_ == end_ || *at_ != '{') return std::nullopt;
    std::optional<Value> v = object(0);
    space();
    if (!v || at_ != end_) return std::nullopt;
    return v;
  }

 private:
  // The outermost object has depth 0, so 17 nested objects are read and an eighteenth is declined.
  // This also bounds the recursion between value and object.
  static constexpr int kMaxDepth = 16;
  static constexpr std::size_t kMaxIntegerDigits = 15;  // below 2^53: exact as a double

  void space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }
  bool take(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  // The length is compared first so that the view never reaches past the end. What follows the
  // word is not looked at: in "truex" the x is refused by object, which expects a comma or a
  // closing brace.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Returns a view of the input between the quotes. With escapes refused, those bytes are already
  // the finished string.
  std::optional<std::string_view> text() {
    if (!take('"')) return std::nullopt;
    const char* from = at_;
    while (at_ != end_ && *at_ != '"') {
      const auto c = static_cast<unsigned char>(*at_);
      if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
      ++at_;
    }
    if (at_ == end_) return std::nullopt;
    // The length is taken from the old position, before the increment steps over the closing
    // quote.
    return std::string_view(from, static_cast<std::size_t>(at_++ - from));
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  std::optional<Value> number() {
    const char* from = at_;
    take('-');
    const char* digits = at_;
    // A leading zero must stand alone: 0, -0 and 0.5 go on, 01 is refused.
    if (take('0')) {
      if (at_ != end_ && digit(*at_)) return std::nullopt;
    } else {
      if (at_ == end_ || !digit(*at_)) return std::nullopt;
      while (at_ != end_ && digit(*at_)) ++at_;
    }
    const std::size_t whole_digits = static_cast<std::size_t>(at_ - digits);
    bool integral = true;
    if (take('.')) {
      integral = false;
      if (at_ == end_ || !digit(*at_)) return std::nullopt;
      while (at_ != end_ && digit(*at_)) ++at_;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      integral = false;
      ++at_;
      if (!take('+')) take('-');
      if (at_ == end_ || !digit(*at_)) return std::nullopt;
      while (at_ != end_ && digit(*at_)) ++at_;
    }
    if (integral) {
      // The sign is not counted. 999999999999999 is read here, while any integer of 16 digits goes
      // to Qt.
      if (whole_digits > kMaxIntegerDigits) return std::nullopt;
      std::int64_t n = 0;
      if (std::from_chars(from, at_, n).ec != std::errc()) return std::nullopt;
      return Value(n);
    }
    double d = 0;
    const std::from_chars_result r = std::from_chars(from, at_, d);
    // A number too large for a double, such as 1e999, is declined here.
    if (r.ec != std::errc() || r.ptr != at_ || !std::isfinite(d)) return std::nullopt;
    // An underflow to zero or a subnormal is left to Qt rather than guessed.
    if (std::fabs(d) < DBL_MIN && std::any_of(from, at_, [](char c) { return c >= '1' && c <= '9'; }))
      return std::nullopt;
    // Must stay the same rule as in from_json: 2.5e1 gives the integer 25 by either route.
    if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) return Value(static_cast<std::int64_t>(d));
    return Value(d);
  }

  // Chooses by the first character, so the caller must have skipped the space before it. The depth
  // passed in is that of the enclosing object.
  std::optional<Value> value(int depth) {
    if (at_ == end_) return std::nullopt;
    switch (*at_) {
      case '{':
        return object(depth + 1);
      case '"': {
        const std::optional<std::string_view> t = text();
        if (!t) return std::nullopt;
        return Value(std::string(*t));
      }
      case 't':
        return literal("true") ? std::optional<Value>(Value(true)) : std::nullopt;
      case 'f':
        return literal("false") ? std::optional<Value>(Value(false)) : std::nullopt;
      case 'n':
        return literal("null") ? std::optional<Value>(Value()) : std::nullopt;
      default:
        // Whatever else begins here is tried as a number, which is also how an array is turned
        // away: '[' is neither a sign nor a digit.
        return number();
    }
  }

  std::optional<Value> object(int depth) {
    if (depth > kMaxDepth || !take('{')) return std::nullopt;
    std::vector<std::pair<std::string_view, Value>> members;
    space();
    if (!take('}')) {
      for (;;) {
        space();
        // A key is required after every comma, so {"a":1,} is declined.
        const std::optional<std::string_view> key = text();
        if (!key) return std::nullopt;
        space();
        if (!take(':')) return std::nullopt;
        space();
        std::optional<Value> v = value(depth);
        if (!v) return std::nullopt;
        members.emplace_back(*key, std::move(*v));
        space();
        if (take('}')) break;
        if (!take(',')) return std::nullopt;
      }
    }
    // For plain ASCII keys, byte order is the same as Qt's order. Sorting also brings equal keys
    // together, so comparing neighbours below finds every duplicate; the sort need not be stable,
    // as duplicates are refused.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    MapBuilder b(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0 && members[i].first == members[i - 1].first) return std::nullopt;
      b.assoc(Value(std::string(members[i].first)), std::move(members[i].second));
    }
    return std::move(b).build();
  }

  const char* at_;
  const char* end_;
};

}  // namespace

std::optional<Value> read_plain_object(std::string_view text) { return PlainReader(text).document(); }

// Gives nil for text that is too long, malformed, or a lone scalar: "3" is nil here, whereas parse
// returns 3.
Value read(std::string_view text) {
  if (text.size() > kMaxBytes) return Value();
  QJsonParseError error;
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
  if (error.error != QJsonParseError::NoError) return Value();
  if (doc.isObject()) return from_json(doc.object());
  if (doc.isArray()) return from_json(doc.array());
  return Value();
}

// On success the message is empty and the position 0. Text of exactly kMaxBytes is still accepted.
Parsed parse(std::string_view text) {
  if (text.size() > kMaxBytes) {
    return {Value(), "JSON text longer than " + std::to_string(kMaxBytes) + " bytes", kMaxBytes};
  }
  if (std::optional<Value> plain = read_plain_object(text)) return {std::move(*plain), {}, 0};
  return parse_with_qt(text);
}

// Does not test the length itself; parse has done so before calling it.
Parsed parse_with_qt(std::string_view text) {
  // Qt reads only an object or an array at the top level: a one-element array around the text
  // reads every kind, and a text that is more than one value fails as it should.
  QByteArray wrapped;
  wrapped.reserve(static_cast<qsizetype>(text.size()) + 2);
  wrapped.append('[');
  wrapped.append(text.data(), static_cast<qsizetype>(text.size()));
  wrapped.append(']');
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
  if (error.error != QJsonParseError::NoError) {
    // Qt's offset counts the added '[', hence the minus one. The upper bound is for errors found
    // at the added ']', which lies past the caller's text.
    const auto at = static_cast<std::size_t>(std::max(error.offset - 1, 0));
    return {Value(), error.errorString().toStdString(), std::min(at, text.size())};
  }
  const QJsonArray one = doc.array();
  // Empty text arrives here as a valid empty array, and "1,2" as an array of two.
  if (one.size() != 1) return {Value(), "expected one JSON value", 0};
  return {from_json(one.at(0)), {}, 0};
}

// Only a map, vector or list yields its own text, because a Qt document holds just an object or an
// array; a lone scalar gives "null".
std::string write(const Value& v) {
  const QJsonValue j = to_json(v);
  if (j.isObject()) return QJsonDocument(j.toObject()).toJson(QJsonDocument::Compact).toStdString();
  if (j.isArray()) return QJsonDocument(j.toArray()).toJson(QJsonDocument::Compact).toStdString();
  return "null";
}

}  // namespace zorva::api::json
