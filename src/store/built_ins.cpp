/*
 * Implements the functions a query can call by symbol: comparison, logic, arithmetic, random
 * numbers, texts, collections and lookups in a database. build_table wraps them as function values
 * that receive their arguments as one span. The first call to table() builds the table; query_fns
 * and find_query_fn both read that one instance and so hand out the same functions. Wrong argument
 * kinds are mostly caught by small checks such as number, integer and text_arg, which return what
 * they checked, while arithmetic failures raise an Error of their own.
 */
#include "store/built_ins.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/edn.h"
#include "core/error.h"
#include "core/fn.h"
#include "core/random.h"
#include "core/regex.h"
#include "core/text.h"
#include "store/attr_predicates.h"
#include "store/db.h"
#include "store/impl/entity.h"
#include "store/index_access.h"
#include "store/pull_parser.h"
#include "store/util.h"
#include "store/value_order.h"

namespace zorva::store::built_ins {

// Hands back its argument by reference, so the check can sit inside an expression such as
// number(a).as_number(). The result lives no longer than v.
const Value& number(const Value& v) {
  if (!v.is_number()) throw_type_error("number", v);
  return v;
}

namespace {

using Args = std::span<const Value>;

// --- argument checks ----------------------------------------------------------

void arity(std::string_view name, Args args, std::size_t min, std::size_t max) {
  if (args.size() < min || args.size() > max) throw_arity(name, args.size());
}
// An upper bound no span can exceed; passed as max, it leaves arity testing the minimum alone.
constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

// Nothing is rounded or converted: a number that is not an int raises just as a text does.
std::int64_t integer(const Value& v) {
  if (!v.is_int()) throw TypeError("Argument must be an integer: " + quote_edn(v));
  return v.as_int();
}

std::string_view text_arg(const Value& v) {
  if (!v.is_string()) throw_type_error("String", v);
  return v.as_string();
}

// Being noreturn, it can guard the line after it: whatever follows a failed check is not reached.
[[noreturn]] void arithmetic(std::string message) {
  throw Error(std::move(message), Value::map({{"error"_kw, "query/arithmetic"_kw}}));
}

// --- arithmetic ---------------------------------------------------------------

Value add(const Value& a, const Value& b) {
  // Two ints are added exactly and raise when the sum leaves int64. A mix of int and real goes
  // through as_number and gives a real, so 1 + 2.5 is 3.5.
  if (number(a).is_int() && number(b).is_int()) {
    std::int64_t r;
    if (__builtin_add_overflow(a.as_int(), b.as_int(), &r)) arithmetic("Integer overflow");
    return Value(r);
  }
  return Value(a.as_number() + b.as_number());
}

Value subtract(const Value& a, const Value& b) {
  if (number(a).is_int() && number(b).is_int()) {
    std::int64_t r;
    if (__builtin_sub_overflow(a.as_int(), b.as_int(), &r)) arithmetic("Integer overflow");
    return Value(r);
  }
  return Value(a.as_number() - b.as_number());
}

Value multiply(const Value& a, const Value& b) {
  if (number(a).is_int() && number(b).is_int()) {
    std::int64_t r;
    if (__builtin_mul_overflow(a.as_int(), b.as_int(), &r)) arithmetic("Integer overflow");
    return Value(r);
  }
  return Value(a.as_number() * b.as_number());
}

// Compares by value, so a real zero is refused as well as the integer 0. It also proves that b is
// a number, which is why quot, rem and mod can ask b.is_int() without checking again.
void check_divisor(const Value& b) {
  if (compare(number(b), Value(0)) == 0) arithmetic("Divide by zero");
}

Value quot(const Value& a, const Value& b) {
  check_divisor(b);
  if (number(a).is_int() && b.is_int()) {
    // The one int quotient that does not fit: 2^63 is one above the int64 maximum, and C++ leaves
    // that division undefined.
    if (a.as_int() == std::numeric_limits<std::int64_t>::min() && b.as_int() == -1) arithmetic("Integer overflow");
    return Value(a.as_int() / b.as_int());
  }
  // Rounds toward zero like the int branch but stays real: -7.5 by 2 is -3.75 and gives -3.0.
  return Value(std::trunc(a.as_number() / b.as_number()));
}

Value rem(const Value& a, const Value& b) {
  check_divisor(b);
  if (number(a).is_int() && b.is_int()) {
    // Each integer divides by -1 without remainder. Answering early keeps the smallest int64 away
    // from % -1, which is undefined in C++.
    if (b.as_int() == -1) return Value(0);
    // The remainder takes the sign of the dividend, so -7 by 3 gives -1, where mod gives 2.
    return Value(a.as_int() % b.as_int());
  }
  return Value(std::fmod(a.as_number(), b.as_number()));
}

// Never negative, whatever the signs.
Value mod(const Value& a, const Value& b) {
  check_divisor(b);
  if (number(a).is_int() && b.is_int()) {
    // 128 bits hold the two awkward cases: the smallest int64 % -1, and -d when d is the smallest
    // int64. The result is below the magnitude of d, so it fits int64 again.
    const __int128 d = b.as_int();
    __int128 r = static_cast<__int128>(a.as_int()) % d;
    // Adds the magnitude of the divisor, not the divisor: -7 by 3 and -7 by -3 both have r = -1
    // and both end at 2.
    if (r < 0) r += d < 0 ? -d : d;
    return Value(static_cast<std::int64_t>(r));
  }
  double r = std::fmod(a.as_number(), b.as_number());
  if (r < 0) r += std::fabs(b.as_number());
  return Value(r);
}

// Folds from the left and returns init untouched when args is empty, which is why (+) is 0 and (*)
// is 1. Arguments are checked by op, not here.
Value fold_numbers(Args args, Value init, Value (*op)(const Value&, const Value&)) {
  Value acc = std::move(init);
  for (const Value& x : args) acc = op(acc, x);
  return acc;
}

Value range(Args args) {
  arity("range", args, 1, 3);
  // One argument is the end, counted from 0; two are start and end; a third is the step. The end
  // itself is excluded, so (range 1 10 4) gives 1, 5 and 9.
  Value start = args.size() >= 2 ? args[0] : Value(0);
  Value end = args.size() >= 2 ? args[1] : args[0];
  Value step = args.size() == 3 ? args[2] : Value(1);
  number(start);
  number(end);
  number(step);
  // The sign of the step decides which comparison ends the loops below, so a step that leads away
  // from the end gives an empty list. A zero step would never arrive and is refused.
  const int dir = compare(step, Value(0));
  if (dir == 0) arithmetic("Range step must not be zero");
  std::vector<Value> out;
  if (start.is_int() && end.is_int() && step.is_int()) {
    for (std::int64_t x = start.as_int(); dir > 0 ? x < end.as_int() : x > end.as_int();) {
      out.emplace_back(x);
      // If the next value does not fit int64 it would also lie past the end, so the list is
      // complete. The wrapped x is not read again.
      if (__builtin_add_overflow(x, step.as_int(), &x)) break;
    }
  } else {
    const double e = end.as_number(), s = step.as_number();
    // One real among the three makes all elements real: (range 0 1 0.5) gives 0.0 and 0.5. x is a
    // running sum, so rounding errors of the step add up.
    for (double x = start.as_number(); dir > 0 ? x < e : x > e; x += s) out.emplace_back(x);
  }
  return Value::list(std::move(out));
}

// want is 1 for max and -1 for min, and multiplying by it flips the comparison: for min, 2 against
// a best of 5 compares negative, the product is positive and 2 takes over. The strict test keeps
// the first of equal values.
Value extreme(Args args, std::string_view name, int want) {
  arity(name, args, 1, kAny);
  Value best = number(args[0]);
  for (const Value& x : args.subspan(1))
    if (compare(number(x), best) * want > 0) best = x;
  return best;
}

// want is 0 for a test against zero, otherwise the sign looked for: -3 with want -1 gives a
// positive product and so true.
bool sign_test(const Value& x, int want) {
  const int c = compare(number(x), Value(0));
  return want == 0 ? c == 0 : c * want > 0;
}

// --- comparisons --------------------------------------------------------------

template <class Test>
bool pairwise(std::string_view name, Args args, Test test) {
  // Compares neighbours only and stops at the first pair that fails: (< 1 3 2) passes 1 and 3,
  // then fails on 3 and 2. A single argument has no pair and is true. The order is the store's
  // value_compare, so numbers are not required.
  arity(name, args, 1, kAny);
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (!test(db::value_compare(args[i], args[i + 1]))) return false;
  return true;
}

bool all_equal(std::string_view name, Args args) {
  // Compares by Value's ==, not by the order that < uses. The name is passed in for the arity
  // error, since = and not= share this code.
  arity(name, args, 1, kAny);
  for (const Value& x : args.subspan(1))
    if (!(x == args[0])) return false;
  return true;
}

bool numbers_equal(Args args) {
  arity("==", args, 1, kAny);
  // A separate first pass, so that a non-number raises even after a difference: (== 1 2 "a") is an
  // error, not false.
  for (const Value& x : args) number(x);
  for (const Value& x : args.subspan(1))
    if (compare(x, args[0]) != 0) return false;
  return true;
}

// --- texts --------------------------------------------------------------------

// Printed without quotes around texts, at every depth.
void print_human(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::string:
      out += v.as_string();
      return;
    case Kind::vector:
    case Kind::list:
    case Kind::set:
    case Kind::map:
      // Passing itself as the element printer is what carries the unquoted form into nested
      // collections.
      edn::print_collection(out, v, print_human);
      return;
    default:
      edn::print_to(out, v);
  }
}

// Puts one space between arguments and none at the ends. For "a" and 1, readable output keeps the
// quotes around a, the other form drops them. Without arguments the result is empty, or just the
// newline.
Value join_printed(Args args, bool readable, bool newline) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    if (readable)
      edn::print_to(out, args[i]);
    else
      print_human(out, args[i]);
  }
  if (newline) out += '\n';
  return Value(out);
}

