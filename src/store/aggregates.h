// The built-in aggregates: the functions a query's :find may apply to the
// values of one group of rows, as in (count ?e), (max 3 ?score) or
// (sample 5 ?name).
//
// `aggregates` holds 12 entries keyed by symbols without namespace: count,
// count-distinct, distinct, sum, avg, median, variance, stddev, min, max,
// rand, sample. Each function takes the group's values as its last argument
// (a sequence with one value per row, duplicates included, in row order);
// min, max and rand optionally, and sample always, take a count n first.
//
// Conventions:
//  - orderings (min, max, median) use the value layer's compare (nil first,
//    numbers by value whatever their kind, texts by code units), not the
//    store's value_compare; two values compare cannot order raise its error;
//  - sum folds with the query function "+" from the integer 0, so integers
//    stay integers and int64 overflow raises; avg, variance and stddev are
//    real numbers; variance divides by n, not n - 1;
//  - a value of the wrong kind raises a TypeError, a wrong argument count
//    an ArgumentError "Wrong number of args (n) passed to: name";
//  - rand and sample draw from the thread's random source (core/random.h),
//    which tests seed with seed_random.
//
// The table is built once, on first use. Loop thread only.
#pragma once

#include <span>

#include "core/value.h"

namespace zorva::store::built_ins {

// symbol -> function value.
const Value& aggregates();
// The aggregate under a symbol, or nullptr.
const Value* find_aggregate(const Value& key);

// The aggregates the store defines itself, callable directly. `values` is a
// sequence (vector, list or nil).
Value aggregate_count_distinct(const Value& values);
Value aggregate_sum(const Value& values);
Value aggregate_avg(const Value& values);
Value aggregate_median(const Value& values);
Value aggregate_variance(const Value& values);
Value aggregate_stddev(const Value& values);
// The smallest / largest value (the first met among equal ones).
Value aggregate_min(const Value& values);
Value aggregate_max(const Value& values);
// The n smallest / largest values, ascending. At n = 0 max keeps the
// largest value and min keeps none (the walk compares with the extreme of
// an empty selection, which is nil).
Value aggregate_min(const Value& n, const Value& values);
Value aggregate_max(const Value& n, const Value& values);
// One value picked uniformly; or a vector of n independent picks.
Value aggregate_rand(const Value& values);
Value aggregate_rand(const Value& n, const Value& values);
// Up to n values without repetition, in a uniformly random order.
Value aggregate_sample(const Value& n, const Value& values);

}  // namespace zorva::store::built_ins
