#include "store/value_order.h"

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/text.h"

namespace zorva::store::db {
namespace {

// The name a value's kind orders by against other kinds. Every sequential
// value (vector, list, datom iterator) orders under one name: they compare
// among themselves element-wise, so giving them separate places among the
// other kinds would make the order intransitive.
std::string_view order_name(const Value& v) {
  static const std::string_view kSequential = type_name(Value::vector());
  return v.is_sequential() ? kSequential : type_name(v);
}

bool same_type(const Value& a, const Value& b) { return order_name(a) == order_name(b); }

int sign(int c) { return (c > 0) - (c < 0); }

int compare_type_names(const Value& a, const Value& b) {
  if (a.is_nil()) return b.is_nil() ? 0 : -1;
  if (b.is_nil()) return 1;
  return sign(order_name(a).compare(order_name(b)));
}

const Datom& as_datom_arg(const Value& v) {
  const Datom* d = as_datom(v);
  if (d == nullptr) throw_type_error("Datom", v);
  return *d;
}

int value_compare_steps(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) return compare(a, b);
  // Texts are equal exactly when they compare 0: one pass instead of an
  // equality test followed by the comparison.
  if (a.is_string() && b.is_string()) return text_compare(a, b);
  if (a == b) return 0;
  if (a.is_sequential() && b.is_sequential()) return seq_compare(a, b);
  if (!same_type(a, b)) return class_compare(a, b);
  return compare(a, b);
}

}  // namespace

int text_compare(const Value& a, const Value& b) { return sign(text::utf16_compare(a.as_string(), b.as_string())); }

int value_compare_slow(const Value& a, const Value& b) {
  try {
    return value_compare_steps(a, b);
  } catch (const TypeError&) {
    throw;
  } catch (const Error&) {
    // A failure deep inside (two unordered values within sequences) still
    // leaves a total order between values of different kinds.
    if (!same_type(a, b)) return class_compare(a, b);
    throw;
  }
}

Value class_name(const Value& v) {
  if (v.is_nil()) return Value();
  return Value(type_name(v));
}

int class_compare(const Value& a, const Value& b) { return compare_type_names(a, b); }

int seq_compare(const Value& a, const Value& b) {
  const std::size_t n = a.count(), m = b.count();
  if (n < m) return -1;
  if (n > m) return 1;
  // Vectors and lists expose their items; other sequential values (datom
  // iterators) go through their element access.
  if ((a.is_vector() || a.is_list()) && (b.is_vector() || b.is_list())) {
    std::span<const Value> x = a.items(), y = b.items();
    for (std::size_t i = 0; i < n; ++i) {
      const bool xn = x[i].is_nil(), yn = y[i].is_nil();
      if (xn && yn) continue;
      if (xn) return -1;
      if (yn) return 1;
      if (int c = value_compare(x[i], y[i])) return c;
    }
    return 0;
  }
  Value xs = a.seq(), ys = b.seq();
  return xs.is_nil() ? 0 : seq_compare(xs, ys);
}

int cmp_attr_slow(const Value& a, const Value& b) {
  const detail::Name* na = a.keyword_name();
  const detail::Name* nb = b.keyword_name();
  if (na != nullptr && nb != nullptr) {
    // Index searches compare the same few attribute keywords over and over:
    // the order of a pair of names is remembered (per thread, a small
    // direct-mapped table). Names are interned for the life of the process,
    // so a remembered answer never goes stale.
    struct Entry {
      const detail::Name* a;
      const detail::Name* b;
      int c;
    };
    // The library is loaded with the program: the cheap thread-local access is safe.
    __attribute__((tls_model("initial-exec"))) static thread_local Entry cache[512];
    const auto pa = reinterpret_cast<std::uintptr_t>(na), pb = reinterpret_cast<std::uintptr_t>(nb);
    Entry& e = cache[((pa >> 4) * 31 + (pb >> 4)) & 511];
    if (e.a == na && e.b == nb) return e.c;
    const int c = compare(a, b);
    e = Entry{na, nb, c};
    return c;
  }
  // Attributes of different kinds (a keyword and a text) order by kind name
  // rather than raising.
  if (a.kind() != b.kind() && !a.is_nil() && !b.is_nil()) return compare_type_names(a, b);
  return compare(a, b);
}

int cmp_datoms_eavt(const Value& x, const Value& y) { return CmpEavt{}(as_datom_arg(x), as_datom_arg(y)); }
int cmp_datoms_aevt(const Value& x, const Value& y) { return CmpAevt{}(as_datom_arg(x), as_datom_arg(y)); }
int cmp_datoms_avet(const Value& x, const Value& y) { return CmpAvet{}(as_datom_arg(x), as_datom_arg(y)); }
int cmp_datoms_eavt_quick(const Value& x, const Value& y) { return CmpEavtQuick{}(as_datom_arg(x), as_datom_arg(y)); }
int cmp_datoms_aevt_quick(const Value& x, const Value& y) { return CmpAevtQuick{}(as_datom_arg(x), as_datom_arg(y)); }
int cmp_datoms_avet_quick(const Value& x, const Value& y) { return CmpAvetQuick{}(as_datom_arg(x), as_datom_arg(y)); }

}  // namespace zorva::store::db
