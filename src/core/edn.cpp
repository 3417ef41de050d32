/*
 * Reads EDN text into Values and prints Values as EDN. A read makes one Reader over the caller's
 * bytes, which checks size and UTF-8 first and then descends recursively, one Nesting level per
 * enclosing form. Elements of lists, vectors and small maps wait on one shared stack, and names
 * are cached under views of the input. Printing does not recurse: print_to walks nested
 * collections with a heap stack, and print_bounded ends that walk early through a thread-local
 * limit.
 */
#include "core/edn.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "core/value_internal.h"

namespace zorva::edn {

namespace {

// --- base64, for the bytes tag ----------------------------------------------

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes make a 24-bit number that is cut into four 6-bit indexes. A tail of one byte gives
// two characters and two pads, a tail of two bytes three characters and one pad. The single byte
// 0x4D makes n = 0x4D0000: n >> 18 is 19 (T), (n >> 12) & 63 is 16 (Q), so the text is TQ==.
void append_base64(std::string& out, std::span<const std::uint8_t> d) {
  std::size_t i = 0;
  for (; i + 3 <= d.size(); i += 3) {
    const std::uint32_t n = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    out += kB64[n >> 18];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
    out += kB64[n & 63];
  }
  if (i + 1 == d.size()) {
    const std::uint32_t n = d[i] << 16;
    out += kB64[n >> 18];
    out += kB64[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == d.size()) {
    const std::uint32_t n = (d[i] << 16) | (d[i + 1] << 8);
    out += kB64[n >> 18];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
    out += '=';
  }
}

// The length must be a multiple of four and white space is refused; empty text gives an empty
// vector. A pad counts as zero bits and only shortens the output: TQ== gives the values 19, 16, 0,
// 0 with pad 2, so n is 0x4D0000 and just its top byte is kept.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        // After a pad only another pad may follow, so TQ=A fails here.
        if (pad) return std::nullopt;
        v[k] = val(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n & 0xFF));
  }
  return out;
}

constexpr std::string_view kBytesTag = "zorva/bytes";

// --- reader -----------------------------------------------------------------

// Character classes, looked up in one table: the reader asks about every byte.
enum : std::uint8_t { kWhite = 1, kTerminator = 2, kStringStop = 4 };

// Built at compile time. White space gets 1 | 2 = 3, since it also ends a token, and the comma
// counts as white space. The quote and the backslash get 2 | 4 = 6. The character # has no class,
// so a#b stays one token.
constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : std::string_view(" ,\n\t\r\f\v")) t[c] |= kWhite | kTerminator;
  for (unsigned char c : std::string_view("\";()[]{}\\")) t[c] |= kTerminator;
  t[static_cast<unsigned char>('"')] |= kStringStop;
  t[static_cast<unsigned char>('\\')] |= kStringStop;
  return t;
}();

bool has_class(char c, std::uint8_t cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }

bool is_white(char c) { return has_class(c, kWhite); }

// Characters that end a token.
bool is_terminator(char c) { return has_class(c, kTerminator); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Tells which bytes may occur somewhere in a symbol. Rules that depend on the place, such as no
// leading digit or a single slash, are left to valid_symbol_text.
bool is_symbol_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c)) return true;
  if (static_cast<unsigned char>(c) >= 0x80) return true;  // UTF-8, checked up front
  switch (c) {
    case '.':
    case '*':
    case '+':
    case '!':
    case '-':
    case '_':
    case '?':
    case '$':
    case '%':
    case '&':
    case '=':
    case '<':
    case '>':
    case '/':
    case ':':
    case '#':
    case '\'':
      return true;
    default:
      return false;
  }
}

