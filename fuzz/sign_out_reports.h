// The forced sign-out as the stream targets see it: a handler that records each report, installed
// once per process, and the check that a frame reported a replaced sign-in exactly when it says so.
#pragma once

#include <string>
#include <vector>

#include "app/api/auth/invalidation.h"
#include "fuzz_support.h"

namespace zorva::fuzz {

// The reports since the last clear; the first call installs the recording handler.
inline std::vector<Value>& sign_out_reports() {
  static std::vector<Value> reports;
  static const bool installed = app::auth::invalidation::register_handler([](Value report) {
    reports.push_back(std::move(report));
    return async::Future<Value>::ready(Value::map({{"success"_kw, true}}));
  });
  (void)installed;
  return reports;
}

// A frame that reports a replaced sign-in reaches the handler exactly once, with the auth
// generation of its connection; any other frame never does.
inline void check_sign_out_reports(const Value& decoded, std::int64_t auth_generation) {
  const std::vector<Value>& reports = sign_out_reports();
  const bool replacement = decoded.is_map() && app::auth::invalidation::is_replacement_error(decoded);
  if (reports.size() != (replacement ? 1u : 0u))
    fail("the sign-out handler got " + std::to_string(reports.size()) + " reports");
  if (replacement && reports[0].get("auth-generation"_kw) != Value(auth_generation))
    fail("a replacement report carries another auth generation: " + to_edn(reports[0]));
}

}  // namespace zorva::fuzz