Value subs(Args args) {
  arity("subs", args, 2, 3);
  std::string_view s = text_arg(args[0]);
  // Positions count UTF-16 units while s holds UTF-8 bytes, so s.size() would be the wrong limit:
  // a character beyond U+FFFF takes two positions but four bytes.
  const std::int64_t len = static_cast<std::int64_t>(text::utf16_length(s));
  const std::int64_t begin = integer(args[1]);
  const std::int64_t end = args.size() == 3 ? integer(args[2]) : len;
  // The message names the index at fault: for "abc", 2 to 9 reports 9, while 3 to 1 reports 3
  // because begin lies after end.
  if (begin < 0 || end > len || begin > end)
    throw IndexError("String index out of range: " + std::to_string(begin > end || begin < 0 ? begin : end));
  return Value(text::utf16_substr(s, static_cast<std::size_t>(begin), static_cast<std::size_t>(end)));
}

// The no-break spaces U+00A0, U+2007 and U+202F answer false, as in Java; that is why the range
// from U+2000 is split around U+2007.
bool is_java_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f);
  return c == 0x1680 || (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
         c == 0x205f || c == 0x3000;
}

bool is_blank(const Value& v) {
  if (v.is_nil()) return true;
  std::string_view s = text_arg(v);
  // The loop has no increment of its own: decode_utf8 moves pos past the character it read.
  for (std::size_t pos = 0; pos < s.size();)
    if (!is_java_whitespace(text::decode_utf8(s, pos))) return false;
  return true;
}