struct TokenHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One pass over text it does not own: the text and the options are held by pointer and reference,
// so both must outlive the reader. p_ only moves forward. Nested collections share stack_, and
// each takes back what it pushed above its own base. An exception skips that clean-up, so a reader
// that has thrown is not to be used again.
class Reader {
 public:
  // Both checks cover the whole text before anything is parsed, and the later steps that decode
  // characters rely on them. Text of exactly max_bytes passes; a longer one is reported at its
  // first byte over the limit.
  Reader(std::string_view text, const ReadOptions& opts)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), opts_(opts) {
    if (text.size() > opts.max_bytes) fail_at("Input exceeds the size limit", begin_ + opts.max_bytes);
    if (!text::is_valid_utf8(text)) fail_at("Invalid UTF-8", first_invalid_utf8(text));
  }

  // Skips white space, comments and discarded forms. True when a form follows.
  bool more() {
    skip();
    return p_ < end_;
  }

  // Chooses the reader by the first byte and leaves p_ just behind the form. A sign starts a
  // number only when a digit follows it: -5 is a number, while - and -a are symbols.
  Value read_form() {
    skip();
    if (p_ >= end_) fail_eof();
    const char c = *p_;
    switch (c) {
      case '(': {
        const char* start = p_++;
        return Value::list(read_seq(')', start));
      }
      case '[': {
        const char* start = p_++;
        return Value::vector(read_seq(']', start));
      }
      case '{':
        return read_map();
      case ')':
      case ']':
      case '}':
        // A closing delimiter that belongs to an open collection is consumed by read_until, so one
        // that arrives here has no opener or the wrong one, as in (1 ].
        fail_at("Unmatched delimiter: ", std::string_view(p_, 1), p_);
      case '"':
        return read_string();
      case '\\':
        return read_char();
      case '#':
        return read_dispatch();
      case ':':
        return read_keyword();
      default:
        break;
    }
    if (is_digit(c) || ((c == '+' || c == '-') && p_ + 1 < end_ && is_digit(p_[1]))) return read_number();
    return read_symbol();
  }

 private:
  // The failure paths are out of line, so that the frames of the recursive readers stay small
  // (the sanitizers give every temporary of a frame its own slot).
  [[noreturn]] [[gnu::noinline]] [[gnu::cold]] void fail_at(std::string_view reason, std::string_view detail,
                                                            const char* at) const {
    fail_at(std::string(reason) + std::string(detail), at);
  }
  [[noreturn]] [[gnu::noinline]] [[gnu::cold]] void fail_printing(std::string_view reason, const Value& v,
                                                                  const char* at) const {
    fail_at(std::string(reason) + print(v), at);
  }
  // The position is worked out only on failure, by counting from the start of the text, so a
  // successful read pays nothing for it. The column goes up by one per byte, not per character: a
  // two-byte character moves it by two.
  [[noreturn]] [[gnu::noinline]] [[gnu::cold]] void fail_at(std::string_view reason, const char* at) const {
    TextPosition pos;
    if (at > end_) at = end_;
    pos.offset = static_cast<std::size_t>(at - begin_);
    for (const char* q = begin_; q < at; ++q) {
      if (*q == '\n') {
        ++pos.line;
        pos.column = 1;
      } else {
        ++pos.column;
      }
    }
    throw ParseError(reason, pos);
  }
  [[noreturn]] void fail_eof() const { fail_at("Unexpected end of input", end_); }

  // The whole character that starts at `p` (the input is valid UTF-8), so that a message naming
  // it never holds part of one.
  std::string_view character_at(const char* p) const {
    std::size_t i = static_cast<std::size_t>(p - begin_);
    text::decode_utf8(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)), i);
    return std::string_view(p, static_cast<std::size_t>(begin_ + i - p));
  }

  static const char* first_invalid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
      std::size_t j = i;
      text::decode_utf8(s, j);
      if (j == i + 1 && static_cast<unsigned char>(s[i]) >= 0x80) break;
      // decode_utf8 consumes one byte for malformed input; a lone byte >= 0x80 is one.
      i = j;
    }
    return s.data() + i;
  }

  // A discard reads one whole form, and read_form itself begins with skip, so discards stack up.
  // In #_ #_ a b the outer discard calls read_form, whose skip drops a through the inner discard;
  // b is then read and dropped by the outer one.
  void skip() {
    for (;;) {
      while (p_ < end_ && is_white(*p_)) ++p_;
      if (p_ >= end_) return;
      if (*p_ == ';') {
        while (p_ < end_ && *p_ != '\n') ++p_;
        continue;
      }
      if (*p_ == '#' && p_ + 1 < end_ && p_[1] == '_') {
        const Nesting level(*this, p_);
        p_ += 2;
        read_form();  // discarded
        continue;
      }
      return;
    }
  }

  // One level of the reader's recursion, for every form that reads forms inside it (collections,
  // tags, discards), so that no run of them can nest deeper than max_depth on the native stack.
  class Nesting {
   public:
    // The test comes before the increment because a destructor does not run for an object whose
    // constructor threw: depth_ must still be unchanged then. With max_depth 2, two levels open
    // and the third fails.
    Nesting(Reader& r, const char* at) : r_(r) {
      if (r_.depth_ >= r_.opts_.max_depth) r_.fail_at("Nesting exceeds the depth limit", at);
      ++r_.depth_;
    }
    ~Nesting() { --r_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    Reader& r_;
  };

  // Reads forms up to the closing delimiter, handing each to `each` with its
  // position; the opening delimiter at `start` is already consumed.
  template <class Each>
  void read_until(char close, const char* start, Each&& each) {
    const Nesting level(*this, start);
    for (;;) {
      skip();
      if (p_ >= end_) fail_eof();
      if (*p_ == close) {
        ++p_;
        break;
      }
      // Taken after skip(), so an error about this form points at its first byte and not at the
      // space or comment before it.
      const char* at = p_;
      each(read_form(), at);
    }
  }

  void drop_from(std::size_t base) { stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(base), stack_.end()); }

  // Moves what the stack holds above `base` out of it.
  std::vector<Value> take_from(std::size_t base) {
    std::vector<Value> items(std::make_move_iterator(stack_.begin() + static_cast<std::ptrdiff_t>(base)),
                             std::make_move_iterator(stack_.end()));
    // The moved-from Values still occupy the stack. Erasing them brings it back to the size the
    // enclosing collection expects.
    drop_from(base);
    return items;
  }

  // The elements wait on the reader's stack, so that the collection is allocated once at its size.
  [[gnu::noinline]] std::vector<Value> read_seq(char close, const char* start) {
    // What lies below base belongs to the enclosing collections. In [1 [2 3] 4] the inner vector
    // starts with base 1, takes 2 and 3 off again, and the outer reader then pushes the finished
    // vector as its second element.
    const std::size_t base = stack_.size();
    read_until(close, start, [&](Value x, const char*) { stack_.push_back(std::move(x)); });
    return take_from(base);
  }

  // A small map's keys and values wait on the stack, checked for repeats by a scan as the map's
  // own lookup scans them, and go into a map allocated at its size; a map that outgrows the scan
  // goes on in a builder, which indexes its keys.
  [[gnu::noinline]] Value read_map() {
    // Forms arrive one at a time, and key_at tells them apart: null means that a key is awaited,
    // otherwise the key is held in `key` and this form is its value. A pair reaches the stack only
    // when both halves are read, so the stack above base holds whole pairs whenever a new form
    // starts.
    const char* start = p_++;
    const std::size_t base = stack_.size();
    std::optional<MapBuilder> large;
    Value key;
    const char* key_at = nullptr;
    read_until('}', start, [&](Value x, const char* at) {
      if (!key_at) {
        key = std::move(x);
        key_at = at;
        return;
      }
      if (large) {
        // The key is handed over without a move, since the message about a duplicate still has to
        // print it.
        if (!large->assoc_new(key, std::move(x))) fail_printing("Duplicate key: ", key, key_at);
      } else {
        // Keys sit at even distances from base and values at odd ones, hence the step of two.
        // Keywords are compared by identity, other keys by value.
        for (std::size_t i = base; i < stack_.size(); i += 2)
          if (key.kind() == Kind::keyword ? stack_[i].identical(key) : stack_[i] == key)
            fail_printing("Duplicate key: ", key, key_at);
        // A map of exactly kLinearMax pairs stays on the stack; the next new key moves them all
        // into the builder. The waiting keys are known to differ and the new one has just been
        // checked against them, so plain assoc is enough here.
        if (stack_.size() - base == 2 * detail::HashIndex::kLinearMax) {
          large.emplace(4 * detail::HashIndex::kLinearMax);
          for (std::size_t i = base; i < stack_.size(); i += 2)
            large->assoc(std::move(stack_[i]), std::move(stack_[i + 1]));
          drop_from(base);
          large->assoc(std::move(key), std::move(x));
        } else {
          stack_.push_back(std::move(key));
          stack_.push_back(std::move(x));
        }
      }
      key_at = nullptr;
    });
    // The closing brace is already consumed, so p_ - 1 points at it. A key is still waiting for
    // its value, as :b is in {:a 1 :b}.
    if (key_at) fail_at("Map literal must contain an even number of forms", p_ - 1);
    if (large) return std::move(*large).build();
    if (stack_.size() == base) return Value::map();
    // The scan has ruled out duplicates, so the entries are placed directly, in the order they
    // were read and without another lookup.
    auto* o = new detail::MapObj();
    Value m = ValueAccess::adopt(o, Kind::map);
    o->entries.reserve((stack_.size() - base) / 2);
    for (std::size_t i = base; i < stack_.size(); i += 2)
      o->entries.push_back(MapEntry{std::move(stack_[i]), std::move(stack_[i + 1])});
    drop_from(base);
    return m;
  }

  // `start` is the # of the opening, already passed together with the brace. The element is not
  // moved into the builder, because the duplicate message prints it.
  [[gnu::noinline]] Value read_set(const char* start) {
    SetBuilder b;
    read_until('}', start, [&](Value x, const char* at) {
      if (!b.conj_new(x)) fail_printing("Duplicate set element: ", x, at);
    });
    return std::move(b).build();
  }

  // The result views the input and copies nothing. It is empty when p_ stands on a terminator or
  // at the end, which the callers have to expect.
  std::string_view token() {
    const char* start = p_;
    while (p_ < end_ && !is_terminator(*p_)) ++p_;
    return std::string_view(start, static_cast<std::size_t>(p_ - start));
  }

  // The whole token is taken first and must be used up, so 12abc is an error and not 12 followed
  // by a symbol. A suffix M yields a double and N an int64; neither adds precision. For -1.5e3M
  // the body is 1.5e3M, int_end is 1, num_end is 5, and the result is -1500.0.
  [[gnu::noinline]] Value read_number() {
    const char* start = p_;
    std::string_view t = token();
    std::string_view body = t;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      negative = body[0] == '-';
      body.remove_prefix(1);
    }
    // Integer part: 0 or a digit run without a leading zero.
    std::size_t i = 0;
    while (i < body.size() && is_digit(body[i])) ++i;
    if (i == 0 || (body[0] == '0' && i > 1)) fail_at("Invalid number: " + std::string(t), start);
    std::size_t int_end = i;
    bool is_float = false;
    if (i < body.size() && body[i] == '.') {
      is_float = true;
      ++i;
      while (i < body.size() && is_digit(body[i])) ++i;
    }
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      is_float = true;
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      const std::size_t exp_start = i;
      while (i < body.size() && is_digit(body[i])) ++i;
      // An exponent needs at least one digit: 1e and 1e+ fail.
      if (i == exp_start) fail_at("Invalid number: " + std::string(t), start);
    }
    // Marks the end of the numeric text before the suffix, which from_chars would not consume.
    std::size_t num_end = i;
    if (i < body.size() && body[i] == 'M') {
      is_float = true;
      ++i;
    } else if (!is_float && i < body.size() && body[i] == 'N') {
      ++i;
    }
    if (i != body.size()) fail_at("Invalid number: " + std::string(t), start);
    const char* num_begin = body.data();
    if (is_float) {
      // The sign was stripped because from_chars refuses a leading plus. It is applied to the
      // finished double, so that -0.0 keeps its negative zero.
      double d = 0;
      auto r = std::from_chars(num_begin, num_begin + num_end, d);
      if (r.ec == std::errc::result_out_of_range) {
        // Overflow gives an infinity, underflow zero, as a double literal would.
        d = std::strtod(std::string(num_begin, num_end).c_str(), nullptr);
      } else if (r.ec != std::errc() || r.ptr != num_begin + num_end) {
        fail_at("Invalid number: " + std::string(t), start);
      }
      return Value(negative ? -d : d);
    }
    // Accumulate negatively so that the minimum int64 parses.
    std::int64_t v = 0;
    for (std::size_t k = 0; k < int_end; ++k) {
      const int digit = body[k] - '0';
      // Tested before the multiplication, since signed overflow is undefined. With v =
      // -922337203685477580, a digit 8 gives the bound -922337203685477580, so it passes and v
      // becomes INT64_MIN. A digit 9 gives the bound -922337203685477579, so it fails.
      if (v < (INT64_MIN + digit) / 10) fail_at("Integer out of range: " + std::string(t), start);
      v = v * 10 - digit;
    }
    if (!negative) {
      // The minimum has no positive counterpart: 9223372036854775808 is refused, while the same
      // digits behind a minus are read.
      if (v == INT64_MIN) fail_at("Integer out of range: " + std::string(t), start);
      v = -v;
    }
    return Value(v);
  }

  // Shared by symbols, keywords and tags. One slash may split the text, with something on both
  // sides: a/b passes, while /a, a/, a/b/c and a/1 fail. The slash alone is a symbol. A sign or
  // point before a digit is refused because it looks like a number, as .5 does; a double colon is
  // refused anywhere.
  static bool valid_symbol_text(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
      if (!is_symbol_char(c)) return false;
    if (is_digit(s[0]) || s[0] == ':' || s[0] == '#' || s[0] == '\'') return false;
    if ((s[0] == '+' || s[0] == '-' || s[0] == '.') && s.size() > 1 && is_digit(s[1])) return false;
    if (s == "/") return true;
    const std::size_t slash = s.find('/');
    if (slash != std::string_view::npos) {
      if (slash == 0 || slash + 1 == s.size()) return false;
      if (s.find('/', slash + 1) != std::string_view::npos) return false;
      std::string_view name = s.substr(slash + 1);
      if (is_digit(name[0]) || name[0] == ':' || name[0] == '#') return false;
    }
    if (s.find("::") != std::string_view::npos) return false;
    return true;
  }

  [[gnu::noinline]] Value read_symbol() {
    const char* start = p_;
    std::string_view t = token();
    if (t.empty()) fail_at(std::string("Unexpected character: ") + *p_, p_);
    // These three words are taken before the symbol cache and become plain values. Behind a colon
    // they are ordinary names, since read_keyword does not look for them: :nil is a keyword.
    if (t == "nil") return Value();
    if (t == "true") return Value(true);
    if (t == "false") return Value(false);
    if (const Value* seen = cached(symbols_, t)) return *seen;
    if (!valid_symbol_text(t)) fail_at("Invalid symbol: " + std::string(t), start);
    return intern(symbols_, t, Value::symbol(t));
  }

  [[gnu::noinline]] Value read_keyword() {
    const char* start = p_++;
    std::string_view t = token();
    if (const Value* seen = cached(keywords_, t)) return *seen;
    // The colon is already consumed, so t is the bare name. A lone slash is a valid symbol but not
    // a valid keyword, and so needs its own test.
    if (t.empty() || t == "/" || t[0] == ':' || !valid_symbol_text(t))
      fail_at("Invalid keyword: :" + std::string(t), start);
    return intern(keywords_, t, Value::keyword(t));
  }

  // Interning goes through a per-read cache: documents repeat their keys. Only valid text enters
  // it, so a token found there needs no second check.
  using InternCache = std::unordered_map<std::string_view, Value, TokenHash, std::equal_to<>>;
  // The pointer leads into the cache, and the callers copy the Value from it at once.
  static const Value* cached(const InternCache& cache, std::string_view t) {
    auto it = cache.find(t);
    return it != cache.end() ? &it->second : nullptr;
  }
  // The key is a view of the input text, so `t` must come from there and not from a temporary
  // string.
  static Value intern(InternCache& cache, std::string_view t, Value v) {
    cache.emplace(t, v);
    return v;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits at q; -1 when malformed or truncated.
  long hex4(const char* q) const {
    // The length is checked before any digit is looked at, so an escape cut off by the end of the
    // input is malformed and not read past.
    if (end_ - q < 4) return -1;
    long v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex(q[k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // A string without escapes goes from the input to the Value in one step. The first backslash
  // switches to the slow path, which starts with the text passed so far and appends byte by byte.
  // Raw line breaks inside the quotes are kept.
  [[gnu::noinline]] Value read_string() {
    const char* start = p_++;
    const char* run = p_;
    // Fast path: no escapes.
    while (p_ < end_ && !has_class(*p_, kStringStop)) ++p_;
    if (p_ >= end_) fail_at("Unterminated string", end_);
    if (*p_ == '"') {
      std::string_view s(run, static_cast<std::size_t>(p_ - run));
      ++p_;
      return Value(s);
    }
    std::string out(run, static_cast<std::size_t>(p_ - run));
    for (;;) {
      if (p_ >= end_) fail_at("Unterminated string", end_);
      const char c = *p_;
      if (c == '"') {
        ++p_;
        break;
      }
      if (c != '\\') {
        out += c;
        ++p_;
        continue;
      }
      // Remembers the backslash, so that an error about the escape points at its start even after
      // p_ has moved on.
      const char* esc = p_++;
      if (p_ >= end_) fail_at("Unterminated string", end_);
      switch (*p_++) {
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'n':
          out += '\n';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case '\\':
          out += '\\';
          break;
        case '"':
          out += '"';
          break;
        case 'u': {
          long cp = hex4(p_);
          if (cp < 0) fail_at("Invalid unicode escape", esc);
          p_ += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate needs a low one in the very next escape. When none follows, lo is
            // -1, which the range test refuses too. D83D followed by DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600.
            long lo = end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' ? hex4(p_ + 2) : -1;
            if (lo < 0xDC00 || lo > 0xDFFF) fail_at("Invalid unicode escape", esc);
            p_ += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // A low surrogate without a high one before it is not a character and has no UTF-8
            // form.
            fail_at("Invalid unicode escape", esc);
          }
          text::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          fail_at("Unsupported escape character", esc);
      }
    }
    (void)start;
    return Value(out);
  }

  // Characters read as one-character strings.
  [[gnu::noinline]] Value read_char() {
    const char* start = p_++;
    if (p_ >= end_) fail_eof();
    // The first character is taken even when it is a delimiter (\( \space).
    std::size_t i = static_cast<std::size_t>(p_ - begin_);
    std::string_view all(begin_, static_cast<std::size_t>(end_ - begin_));
    const char32_t first = text::decode_utf8(all, i);
    p_ = begin_ + i;
    const char* rest_start = p_;
    while (p_ < end_ && !is_terminator(*p_)) ++p_;
    std::string_view name(start + 1, static_cast<std::size_t>(p_ - start - 1));
    std::string out;
    if (p_ == rest_start) {
      text::append_utf8(out, first);
    } else if (name == "newline") {
      out = "\n";
    } else if (name == "space") {
      out = " ";
    } else if (name == "tab") {
      out = "\t";
    } else if (name == "return") {
      out = "\r";
    } else if (name == "formfeed") {
      out = "\f";
    } else if (name == "backspace") {
      out = "\b";
    } else if (name.size() == 5 && name[0] == 'u' && hex4(name.data() + 1) >= 0) {
      const long cp = hex4(name.data() + 1);
      // Unlike in a string, no second escape can complete a surrogate pair here, so either half is
      // refused.
      if (cp >= 0xD800 && cp <= 0xDFFF) fail_at("Invalid character: \\" + std::string(name), start);
      text::append_utf8(out, static_cast<char32_t>(cp));
    } else {
      fail_at("Invalid character: \\" + std::string(name), start);
    }
    return Value(out);
  }

  // One level of nesting per tag: the tagged form is read inside it, and built out of line.
  [[gnu::noinline]] Value read_dispatch() {
    // Handles sets, symbolic values and tags. A discard does not get here, because skip() removes
    // it before read_form looks at the first byte.
    const char* start = p_++;
    if (p_ >= end_) fail_eof();
    const char c = *p_;
    if (c == '{') {
      ++p_;
      return read_set(start);
    }
    if (c == '#') return read_symbolic_value(start);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) fail_at("Invalid dispatch: #", character_at(p_), start);
    const std::string_view tag = token();
    if (!valid_symbol_text(tag)) fail_at("Invalid tag: #", tag, start);
    const Nesting level(*this, start);
    // read_form would skip as well, but form_at has to point at the form itself, behind any space,
    // comments and discards.
    skip();
    if (p_ >= end_) fail_eof();
    const char* form_at = p_;
    return tagged(tag, read_form(), start, form_at);
  }

  [[gnu::noinline]] Value read_symbolic_value(const char* start) {
    ++p_;
    std::string_view t = token();
    if (t == "Inf") return Value(HUGE_VAL);
    if (t == "-Inf") return Value(-HUGE_VAL);
    if (t == "NaN") return Value(std::nan(""));
    fail_at("Invalid symbolic value: ##", t, start);
  }

  // The built-in tags are tested first, so an entry for one of them in opts_.tags is not
  // consulted. Errors in the content are reported at form_at, an unknown tag at its #.
  [[gnu::noinline]] Value tagged(std::string_view tag, const Value& form, const char* start, const char* form_at) {
    if (tag == "inst") {
      if (!form.is_string()) fail_at("#inst needs a string", form_at);
      auto t = parse_iso8601(form.as_string());
      if (!t) fail_at("Invalid #inst: ", form.as_string(), form_at);
      return Value(*t);
    }
    if (tag == "uuid") {
      if (!form.is_string()) fail_at("#uuid needs a string", form_at);
      auto u = Uuid::parse(form.as_string());
      if (!u) fail_at("Invalid #uuid: ", form.as_string(), form_at);
      return Value(*u);
    }
    if (tag == kBytesTag) {
      auto d = form.is_string() ? decode_base64(form.as_string()) : std::nullopt;
      if (!d) fail_at("Invalid #", tag, form_at);
      return Value::bytes(*d);
    }
    auto it = opts_.tags.find(tag);
    if (it == opts_.tags.end()) fail_at("No reader function for tag ", tag, start);
    try {
      return it->second(form);
    } catch (const ParseError&) {
      // A ParseError already has a message and position of its own, so it passes unchanged. Other
      // standard exceptions become a ParseError that names the tag and points at the form.
      throw;
    } catch (const std::exception& e) {
      fail_at("Invalid #" + std::string(tag) + ": ", e.what(), form_at);
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const ReadOptions& opts_;
  // Levels open at the moment, changed only by Nesting.
  std::size_t depth_ = 0;
  InternCache keywords_;
  InternCache symbols_;
  // Elements of the collections being read, innermost last.
  std::vector<Value> stack_;

 public:
  const char* position() const { return p_; }
  [[noreturn]] void fail_trailing() const { fail_at("Unexpected content after the value", p_); }
};

// --- printer ----------------------------------------------------------------

void print_seq(std::string& out, std::span<const Value> items, const char* open, char close, ElementPrinter element) {
  out += open;
  bool first = true;
  for (const Value& x : items) {
    if (!first) out += ' ';
    first = false;
    element(out, x);
  }
  out += close;
}

}  // namespace

// Prints one level and leaves each element to `element`, which decides how nested values look. The
// separators match those of print_to: a space, and a comma and space between map entries.
void print_collection(std::string& out, const Value& v, ElementPrinter element) {
  switch (v.kind()) {
    case Kind::vector:
      print_seq(out, v.items(), "[", ']', element);
      return;
    case Kind::list:
      print_seq(out, v.items(), "(", ')', element);
      return;
    case Kind::set:
      print_seq(out, v.items(), "#{", '}', element);
      return;
    case Kind::map: {
      out += '{';
      bool first = true;
      for (const MapEntry& e : v.entries()) {
        if (!first) out += ", ";
        first = false;
        element(out, e.key);
        out += ' ';
        element(out, e.val);
      }
      out += '}';
      return;
    }
    default:
      throw Error("print_collection: not a collection: " + std::string(type_name(v)));
  }
}

// to_chars without a precision writes the shortest text that reads back as the same double. That
// text may lack a point, so .0 is put in before any exponent: 3 prints as 3.0 and 1e+100 as
// 1.0e+100. Without it, 3 would be read back as an integer.
void print_double(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "##NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "##Inf" : "##-Inf";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = s.find('e');
  const std::string_view mantissa = s.substr(0, e);
  out += mantissa;
  if (mantissa.find('.') == std::string_view::npos) out += ".0";
  if (e != std::string_view::npos) out += s.substr(e);
}

// `run` marks the first byte not yet written; plain stretches are appended in one piece when an
// escape or the end is reached. Bytes from 0x80 up pass unchanged, so UTF-8 text stays as it is.
void print_string_literal(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"':
        esc = "\\\"";
        break;
      case '\\':
        esc = "\\\\";
        break;
      case '\n':
        esc = "\\n";
        break;
      case '\t':
        esc = "\\t";
        break;
      case '\r':
        esc = "\\r";
        break;
      case '\b':
        esc = "\\b";
        break;
      case '\f':
        esc = "\\f";
        break;
      default:
        if (c >= 0x20) continue;
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    if (esc) {
      out += esc;
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

namespace {

// Where the bounded printer stops: printing raises PrintStopped once the text it writes reaches
// this size. Thread-local, since objects print their fields through print_to.
thread_local std::size_t print_stop = SIZE_MAX;
// Not derived from std::exception, so a handler for standard exceptions in an object's own
// printing does not catch it.
struct PrintStopped {};

// A value that holds no other value in the printer's own walk (objects print themselves).
void print_leaf(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::nil:
      out += "nil";
      return;
    case Kind::boolean:
      out += v.as_bool() ? "true" : "false";
      return;
    case Kind::int64: {
      // The longest int64, -9223372036854775808, has 20 characters, so the buffer suffices and the
      // error code needs no check.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      return;
    }
    case Kind::float64:
      print_double(out, v.as_double());
      return;
    case Kind::string:
      print_string_literal(out, v.as_string());
      return;
    case Kind::keyword:
      out += ':';
      out += v.qualified_name();
      return;
    case Kind::symbol:
      out += v.qualified_name();
      return;
    case Kind::uuid:
      out += "#uuid \"";
      out += v.as_uuid().to_string();
      out += '"';
      return;
    case Kind::instant:
      out += "#inst \"";
      out += format_iso8601(v.as_instant());
      out += '"';
      return;
    case Kind::bytes:
      out += '#';
      out += kBytesTag;
      out += " \"";
      append_base64(out, v.as_bytes());
      out += '"';
      return;
    case Kind::object:
      v.as_object()->print(out);
      return;
    case Kind::vector:
    case Kind::list:
    case Kind::set:
    case Kind::map:
      break;
  }
}

bool is_collection(const Value& v) {
  switch (v.kind()) {
    case Kind::vector:
    case Kind::list:
    case Kind::set:
    case Kind::map:
      return true;
    default:
      return false;
  }
}

// A collection being printed: its elements (a map's keys and values alternate) and the next one.
struct OpenCollection {
  // The spans view storage that belongs to the printed Value, which has to stay alive and
  // unchanged during the walk. Only one of the two is used, as is_map says.
  std::span<const Value> items;
  std::span<const MapEntry> entries;
  std::size_t next = 0;
  char close;
  bool is_map;

  std::size_t size() const { return is_map ? 2 * entries.size() : items.size(); }
  // For a map, an even index is a key and an odd one its value: with 3 entries size() is 6, and
  // at(3) is the value of entries[1].
  const Value& at(std::size_t i) const { return is_map ? (i % 2 ? entries[i / 2].val : entries[i / 2].key) : items[i]; }
};

// Writes the opening delimiter at once and keeps the closing one for the end of the walk. The
// caller has checked is_collection, so the default case is a map.
OpenCollection open_collection(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::vector:
      out += '[';
      return {v.items(), {}, 0, ']', false};
    case Kind::list:
      out += '(';
      return {v.items(), {}, 0, ')', false};
    case Kind::set:
      out += "#{";
      return {v.items(), {}, 0, '}', false};
    default:
      out += '{';
      return {{}, v.entries(), 0, '}', true};
  }
}

}  // namespace

// Walks nested collections with a stack of its own, so that a value of any depth (a pull result
// can be as deep as the data it follows) prints without growing the native stack.
void print_to(std::string& out, const Value& v) {
  if (!is_collection(v)) {
    print_leaf(out, v);
    return;
  }
  std::vector<OpenCollection> open;
  open.push_back(open_collection(out, v));
  while (!open.empty()) {
    OpenCollection& top = open.back();
    if (top.next == top.size()) {
      out += top.close;
      open.pop_back();
      continue;
    }
    // Advanced before a nested collection is pushed: push_back may move the vector's elements, and
    // `top` must not be used after that. The element x lies in the printed Value and is not
    // affected.
    const std::size_t i = top.next++;
    // In a map an odd index is a value, set off from its key by a space, and an even one starts
    // the next entry: {:a 1, :b 2}.
    if (i > 0) out += !top.is_map ? " " : i % 2 ? " " : ", ";
    // Checked between elements only. A single long string is still written whole, so the text can
    // run well past the limit before the walk stops.
    if (out.size() >= print_stop) throw PrintStopped{};
    const Value& x = top.at(i);
    if (is_collection(x)) {
      open.push_back(open_collection(out, x));
    } else {
      print_leaf(out, x);
    }
  }
}

std::string print_bounded(const Value& v, std::size_t max_bytes) {
  std::string out;
  // The previous limit is put back on every way out, so a bounded print started while an object
  // prints itself leaves the outer limit as it was.
  const std::size_t saved = print_stop;
  // One more than allowed, so that a text that just fits is not taken for a cut one: with
  // max_bytes 10 the walk goes on at 10 bytes and stops at 11.
  print_stop = max_bytes + 1;
  try {
    print_to(out, v);
  } catch (const PrintStopped&) {
    // The rest of the value is never printed.
  } catch (...) {
    print_stop = saved;
    throw;
  }
  print_stop = saved;
  if (out.size() <= max_bytes) return out;
  // out[cut] is the first byte to be dropped. While it is a continuation byte, the cut moves back
  // to the start of that character: with a two-byte character at 9 and 10 and max_bytes 10, cut
  // becomes 9.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  out.resize(cut);
  // Added after the cut, so the mark is not counted in max_bytes.
  out += "…";
  return out;
}

std::string print(const Value& v) {
  std::string out;
  print_to(out, v);
  return out;
}

// Expects exactly one form. White space, comments and discards around it are accepted, a second
// form is an error.
Value read(std::string_view text, const ReadOptions& options) {
  Reader r(text, options);
  if (!r.more()) r.read_form();  // raises the end-of-input error
  Value v = r.read_form();
  if (r.more()) r.fail_trailing();
  return v;
}

// What follows the first form is not parsed, though the size and UTF-8 checks still cover the
// whole text.
Value read_first(std::string_view text, const ReadOptions& options) {
  Reader r(text, options);
  return r.read_form();
}

// Text without any form gives an empty vector. One malformed form throws, and the forms read
// before it are lost.
std::vector<Value> read_all(std::string_view text, const ReadOptions& options) {
  Reader r(text, options);
  std::vector<Value> out;
  while (r.more()) out.push_back(r.read_form());
  return out;
}

}  // namespace zorva::edn

namespace zorva {

// Only a string at the top loses its quotes: the string "a" gives a, while a vector holding it
// gives ["a"]. Nil gives empty text, so the result does not tell it from an empty string.
std::string to_text(const Value& v) {
  if (v.is_nil()) return {};
  if (v.is_string()) return std::string(v.as_string());
  return edn::print(v);
}

}  // namespace zorva
