#include "app/usage/egress.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace zorva::app::usage::egress {

namespace {

std::int64_t pending = 0;
std::set<std::string, std::less<>> reported_urls;

// An integer count; a double is truncated, anything else counts as 0.
std::int64_t as_count(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_double()) {
    const double d = v.as_double();
    // Out-of-range and NaN sizes count as nothing rather than overflowing.
    if (!(d > -9.0e18 && d < 9.0e18)) return 0;
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

}  // namespace

void report_url_bytes(const std::string& url, const Value& byte_count) {
  const std::int64_t b = as_count(byte_count);
  if (b <= 0 || reported_urls.contains(url)) return;
  reported_urls.insert(url);
  // Saturates: a backend that reports absurd sizes cannot wrap the count negative.
  pending = b > INT64_MAX - pending ? INT64_MAX : pending + b;
}

std::int64_t pending_bytes() { return pending; }

std::int64_t drain_pending_bytes(const Value& sent_count) {
  const std::int64_t s = std::max<std::int64_t>(0, as_count(sent_count));
  pending = std::max<std::int64_t>(0, pending - s);
  return s;
}

void clear() {
  pending = 0;
  reported_urls.clear();
}

}  // namespace zorva::app::usage::egress