// Gives nullptr instead of raising, so callers can accept a text where a Regex is also allowed.
const Regex* regex_arg(const Value& v) { return v.object_if<Regex>(); }

bool includes(const Value& s, const Value& sub) {
  std::string_view text = text_arg(s);
  if (const Regex* re = regex_arg(sub)) return re->find(text).has_value();
  return text.find(text_arg(sub)) != std::string_view::npos;
}

bool starts_with(const Value& s, const Value& prefix) {
  std::string_view text = text_arg(s);
  if (const Regex* re = regex_arg(prefix)) return re->match_prefix(text).has_value();
  std::string_view p = text_arg(prefix);
  // substr shortens its count to what is there, so a prefix longer than the text compares unequal
  // and needs no length test.
  return text.substr(0, p.size()) == p;
}

bool ends_with(const Value& s, const Value& suffix) {
  std::string_view text = text_arg(s), x = text_arg(suffix);
  // The length test must come first: with a longer suffix the unsigned subtraction would wrap and
  // substr would throw.
  return text.size() >= x.size() && text.substr(text.size() - x.size()) == x;
}

const Value& regex_or_throw(const Value& v) {
  if (regex_arg(v) == nullptr) throw_type_error("Regex", v);
  return v;
}

// A pattern without groups gives the matched text itself. With groups the result is a vector, the
// whole match first and nil for a group that took no part: a(b)?c on "ac" gives ["ac" nil].
Value groups_value(const Regex::Groups& g) {
  if (g.size() == 1) return Value(*g[0]);
  std::vector<Value> items;
  items.reserve(g.size());
  for (const auto& s : g) items.push_back(s ? Value(*s) : Value());
  return Value::vector(std::move(items));
}

