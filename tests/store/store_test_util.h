// Helpers shared by the store tests: readable Values in failure output, and
// capture of the store's errors (message and data map).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "core/edn.h"
#include "core/error.h"
#include "core/value.h"

namespace zorva {

inline void PrintTo(const Value& v, std::ostream* os) { *os << to_edn(v); }

namespace store_test {

struct Caught {
  std::string message;
  Value data;
  std::string kind;  // "Error", "TypeError", ...
};

// The error `f` throws, or nullopt when it returns normally.
template <class F>
std::optional<Caught> catch_error(F&& f) {
  try {
    f();
  } catch (const TypeError& e) {
    return Caught{e.message(), e.data(), "TypeError"};
  } catch (const ArgumentError& e) {
    return Caught{e.message(), e.data(), "ArgumentError"};
  } catch (const IndexError& e) {
    return Caught{e.message(), e.data(), "IndexError"};
  } catch (const ProtocolError& e) {
    return Caught{e.message(), e.data(), "ProtocolError"};
  } catch (const Error& e) {
    return Caught{e.message(), e.data(), "Error"};
  }
  return std::nullopt;
}

inline Value kw(std::string_view s) { return Value::keyword(s); }
inline Value read(std::string_view edn_text) { return edn::read(edn_text); }

}  // namespace store_test
}  // namespace zorva

// Asserts that `expr` throws a zorva::Error with exactly this message and
// data map (written as EDN; "nil" for none).
#define EXPECT_STORE_ERROR(expr, msg, data_edn)                             \
  do {                                                                      \
    auto caught_ = ::zorva::store_test::catch_error([&] { (void)(expr); }); \
    if (!caught_) {                                                         \
      ADD_FAILURE() << "expected an error from " #expr;                     \
    } else {                                                                \
      EXPECT_EQ(caught_->message, (msg));                                   \
      EXPECT_EQ(caught_->data, ::zorva::edn::read(data_edn));               \
    }                                                                       \
  } while (0)
