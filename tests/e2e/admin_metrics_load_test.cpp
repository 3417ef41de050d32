// Loading the usage report from the development backend, in fake time: the query each period
// sends, how replies of every kind end in the state, and stale replies dropped by request id.
#include <gtest/gtest.h>

#include <QUrlQuery>
#include <chrono>
#include <functional>
#include <string>

#include "app/action/admin_metrics.h"
#include "app/state/admin_metrics.h"
#include "core/edn.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::app::action::admin_metrics {
namespace admin_metrics_load_test {

using namespace std::chrono_literals;
using devbackend::Reply;
namespace metrics = state::admin_metrics;

// The backend files requests and queued replies under this path, so load() has to reach it for
// requests() and last_query() to see anything.
constexpr std::string_view kUsage = "/v1/admin/usage";

// Each test signs in, chooses a period through the actions and awaits load(), whose value is the
// state the load ended in. Tests that look at the state while a load is still running read it
// through status() instead.
class AdminMetricsLoadTest : public testing::DevBackendTest {
 protected:
  // The cell is reached through a free function and is not part of the fixture, so it is reset
  // here or a test would start with its predecessor's period and error. The base goes first. The
  // date in this state has to be 2024-01-01, because the week and month queries below carry it.
  void SetUp() override {
    DevBackendTest::SetUp();
    metrics::state_cell()->reset(metrics::initial_state(Value(metrics::today_utc())));
  }