Value re_seq(const Value& re, const Value& s) {
  const Regex& r = *regex_arg(regex_or_throw(re));
  std::string_view text = text_arg(s);
  std::vector<Value> out;
  // start may equal the size, so an empty match at the very end is still found. With a* on "ba"
  // the matches are an empty text at 0, "a" from 1 to 2, and an empty text at 2, where the loop
  // breaks.
  for (std::size_t start = 0; start <= text.size();) {
    std::optional<Regex::Match> m = r.search(text, start);
    if (!m) break;
    out.push_back(groups_value(m->groups));
    if (m->end > m->begin) {
      start = m->end;
    } else if (m->end < text.size()) {
      // An empty match moves on by one character.
      std::size_t pos = m->end;
      // Without this step the search would find the same empty match forever. Decoding a whole
      // character keeps start from landing inside a multi-byte one.
      text::decode_utf8(text, pos);
      start = pos;
    } else {
      break;
    }
  }
  // No match at all gives nil, not an empty list.
  if (out.empty()) return Value();
  return Value::list(std::move(out));
}

// --- names and collections ----------------------------------------------------

Value keyword_fn(Args args) {
  arity("keyword", args, 1, 2);
  if (args.size() == 2) {
    const Value& ns = args[0];
    // Called only for its check: a namespace that is neither nil nor a text raises here.
    if (!ns.is_nil()) text_arg(ns);
    return Value::keyword(ns.is_nil() ? std::string_view() : ns.as_string(), text_arg(args[1]));
  }
  const Value& x = args[0];
  // With one argument, a kind that cannot become a keyword falls through to nil instead of
  // raising, unlike name and namespace.
  if (x.is_keyword()) return x;
  if (x.is_symbol()) return Value::keyword(x.ns(), x.name());
  if (x.is_string()) return Value::keyword(x.as_string());
  return Value();
}

Value name_fn(const Value& x) {
  if (x.is_string()) return x;
  if (x.is_keyword() || x.is_symbol()) return Value(x.name());
  throw_type_error("Keyword, Symbol or String", x);
}

Value namespace_fn(const Value& x) {
  if (!x.is_keyword() && !x.is_symbol()) throw_type_error("Keyword or Symbol", x);
  // A missing namespace is held as an empty text and reported as nil, so queries can test it for
  // truth.
  if (x.ns().empty()) return Value();
  return Value(x.ns());
}

Value hash_map(Args args) {
  // args.back() is valid here because an odd count means at least one argument, and the last one
  // is the key without a value.
  if (args.size() % 2 != 0) throw ArgumentError("No value supplied for key: " + quote_edn(args.back()));
  MapBuilder b(args.size() / 2);
  for (std::size_t i = 0; i < args.size(); i += 2) b.assoc(args[i], args[i + 1]);
  return std::move(b).build();
}

