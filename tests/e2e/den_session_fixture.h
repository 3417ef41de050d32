// A session "Den" on the development backend, hosted by the fixture's user with "bo" as a
// member and the session intents on: the setting of the intent tests that act on one session.
#pragma once

#include <string>

#include "core/edn.h"
#include "support/dev_backend_fixture.h"

namespace zorva::testing {

class DenSessionTest : public DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    backend().add_account(user_);
    backend().add_account(bo_);
    sessions().set_session_intents(true);
    id_ = sessions().host_session(user_, "Den");
    sessions().place(bo_, id_);
  }
  devbackend::SessionServer& sessions() { return backend().sessions(); }
  // `intent` from `who` with `payload` (EDN) on the Den session.
  Value ask(const devbackend::Account& who, const char* intent, const char* payload) {
    using namespace literals;
    return sessions().answer_intent(who, Value::keyword(intent), edn::read(payload).assoc("session-id"_kw, id_));
  }
  static Value code_of(const Value& reply) {
    using namespace literals;
    return reply.get("error"_kw).get("code"_kw);
  }

  devbackend::Account bo_{"bo@zorva.test", "bopass", "user-bo", false};
  std::string id_;
};

}  // namespace zorva::testing
