// Bytes of hosted asset files downloaded since the last usage heartbeat that went out, each URL
// counted once. Loop thread only.
//
// Invariants:
// (1) The pending count is never negative.
// (2) A URL adds its size at most once between two clears.
#pragma once

#include <cstdint>
#include <string>

#include "core/value.h"

namespace zorva::app::usage::egress {

// Adds `byte_count` (an integer; nil counts as 0) for `url` when it is positive and the URL was
// not counted since the last clear.
void report_url_bytes(const std::string& url, const Value& byte_count);

std::int64_t pending_bytes();

// Takes `sent_count` (nil or negative counts as 0) off the pending count, never below zero, and
// returns the amount taken. Bytes counted after the heartbeat read the count stay pending.
std::int64_t drain_pending_bytes(const Value& sent_count);

// Forgets the pending count and the counted URLs.
void clear();

}  // namespace zorva::app::usage::egress