Value set_fn(const Value& coll) {
  if (!coll.is_nil() && !coll.is_vector() && !coll.is_list() && !coll.is_set() && !coll.is_map() && !coll.is_object())
    throw_type_error("a collection", coll);
  SetBuilder b;
  for (Value& x : util::elements(coll)) b.conj(std::move(x));
  return std::move(b).build();
}

bool is_empty(const Value& coll) { return coll.is_nil() || coll.count() == 0; }

// --- the table ------------------------------------------------------------------

struct Table {
  // find_query_fn hands out pointers to the values in here, so entries must not be removed or
  // replaced once the table is built.
  std::unordered_map<Value, Value> by_symbol;
  Value map;
};

Value fn(std::string name, FnBody body) { return make_fn(std::move(name), std::move(body)); }

// A function of exactly n arguments.
template <class F>
Value fixed(const char* name, std::size_t n, F f) {
  return fn(name, [name, n, f](Args args) -> Value {
    // The count is checked before f runs, so f may index its n arguments freely. name is captured
    // as a bare pointer and must outlive the function, as a literal does.
    arity(name, args, n, n);
    return f(args);
  });
}

Table build_table() {
  std::vector<std::pair<const char*, Value>> fns;
  auto put = [&](const char* name, Value f) { fns.emplace_back(name, std::move(f)); };

  put("=", fn("=", [](Args a) { return Value(all_equal("=", a)); }));
  put("==", fn("==", [](Args a) { return Value(numbers_equal(a)); }));
  // One function value under two symbols, so an arity error from != names not=.
  Value not_equal = fn("not=", [](Args a) { return Value(!all_equal("not=", a)); });
  put("not=", not_equal);
  put("!=", not_equal);
  put("<", fn("<", [](Args a) { return Value(less(a)); }));
  put(">", fn(">", [](Args a) { return Value(greater(a)); }));
  put("<=", fn("<=", [](Args a) { return Value(less_equal(a)); }));
  put(">=", fn(">=", [](Args a) { return Value(greater_equal(a)); }));
  put("compare", fixed("compare", 2, [](Args a) { return Value(compare(a[0], a[1])); }));
  put("identical?", fixed("identical?", 2, [](Args a) { return Value(a[0].identical(a[1])); }));
  put("-differ?", fn("-differ?", [](Args a) { return Value(is_differ_impl(a)); }));
  put("and", fn("and", [](Args a) { return and_fn(a); }));
  put("or", fn("or", [](Args a) { return or_fn(a); }));
  put("not", fixed("not", 1, [](Args a) { return Value(!a[0].truthy()); }));
  put("complement", fixed("complement", 1, [](Args a) {
        // f is copied into the new function because the span a ends with this call, while the
        // returned function lives on.
        Value f = a[0];
        return fn("complement", [f](Args inner) { return Value(!call_fn(f, inner).truthy()); });
      }));
  put("true?", fixed("true?", 1, [](Args a) { return Value(a[0].is_bool() && a[0].as_bool()); }));
  put("false?", fixed("false?", 1, [](Args a) { return Value(a[0].is_bool() && !a[0].as_bool()); }));
  put("nil?", fixed("nil?", 1, [](Args a) { return Value(a[0].is_nil()); }));
  put("some?", fixed("some?", 1, [](Args a) { return Value(!a[0].is_nil()); }));
  put("zero?", fixed("zero?", 1, [](Args a) { return Value(sign_test(a[0], 0)); }));
  put("pos?", fixed("pos?", 1, [](Args a) { return Value(sign_test(a[0], 1)); }));
  put("neg?", fixed("neg?", 1, [](Args a) { return Value(sign_test(a[0], -1)); }));
  put("even?", fixed("even?", 1, [](Args a) { return Value(integer(a[0]) % 2 == 0); }));
  // Testing for 1 would miss negative odd numbers, since -3 % 2 is -1 in C++.
  put("odd?", fixed("odd?", 1, [](Args a) { return Value(integer(a[0]) % 2 != 0); }));
  put("empty?", fixed("empty?", 1, [](Args a) { return Value(is_empty(a[0])); }));
  put("not-empty", fixed("not-empty", 1, [](Args a) { return is_empty(a[0]) ? Value() : a[0]; }));

  put("+", fn("+", [](Args a) { return fold_numbers(a, Value(0), add); }));
  put("-", fn("-", [](Args a) {
        arity("-", a, 1, kAny);
        // One argument is negated by subtracting it from 0, so the smallest int64 raises an
        // overflow. With more, the first is the start value: (- 10 3 2) goes from 10 to 7 to 5.
        if (a.size() == 1) return subtract(Value(0), a[0]);
        return fold_numbers(a.subspan(1), number(a[0]), subtract);
      }));
  put("*", fn("*", [](Args a) { return fold_numbers(a, Value(1), multiply); }));
  put("/", fn("/", [](Args a) {
        // Works in reals even for ints: (/ 6 3) is 2.0 and (/ 4) is 0.25. check_divisor is not
        // called, so a zero divisor follows floating-point rules where quot would raise.
        arity("/", a, 1, kAny);
        if (a.size() == 1) return Value(1.0 / number(a[0]).as_number());
        double r = number(a[0]).as_number();
        for (const Value& x : a.subspan(1)) r /= number(x).as_number();
        return Value(r);
      }));
  put("quot", fixed("quot", 2, [](Args a) { return quot(a[0], a[1]); }));
  put("rem", fixed("rem", 2, [](Args a) { return rem(a[0], a[1]); }));
  put("mod", fixed("mod", 2, [](Args a) { return mod(a[0], a[1]); }));
  put("inc", fixed("inc", 1, [](Args a) { return add(a[0], Value(1)); }));
  put("dec", fixed("dec", 1, [](Args a) { return subtract(a[0], Value(1)); }));
  put("min", fn("min", [](Args a) { return extreme(a, "min", -1); }));
  put("max", fn("max", [](Args a) { return extreme(a, "max", 1); }));
  put("rand", fn("rand", [](Args a) {
        arity("rand", a, 0, 1);
        const double r = thread_random().next_double();
        return Value(a.empty() ? r : r * number(a[0]).as_number());
      }));
  put("rand-int", fixed("rand-int", 1, [](Args a) {
        const double r = thread_random().next_double() * number(a[0]).as_number();
        // The cast drops the fraction: a draw of 0.75 with argument 10 gives 7.5 and then 7.
        return Value(static_cast<std::int64_t>(r));
      }));
  put("range", fn("range", range));

  put("str", fn("str", [](Args a) {
        std::string out;
        for (const Value& x : a) out += to_text(x);
        return Value(out);
      }));
  put("subs", fn("subs", subs));
  put("pr-str", fn("pr-str", [](Args a) { return join_printed(a, true, false); }));
  put("prn-str", fn("prn-str", [](Args a) { return join_printed(a, true, true); }));
  put("print-str", fn("print-str", [](Args a) { return join_printed(a, false, false); }));
  put("println-str", fn("println-str", [](Args a) { return join_printed(a, false, true); }));
  // In this group the symbol carries a namespace, while arity errors name the function without it.
  put("corvane.string/blank?", fixed("blank?", 1, [](Args a) { return Value(is_blank(a[0])); }));
  put("corvane.string/includes?", fixed("includes?", 2, [](Args a) { return Value(includes(a[0], a[1])); }));
  put("corvane.string/starts-with?", fixed("starts-with?", 2, [](Args a) { return Value(starts_with(a[0], a[1])); }));
  put("corvane.string/ends-with?", fixed("ends-with?", 2, [](Args a) { return Value(ends_with(a[0], a[1])); }));
  put("re-pattern", fixed("re-pattern", 1, [](Args a) {
        // An existing pattern is returned as it is, so applying re-pattern twice does no harm.
        if (regex_arg(a[0])) return a[0];
        return make_regex(text_arg(a[0]));
      }));
  put("re-find", fixed("re-find", 2, [](Args a) { return re_find(regex_or_throw(a[0]), text_arg(a[1])); }));
  put("re-matches", fixed("re-matches", 2, [](Args a) { return re_matches(regex_or_throw(a[0]), text_arg(a[1])); }));
  put("re-seq", fixed("re-seq", 2, [](Args a) { return re_seq(a[0], a[1]); }));

  put("keyword", fn("keyword", keyword_fn));
  put("name", fixed("name", 1, [](Args a) { return name_fn(a[0]); }));
  put("namespace", fixed("namespace", 1, [](Args a) { return namespace_fn(a[0]); }));
  put("meta", fixed("meta", 1, [](Args a) { return a[0].meta(); }));
  // The pull parser's own function value is reused under three symbols instead of making a new one
  // here.
  const Value& identity = pull_parser::identity_fn();
  put("identity", identity);
  put("ground", identity);
  put("untuple", identity);
  // The arguments are copied because the span belongs to the caller. tuple and vector are one
  // function value.
  Value vector = fn("vector", [](Args a) { return Value::vector(std::vector<Value>(a.begin(), a.end())); });
  put("tuple", vector);
  put("vector", vector);
  put("list", fn("list", [](Args a) { return Value::list(std::vector<Value>(a.begin(), a.end())); }));
  put("hash-map", fn("hash-map", hash_map));
  put("array-map", fn("array-map", array_map));
  put("set", fixed("set", 1, [](Args a) { return set_fn(a[0]); }));
  put("get", fn("get", [](Args a) {
        arity("get", a, 2, 3);
        return a[0].get(a[1], a.size() == 3 ? a[2] : Value());
      }));
  put("contains?", fixed("contains?", 2, [](Args a) { return Value(a[0].contains(a[1])); }));
  put("count", fixed("count", 1, [](Args a) { return Value(static_cast<std::int64_t>(a[0].count())); }));
  put("get-else", fixed("get-else", 4, [](Args a) { return get_else_impl(a[0], a[1], a[2], a[3]); }));
  put("get-some", fn("get-some", [](Args a) {
        arity("get-some", a, 2, kAny);
        return get_some_impl(a[0], a[1], a.subspan(2));
      }));
  put("missing?", fixed("missing?", 3, [](Args a) { return Value(is_missing_impl(a[0], a[1], a[2])); }));
  put("type", fixed("type", 1, [](Args a) { return type(a[0]); }));

  Table t;
  MapBuilder m(fns.size());
  for (auto& [name, f] : fns) {
    Value sym = Value::symbol(name);
    f.make_immortal();
    // emplace keeps the first function under a symbol, so putting a name twice would leave the
    // second out of this index.
    t.by_symbol.emplace(sym, f);
    m.assoc(sym, f);
  }
  t.map = std::move(m).build();
  t.map.make_immortal();
  return t;
}

