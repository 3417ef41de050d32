// The speech load-test state against the development backend's simulated test, in fake time:
// what a start sends, the guard against a second start, a test that stops at its run limit or on
// a stop and is kept once, and the replies of an account without the right.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/action/asr_load_test.h"
#include "core/edn.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::app::state::asr_load_test {
namespace load_test_backend_test {

using std::chrono::milliseconds;
constexpr std::string_view kPath = "/v1/admin/asr/load-test";

class LoadTestBackendTest : public zorva::testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    state_cell()->reset(initial_state());
  }
  void TearDown() override {
    state_cell()->reset(initial_state());
    DevBackendTest::TearDown();
  }
  std::vector<devbackend::RecordedRequest> requests(std::string_view method) {
    std::vector<devbackend::RecordedRequest> out;
    for (const auto& r : backend().requests_to(kPath))
      if (r.method == method) out.push_back(r);
    return out;
  }
  Value load_test() { return state().get("load-test"_kw); }
  void poll() { await(refresh_load_test()); }
};

TEST_F(LoadTestBackendTest, StartSendsTheCopiesAndTheStaggerFlagOnceWhileBusy) {
  sign_in(admin_);
  poll();
  ASSERT_EQ(load_test().get("state"_kw), "idle"_kw);
  set_speakers(1);
  set_stagger(false);
  const async::Future<void> first = start();
  const async::Future<void> second = start();
  EXPECT_TRUE(second.is_ready()) << "a second start while busy finishes at once";
  EXPECT_EQ(state().get("busy?"_kw), Value(true));
  await(first);
  EXPECT_EQ(state().get("busy?"_kw), Value(false));
  ASSERT_EQ(requests("POST").size(), 1u);
  EXPECT_EQ(requests("POST")[0].parsed_body, edn::read("{:copies 0 :stagger? false}"));
  EXPECT_EQ(load_test().get("state"_kw), "running"_kw);
  EXPECT_TRUE(is_baseline_run(load_test()));

  // Stop ends it; the stopped test is kept once, though the stop's reply and a poll both carry it.
  await(stop());
  poll();
  EXPECT_EQ(load_test().get("state"_kw), "stopped"_kw);
  EXPECT_EQ(load_test().get("stop-reason"_kw), "stopped-by-admin"_kw);
  ASSERT_EQ(state().get("results"_kw).count(), 1u);
  EXPECT_EQ(state().get("results"_kw).nth(0).get("test-id"_kw), load_test().get("test-id"_kw));
}

TEST_F(LoadTestBackendTest, TheDefaultSpeakersAreNotClampedUntilChanged) {
  sign_in(admin_);
  backend().load_tests().settings().max_copies = 2;
  poll();
  await(start());
  ASSERT_EQ(requests("POST").size(), 1u);
  EXPECT_EQ(requests("POST")[0].parsed_body, edn::read("{:copies 3 :stagger? true}"));
  EXPECT_EQ(state().get("error"_kw), Value("The number of copies is out of range."));
  EXPECT_EQ(load_test().get("state"_kw), "idle"_kw) << "the last good status stays under the error";
}

TEST_F(LoadTestBackendTest, ATestStopsAtItsRunLimitAndIsKeptOnce) {
  sign_in(admin_);
  backend().load_tests().settings().max_duration_ms = 6000;
  set_speakers(3);
  await(start());
  const Value id = load_test().get("test-id"_kw);
  loop().advance(milliseconds(4000));
  poll();
  EXPECT_EQ(load_test().get("state"_kw), "running"_kw);
  EXPECT_EQ(load_test().get("elapsed-ms"_kw), Value(4000));
  loop().advance(milliseconds(2000));
  poll();
  loop().advance(milliseconds(2000));
  poll();
  EXPECT_EQ(load_test().get("state"_kw), "stopped"_kw);
  EXPECT_EQ(load_test().get("stop-reason"_kw), "max-duration"_kw);
  EXPECT_EQ(load_test().get("elapsed-ms"_kw), Value(6000));
  EXPECT_EQ(state().get("results"_kw), Value::vector({load_test()}));

  // The next test is another id, and the first stays below it.
  await(start());
  EXPECT_NE(load_test().get("test-id"_kw), id);
  loop().advance(milliseconds(6000));
  poll();
  ASSERT_EQ(state().get("results"_kw).count(), 2u);
  EXPECT_EQ(state().get("results"_kw).nth(1).get("test-id"_kw), id);
}

TEST_F(LoadTestBackendTest, AnAccountWithoutTheRightIsForbiddenAndKeepsWhatItHad) {
  sign_in(admin_);
  poll();
  const Value shown = load_test();
  sign_in(user_);
  poll();
  EXPECT_EQ(state().get("forbidden?"_kw), Value(true));
  EXPECT_EQ(load_test(), shown);
  await(start());
  EXPECT_EQ(state().get("forbidden?"_kw), Value(true));
  EXPECT_TRUE(requests("POST").size() == 1u) << "the start was sent and refused";

  sign_in(admin_);
  backend().load_tests().settings().available = false;
  poll();
  EXPECT_EQ(state().get("forbidden?"_kw), Value(false));
  EXPECT_EQ(load_test().get("available?"_kw), Value(false));
}

}  // namespace load_test_backend_test
}  // namespace zorva::app::state::asr_load_test
