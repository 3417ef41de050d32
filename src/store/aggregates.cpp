/*
 * Implements the query aggregates and offers them as a table of functions keyed by symbol. A table
 * entry checks its argument count and passes the values on. The numeric ones build on each other:
 * the mean divides the sum, the variance uses the mean and the deviation the variance. Min and max
 * share one search steered by a sign, while rand and sample draw from the thread's random
 * generator. Sorting and shuffling work on copies, so the input keeps its order.
 */
#include "store/aggregates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/fn.h"
#include "core/random.h"
#include "store/built_ins.h"

namespace zorva::store::built_ins {

namespace {

using Args = std::span<const Value>;

std::vector<Value> elements(const Value& values) {
  std::span<const Value> xs = values.items();
  return std::vector<Value>(xs.begin(), xs.end());
}

// Orders by the value layer's compare; stable, so equal values keep their
// order of arrival.
void sort_ascending(std::vector<Value>& xs) {
  std::stable_sort(xs.begin(), xs.end(), [](const Value& a, const Value& b) { return compare(a, b) < 0; });
}

// The first value that no later one beats by `sign` (-1 smallest, 1 largest).
Value extreme(const Value& values, int sign) {
  // Multiplying by the sign turns "smaller" into "beats" for min. The test is strict, so among
  // equal values the first one stays, and an empty collection gives nil.
  std::span<const Value> xs = values.items();
  if (xs.empty()) return Value();
  const Value* best = &xs[0];
  for (const Value& x : xs.subspan(1))
    if (compare(x, *best) * sign > 0) best = &x;
  return *best;
}

// The n values that `sign` ranks highest, ascending. The kept values are
// compared with their weakest member, nil while none is kept, so the walk
// behaves at n = 0 as written for n >= 1 would have it.
Value extremes(const Value& n, const Value& values, int sign) {
  // The limit stays a double, so a fraction rounds up: with 2.5 the sizes 0, 1 and 2 are all below
  // it and three values are kept.
  const double limit = number(n).as_number();
  std::vector<Value> kept;
  for (const Value& x : values.items()) {
    if (static_cast<double>(kept.size()) < limit) {
      kept.push_back(x);
    } else {
      // max: the smallest kept value is the weakest; min: the largest.
      const Value weakest = kept.empty() ? Value() : (sign > 0 ? kept.front() : kept.back());
      // A value equal to the weakest does not replace it. For max with n = 2 over 3, 1, 2 the kept
      // values go 3, then 1 3, and 2 beats 1, leaving 2 3.
      if (compare(x, weakest) * sign <= 0) continue;
      if (!kept.empty()) {
        if (sign > 0)
          kept.erase(kept.begin());
        else
          kept.pop_back();
      }
      kept.push_back(x);
    }
    // Sorted after each insertion, because the next pass relies on the weakest value being at the
    // front for max or at the back for min.
    sort_ascending(kept);
  }
  return Value::vector(std::move(kept));
}

std::size_t pick(std::size_t count) {
  // An empty collection raises an index error here, before the generator is asked for a number
  // below zero choices.
  if (count == 0) throw_index_error(0);
  return static_cast<std::size_t>(thread_random().next_below(count));
}

double mean(const Value& values) {
  // The sum is read as a double before the division, so the integers 1 and 2 average to 1.5.
  return number(aggregate_sum(values)).as_number() / static_cast<double>(values.count());
}

// The name is captured as a bare pointer and read again when an arity error is raised, so it must
// outlive the function; the table passes string literals.
Value fn1(const char* name, Value (*f)(const Value&)) {
  return make_fn(name, [name, f](Args a) {
    if (a.size() != 1) throw_arity(name, a.size());
    return f(a[0]);
  });
}

// min, max and rand: (f values) or (f n values).
Value fn12(const char* name, Value (*one)(const Value&), Value (*two)(const Value&, const Value&)) {
  return make_fn(name, [name, one, two](Args a) {
    if (a.size() == 1) return one(a[0]);
    if (a.size() == 2) return two(a[0], a[1]);
    throw_arity(name, a.size());
  });
}

Value build_aggregates_table() {
  MapBuilder m(12);
  // Keys are symbols, so a lookup with the same name as a string does not match.
  auto put = [&](const char* name, Value f) { m.assoc(Value::symbol(name), std::move(f)); };
  put("count", fn1("count", [](const Value& v) { return Value(static_cast<std::int64_t>(v.count())); }));
  put("count-distinct", fn1("count-distinct", aggregate_count_distinct));
  put("distinct", fn1("distinct", [](const Value& v) { return Value::set(elements(v)); }));
  put("sum", fn1("sum", aggregate_sum));
  put("avg", fn1("avg", aggregate_avg));
  put("median", fn1("median", aggregate_median));
  put("variance", fn1("variance", aggregate_variance));
  put("stddev", fn1("stddev", aggregate_stddev));
  // The same name is passed twice, but the parameter types of fn12 select the overload: first the
  // one taking values, then the one taking n and values.
  put("min", fn12("min", aggregate_min, aggregate_min));
  put("max", fn12("max", aggregate_max, aggregate_max));
  put("rand", fn12("rand", aggregate_rand, aggregate_rand));
  put("sample", make_fn("sample", [](Args a) {
        if (a.size() != 2) throw_arity("sample", a.size());
        return aggregate_sample(a[0], a[1]);
      }));
  return std::move(m).build();
}

}  // namespace

const Value& aggregates() {
  // Built on the first call and kept for the rest of the program, so the pointers find_aggregate
  // hands out stay valid.
  static const Value table = build_aggregates_table().make_immortal();
  return table;
}

const Value* find_aggregate(const Value& key) { return aggregates().find(key); }

Value aggregate_count_distinct(const Value& values) {
  return Value(static_cast<std::int64_t>(Value::set(elements(values)).count()));
}

Value aggregate_sum(const Value& values) {
  // Looked up once and then reused. The query functions must contain "+", since the result is
  // dereferenced unchecked.
  static const Value plus = *find_query_fn("+"_sym);
  // All values go as the arguments of a single call, so the sum follows the query language's own
  // rules for addition.
  return call_fn(plus, values.items());
}

Value aggregate_avg(const Value& values) { return Value(mean(values)); }

Value aggregate_median(const Value& values) {
  std::vector<Value> xs = elements(values);
  if (xs.empty()) return Value();
  sort_ascending(xs);
  const std::size_t m = xs.size() / 2;
  // With an odd count the middle value is returned as it is, in its own kind: 4, 1, 3 gives 3. An
  // even count needs numbers and gives a double: 1, 2, 3, 4 gives (3 + 2) / 2 = 2.5.
  if (xs.size() % 2 == 1) return xs[m];
  return Value((number(xs[m]).as_number() + number(xs[m - 1]).as_number()) / 2.0);
}

Value aggregate_variance(const Value& values) {
  const double m = mean(values);
  double squares = 0;
  for (const Value& v : values.items()) {
    const double d = number(v).as_number() - m;
    squares += d * d;
  }
  // Divides by the count, not by one less: 1 and 3 have mean 2 and squares summing to 2, so the
  // variance is 1.
  return Value(squares / static_cast<double>(values.count()));
}

Value aggregate_stddev(const Value& values) { return Value(std::sqrt(aggregate_variance(values).as_double())); }

Value aggregate_min(const Value& values) { return extreme(values, -1); }
Value aggregate_max(const Value& values) { return extreme(values, 1); }
Value aggregate_min(const Value& n, const Value& values) { return extremes(n, values, -1); }
Value aggregate_max(const Value& n, const Value& values) { return extremes(n, values, 1); }

Value aggregate_rand(const Value& values) {
  std::span<const Value> xs = values.items();
  return xs[pick(xs.size())];
}

Value aggregate_rand(const Value& n, const Value& values) {
  std::span<const Value> xs = values.items();
  const double count = number(n).as_number();
  VectorBuilder out;
  // Draws are independent, so a value may come up repeatedly and n may exceed the collection. A
  // fraction rounds up, 2.5 giving three draws. For n of 0 or less nothing is drawn, so even an
  // empty collection gives an empty vector.
  for (std::int64_t i = 0; static_cast<double>(i) < count; ++i) out.conj(xs[pick(xs.size())]);
  return std::move(out).build();
}

Value aggregate_sample(const Value& n, const Value& values) {
  std::vector<Value> xs = elements(values);
  Random& rng = thread_random();
  // Fisher-Yates: every order equally likely.
  for (std::size_t i = xs.size(); i > 1; --i) std::swap(xs[i - 1], xs[rng.next_below(i)]);
  const double limit = number(n).as_number();
  // No position is taken twice, so a limit at or above the size returns everything, shuffled. A
  // fraction is cut here, 2.5 giving two values, and a negative limit becomes 0 before the cast to
  // an unsigned size.
  if (limit < static_cast<double>(xs.size())) xs.resize(limit > 0 ? static_cast<std::size_t>(limit) : 0);
  return Value::vector(std::move(xs));
}

}  // namespace zorva::store::built_ins