const Table& table() {
  // A local static is built on the first call, so the use of pull_parser in build_table does not
  // hang on the order in which globals are initialised.
  static const Table t = build_table();
  return t;
}

// The entity id that e names, or nil (entid's errors pass).
Value resolve_entity(const db::DB& db, const Value& e) { return db::entid(db, e); }

// eid must already be an int; callers test that after resolve_entity. The value is left open in
// the pattern, so an attribute with several values answers with whichever datom fsearch returns.
std::optional<db::Datom> first_datom(const db::DB& db, const Value& eid, const Value& attr) {
  db::SearchPattern p;
  p.e = db::EntityId(eid.as_int());
  p.a = attr;
  return db::fsearch(db, p);
}

}  // namespace

const Value& query_fns() { return table().map; }

const Value* find_query_fn(const Value& key) {
  // Anything but a symbol is turned away before the lookup. A returned pointer refers into the
  // static table and stays valid after the call.
  if (!key.is_symbol()) return nullptr;
  const auto& m = table().by_symbol;
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

bool less(Args args) {
  return pairwise("<", args, [](int c) { return c < 0; });
}
bool greater(Args args) {
  return pairwise(">", args, [](int c) { return c > 0; });
}
bool less_equal(Args args) {
  return pairwise("<=", args, [](int c) { return c <= 0; });
}
bool greater_equal(Args args) {
  return pairwise(">=", args, [](int c) { return c >= 0; });
}

// The arguments are two tuples laid end to end: 1 2 1 3 compares 1 with 1, then 2 with 3, and is
// true. An odd count splits unevenly, three into two and one, and is true at once. No arguments
// give false.
bool is_differ_impl(Args args) {
  // The first part takes ceil(n / 2) values, the second part the rest.
  const std::size_t first = (args.size() + 1) / 2;
  const std::size_t second = args.size() - first;
  if (first != second) return true;
  for (std::size_t i = 0; i < first; ++i)
    if (!(args[i] == args[first + i])) return true;
  return false;
}

// Returns the deciding value, not a bool: the first falsy argument, or else the last one; with
// none, true. The arguments arrive already evaluated, so stopping early spares no evaluation.
Value and_fn(Args args) {
  Value result = true;
  for (const Value& x : args) {
    if (!x.truthy()) return x;
    result = x;
  }
  return result;
}

// The mirror of and_fn: the first truthy argument, or else the last one, so (or nil false) is
// false. With none the result is nil.
Value or_fn(Args args) {
  Value result;
  for (const Value& x : args) {
    if (x.truthy()) return x;
    result = x;
  }
  return result;
}

// An entity reference that names no entity gives the default: reading the
// attribute of whichever entity comes first would answer for another entity.
Value get_else_impl(const Value& db_value, const Value& e, const Value& a, const Value& default_value) {
  // Checked before the database is read, so a nil default raises even when the attribute has a
  // value.
  if (default_value.is_nil())
    throw Error("get-else: nil default value is not supported", Value::map({{"error"_kw, "query/where"_kw}}));
  const db::DB& db = db::db_of(db_value);
  Value eid = resolve_entity(db, e);
  if (!eid.is_int()) return default_value;
  std::optional<db::Datom> d = first_datom(db, eid, a);
  // Tests whether a datom was found, not its value, so a stored false is returned and not replaced
  // by the default.
  return d ? d->v : default_value;
}

Value get_some_impl(const Value& db_value, const Value& e, Args attrs) {
  const db::DB& db = db::db_of(db_value);
  // Attributes are tried in the order given and the first with a datom wins. Without attributes e
  // is not resolved at all and the answer is nil.
  for (const Value& a : attrs) {
    Value eid = resolve_entity(db, e);
    if (!eid.is_int()) return Value();
    if (std::optional<db::Datom> d = first_datom(db, eid, a)) return Value::vector({d->a, d->v});
  }
  return Value();
}

bool is_missing_impl(const Value& db_value, const Value& e, const Value& a) {
  db::db_of(db_value);  // IDB protocol error for anything but a database value
  Value view = impl::entity::entity(db_value, e);
  const auto* entity = view.object_if<impl::entity::Entity>();
  // No entity counts as missing. The nil default makes an absent attribute come back as nil, which
  // the test then reads as missing.
  return entity == nullptr || entity->lookup_entity(a, Value()).is_nil();
}

Value type(const Value& x) {
  // nil is answered with nil, not with a symbol.
  if (x.is_nil()) return Value();
  return Value::symbol(type_name(x));
}

Value array_map(Args args) {
  if (args.size() % 2 != 0) throw Error("array-map expects an even number of arguments", Value::map());
  std::vector<std::pair<Value, Value>> entries;
  entries.reserve(args.size() / 2);
  for (std::size_t i = 0; i < args.size(); i += 2) {
    bool replaced = false;
    // A linear search for an equal key, so the cost grows with the square of the number of pairs.
    for (auto& entry : entries) {
      if (args[i] == entry.first) {
        // The later pair takes the earlier one's place: :a 1 :b 2 :a 3 becomes :a 3, :b 2. The
        // builder below therefore meets each key once, in order of first appearance.
        entry = {args[i], args[i + 1]};
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.emplace_back(args[i], args[i + 1]);
  }
  MapBuilder b(entries.size());
  for (auto& [k, v] : entries) b.assoc(std::move(k), std::move(v));
  return std::move(b).build();
}

}  // namespace zorva::store::built_ins
