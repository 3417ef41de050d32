// Auth generations: a count that every fill and every clear of the auth-session record advances,
// so that work started under one sign-in can tell, when it finishes, whether that sign-in is
// still the current one. Loop thread only.
//
// Invariant: the generation only grows during the life of the process.
#pragma once

#include <cstdint>

#include "core/value.h"

namespace zorva::app::auth::generation {

// Adds one and returns the new generation. Called only when the auth-session record is set or
// cleared.
std::int64_t advance();

std::int64_t current();

// True when `generation` is an integer equal to the current generation; nil is never current.
bool is_current(const Value& generation);

}  // namespace zorva::app::auth::generation
