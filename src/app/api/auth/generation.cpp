/*
 * A single plain counter, not atomic; work begun before the first advance() carries generation 0
 * and counts as current.
 */
#include "app/api/auth/generation.h"

namespace zorva::app::auth::generation {

namespace {
std::int64_t generation = 0;
}  // namespace

std::int64_t advance() { return ++generation; }

std::int64_t current() { return generation; }

bool is_current(const Value& g) { return g.is_int() && g.as_int() == generation; }

}  // namespace zorva::app::auth::generation