  // Counts what arrived at the server, which lets a test wait until a request is really out before
  // it moves the fake clock.
  std::size_t requests() { return backend().requests_to(kUsage).size(); }
  // Needs at least one recorded request, since back() on an empty list is undefined; call it after
  // a load has been awaited.
  std::string last_query() { return backend().requests_to(kUsage).back().query; }
  Value status() const { return metrics::state().get("status"_kw); }
  Value error() const { return metrics::state().get("error"_kw); }
};

TEST_F(AdminMetricsLoadTest, EachPeriodSendsItsQueryAndTheReportIsStoredEnriched) {
  sign_in(admin_);
  // The choice is a function and not a value because it has to run inside the loop, after the
  // previous case's load. The state is not reset between cases, so each choice must fully replace
  // the one before.
  struct Case {
    const char* name;
    std::function<void()> choose;
    std::string query;
    Value from, to;
  };
  // The clock stands at midnight UTC on 2024-01-01, a Monday. The week therefore ends on the 8th
  // and the month on 1 February. Counting back 24 hours gives midnight on 2023-12-31, and 1.5
  // hours, or 90 minutes, gives 22:30 that evening. The range comes back as the two dates that
  // were sent, with no time added.
  const Case cases[] = {
      {"week", [] { select_period("week"_kw); }, "period=week&date=2024-01-01", "2024-01-01T00:00:00.000Z",
       "2024-01-08T00:00:00.000Z"},
      {"month", [] { select_period("month"_kw); }, "period=month&date=2024-01-01", "2024-01-01T00:00:00.000Z",
       "2024-02-01T00:00:00.000Z"},
      {"24 hours", [] { set_lookback(24, "hour"_kw); }, "period=lookback&amount=24&unit=hour",
       "2023-12-31T00:00:00.000Z", "2024-01-01T00:00:00.000Z"},
      {"1.5 hours", [] { set_lookback(1.5, "hour"_kw); }, "period=lookback&amount=1.5&unit=hour",
       "2023-12-31T22:30:00.000Z", "2024-01-01T00:00:00.000Z"},
      {"range",
       [] {
         // No select_period goes before these calls: the case ahead of this one left a lookback,
         // and setting the range's parts is enough to make the query say period=range.
         set_range_part("range-from"_kw, "2024-01-01");
         set_range_part("range-to"_kw, "2024-01-31");
       },
       "period=range&from=2024-01-01&to=2024-01-31", "2024-01-01", "2024-01-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The query is built from the state, so the choice has to come before load().
    c.choose();
    const Value after = await<Value>(load());
    EXPECT_EQ(last_query(), c.query);
    EXPECT_EQ(after.get("status"_kw), "success"_kw) << edn::print(after.get("error"_kw));
    const Value report = after.get("report"_kw);
    // The report repeats the period it was made for; comparing it with the state's shows that the
    // answer belongs to the choice.
    EXPECT_EQ(report.get("period"_kw), after.get("period"_kw));
    EXPECT_EQ(report.get("from"_kw), c.from);
    EXPECT_EQ(report.get("to"_kw), c.to);
    // Enriched: every user row carries all three billable features.
    EXPECT_EQ(report.get("by-user"_kw).nth(0).get("features"_kw).count(), 3u);
    // The same five users are counted in every case, even for the window of 90 minutes.
    EXPECT_EQ(report.get("total-user-count"_kw), Value(5));
  }
}

TEST_F(AdminMetricsLoadTest, RangeTextsArriveAsTypedAfterDecoding) {
  sign_in(admin_);
  // Unescaped, the ampersand would end this value early. In the text below, the hash would begin a
  // fragment and the percent sign an escape.
  set_range_part("range-from"_kw, "2024-01-01 & more");
  set_range_part("range-to"_kw, "a+b=c?d#e%");
  const Value after = await<Value>(load());
  // QUrlQuery splits at the separators first and decodes afterwards, and it leaves a plus sign as
  // a plus. A text that was not escaped would therefore come back cut short or as extra items.
  const QUrlQuery q(QString::fromStdString(last_query()));
  EXPECT_EQ(q.queryItemValue("from", QUrl::FullyDecoded).toStdString(), "2024-01-01 & more");
  EXPECT_EQ(q.queryItemValue("to", QUrl::FullyDecoded).toStdString(), "a+b=c?d#e%");
  // This is the item a bare ampersand in the From text would have created.
  EXPECT_FALSE(q.hasQueryItem(" more"));
  EXPECT_EQ(after.get("status"_kw), "error"_kw) << "the backend reads no date in either";
}

// The backend once answered any range with a report, dates or not. A range it cannot read now
// fails the load with the backend's reason, which the error card shows.
TEST_F(AdminMetricsLoadTest, ARangeWithoutTwoDatesInOrderFailsWithTheBackendsReason) {
  sign_in(admin_);
  struct Case {
    const char* name;
    Value from, to;
    const char* message;
  };
  // One reason covers a missing bound, a text that is no date and a day that does not exist. Only
  // two readable dates in the wrong order get a reason of their own.
  const char* unreadable = "A range needs a From and a To date, each written YYYY-MM-DD.";
  // February 2024 has 29 days, so 2024-02-30 has the right form and still names no day.
  const Case cases[] = {
      {"neither bound", Value(), Value(), unreadable},
      {"only a From date", "2024-01-01", Value(), unreadable},
      {"garbage", "garbage", "2024-01-31", unreadable},
      {"no such day", "2024-02-30", "2024-03-01", unreadable},
      {"reversed", "2024-02-01", "2024-01-01", "The range's From date is after its To date."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bounds are written straight into the cell below, past set_range_part, so the range has
    // to be selected here.
    select_period("range"_kw);
    // Bounds never typed are nil, as in a fresh state.
    metrics::state_cell()->reset(metrics::state().assoc("range-from"_kw, c.from).assoc("range-to"_kw, c.to));
    const Value after = await<Value>(load());
    EXPECT_EQ(after.get("status"_kw), "error"_kw);
    EXPECT_EQ(after.get("report"_kw), Value());
    // The whole map is compared, so an additional key in the stored error would fail the case as
    // well.
    EXPECT_EQ(after.get("error"_kw), Value::map({{"code"_kw, "invalid-usage-query"_kw}, {"message"_kw, c.message}}));
  }
  // A single day is a range in order.
  set_range_part("range-from"_kw, "2024-01-01");
  // From and To are equal here, which shows that only a From date later than the To date counts as
  // reversed.
  set_range_part("range-to"_kw, "2024-01-01");
  EXPECT_EQ(await<Value>(load()).get("status"_kw), "success"_kw);
}

TEST_F(AdminMetricsLoadTest, FailedLoadsEndInTheirStoredErrors) {
  struct Case {
    const char* name;
    Reply reply;
    Value status;
    Value code;
    Value message;  // nil: no message
  };
  // A small report with nothing wrong in it. The rows below change one thing about it or about its
  // status, so that the change alone explains the error.
  const Value valid_body = edn::read(R"({:success true :usage-report {:period :week :from nil :to nil
      :active-user-count 1 :totals {:cost 1 :quantity 1 :events 1} :by-user [] :by-platform [] :by-feature []}})");
  // The rows fail at different depths. A 401 wins over a readable body, a cut body fails in the
  // reader, and missing totals fail the check of the report's shape. The text "one" passes that
  // check and fails later, where a number is needed, hence its different code. That row has to
  // stay last, because the check after the loop reads the state it leaves.
  const Case cases[] = {
      {"401 over a valid body", Reply::edn(valid_body, 401), "error"_kw, "auth-required"_kw,
       "Your sign-in has expired. Please sign in again."},
      {"a truncated body", Reply::raw("{:success true :usage-report {:period"), "error"_kw, "invalid-edn-response"_kw,
       Value()},
      {"totals without :events",
       Reply::edn(valid_body.assoc("usage-report"_kw,
                                   valid_body.get("usage-report"_kw).assoc("totals"_kw, Value::map({{"cost"_kw, 1}})))),
       "error"_kw, "invalid-admin-usage-response"_kw, "The usage metrics response was not valid."},
      {"the backend's own error",
       Reply::edn(edn::read(R"({:success false :error {:code :bad-range :message "No."}})"), 400), "error"_kw,
       "bad-range"_kw, "No."},
      {"a figure that is not a number",
       Reply::edn(
           valid_body.assoc("usage-report"_kw, valid_body.get("usage-report"_kw).assoc("active-user-count"_kw, "one"))),
       "error"_kw, "admin-metrics-request-failed"_kw, "Expected a number, got String."},
  };
  sign_in(admin_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A queued reply answers one request, so each load uses up the reply of its own row.
    backend().queue_reply(std::string(kUsage), c.reply);
    const Value after = await<Value>(load());
    EXPECT_EQ(after.get("status"_kw), c.status);
    EXPECT_EQ(after.get("report"_kw), Value());
    EXPECT_EQ(after.get("error"_kw).get("code"_kw), c.code) << edn::print(after.get("error"_kw));
    if (!c.message.is_nil()) {
      EXPECT_EQ(after.get("error"_kw).get("message"_kw), c.message);
    }
  }
  // The type fault's failure carries no HTTP status in the state either way; the stored error is
  // the map alone.
  EXPECT_EQ(error().count(), 2u);
}

TEST_F(AdminMetricsLoadTest, AnAccountWithoutTheRightIsForbidden) {
  // The other tests sign in as admin_. For this account the refusal ends in a status of its own,
  // "forbidden", and not in the general "error".
  sign_in(user_);
  const Value after = await<Value>(load());
  EXPECT_EQ(after.get("status"_kw), "forbidden"_kw);
  EXPECT_EQ(after.get("error"_kw),
            Value::map({{"code"_kw, "forbidden"_kw},
                        {"message"_kw, "Your account is not authorized to view usage metrics."}}));
}

TEST_F(AdminMetricsLoadTest, AReplyHeldPastTheTransportLimitTimesOutWithoutAMessage) {
  sign_in(admin_);
  backend().queue_reply(std::string(kUsage), Reply::never());
  async::Task<Value> call = load();
  // The state says loading as soon as load() returns, before the request has reached the server.
  EXPECT_EQ(status(), "loading"_kw);
  // The request travels over real I/O while the time limit runs on the fake clock. Waiting for its
  // arrival makes sure that the limit is what ends the load.
  pump_until([&] { return requests() == 1; });
  loop().advance(15s);
  const Value after = await<Value>(call);
  EXPECT_EQ(after.get("status"_kw), "error"_kw);
  EXPECT_EQ(after.get("error"_kw).get("code"_kw), "http-request-timeout"_kw);
  // The key is absent, which is not the same as a message of nil.
  EXPECT_FALSE(after.get("error"_kw).contains("message"_kw));
}

TEST_F(AdminMetricsLoadTest, APeriodChangeDuringALoadDropsItsReply) {
  sign_in(admin_);
  // If this late reply were applied, the state would end as an error with the code :late, which is
  // easy to tell from idle.
  backend().queue_reply(std::string(kUsage), Reply::edn(edn::read("{:success false :error {:code :late}}")).after(2s));
  async::Task<Value> call = load();
  pump_until([&] { return requests() == 1; });
  // Choosing a period ends the loading state at once, without waiting for the request that is
  // still out.
  EXPECT_EQ(select_period("month"_kw).get("status"_kw), "idle"_kw);
  // The reply arrives now, when the state has already moved on to another request id.
  loop().advance(2s);
  const Value after = await<Value>(call);
  EXPECT_EQ(after.get("status"_kw), "idle"_kw);
  EXPECT_EQ(after.get("error"_kw), Value());
  EXPECT_EQ(after.get("period"_kw), "month"_kw);
}

TEST_F(AdminMetricsLoadTest, OfTwoLoadsOnlyTheSecondReplyIsApplied) {
  sign_in(admin_);
  // Both requests go out at the same fake time, so the replies are due at 3 and at 5 seconds.
  // Their different codes tell which one was applied.
  backend().queue_reply(std::string(kUsage), Reply::edn(edn::read("{:success false :error {:code :first}}")).after(3s));
  backend().queue_reply(std::string(kUsage),
                        Reply::edn(edn::read("{:success false :error {:code :second}}")).after(5s));
  async::Task<Value> first = load();
  // Replies are handed out in the order of arrival, so the first request must be in before the
  // second load starts.
  pump_until([&] { return requests() == 1; });
  async::Task<Value> second = load();
  pump_until([&] { return requests() == 2; });
  loop().advance(3s);
  // A load whose reply is dropped still finishes; its caller is not left waiting.
  await<Value>(first);
  EXPECT_EQ(status(), "loading"_kw) << "the first reply is dropped";
  loop().advance(2s);
  const Value after = await<Value>(second);
  EXPECT_EQ(after.get("status"_kw), "error"_kw);
  EXPECT_EQ(after.get("error"_kw).get("code"_kw), "second"_kw);
}

}  // namespace admin_metrics_load_test
}  // namespace zorva::app::action::admin_metrics
