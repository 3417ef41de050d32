// A finished HTTP exchange (status from the first two bytes, the rest as the body) through the
// transport's reply handling. Besides not crashing it must hold: the result never throws and is a
// map that prints and reads back equal; a body that reads as an EDN map gives exactly that map with
// :http/status, an EDN nil gives {:http/status s}, any other EDN value :http-request-failed, and a
// body that is not EDN :invalid-edn-response with the status. Checking the result for a replaced
// sign-in never throws.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/api/auth/invalidation.h"
#include "app/api/transport/http.h"
#include "core/edn.h"
#include "fuzz_support.h"

using namespace zorva;
using zorva::fuzz::fail;

namespace {

Value error_code(const Value& result) { return result.get("error"_kw).get("code"_kw); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  net::HttpResponse response;
  response.status = data[0] | (data[1] << 8);
  response.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);

  Value result;
  try {
    result = api::transport::http::reply_result(response);
  } catch (...) {
    fail("the reply handling threw");
  }
  if (!result.is_map()) fail("the result is not a map: " + to_edn(result));
  if (!(edn::read(edn::print(result)) == result)) fail("the result does not read back: " + to_edn(result));

  // The body as the reply handling should have read it.
  Value body;
  bool is_edn = true;
  try {
    body = edn::read(response.body);
  } catch (const Error&) {
    is_edn = false;
  }
  const Value status(static_cast<std::int64_t>(response.status));
  if (!is_edn) {
    if (error_code(result) != "invalid-edn-response"_kw || result.get("success"_kw) != Value(false) ||
        result.get("http/status"_kw) != status)
      fail("a body that is not EDN gave " + to_edn(result));
  } else if (body.is_nil()) {
    if (!(result == Value::map({{"http/status"_kw, status}}))) fail("a nil body gave " + to_edn(result));
  } else if (body.is_map()) {
    if (!(result == body.assoc("http/status"_kw, status))) fail("a map body gave " + to_edn(result));
  } else if (error_code(result) != "http-request-failed"_kw || result.get("success"_kw) != Value(false)) {
    fail("a body that is neither a map nor nil gave " + to_edn(result));
  }

  try {
    (void)app::auth::invalidation::is_replacement_error(result);
  } catch (...) {
    fail("checking the result for a replaced sign-in threw");
  }
  return 0;
}
