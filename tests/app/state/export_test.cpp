/*
 * Exports the application's state to a text file in a temporary downloads folder and checks the
 * content, the replacement of an earlier file and the failure when there is no folder. The fixture
 * installs a file saver and the auth reads into their slots, and a hand-driven loop runs the
 * export task to its end. The saved text is read back as EDN and compared with the live
 * connection, auth and Firebase state. The helpers for the order of facts, the order of texts and
 * the export time are tested directly as well.
 */
#include "app/state/export.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "app/api/auth/firebase.h"
#include "app/api/auth/session.h"
#include "app/state/db_api.h"
#include "core/async_manual_loop.h"
#include "core/error.h"
#include "core/text.h"
#include "state_fixture.h"
#include "store/db.h"
#include "store/index_access.h"

namespace zorva::app::state::export_fn {
namespace export_test {

using testing::edn;
using testing::set_ui;

// Reads without newline translation, so the size is the exact byte count. A file that cannot be
// opened gives an empty string, which is why the first test checks that the file exists before
// reading it.
std::string read_file(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::string();
  const QByteArray bytes = f.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The saver's callback captures this fixture, so the slot must be emptied before the fixture goes
// away.
class Export : public testing::StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no export runs without a
    // valid temporary folder.
    ASSERT_TRUE(tmp_.isValid());
    // A downloads folder two levels below one that exists: the saver makes both.
    downloads_ = QDir(tmp_.path()).filePath("home/Downloads");
    file_saver_slot().install(
        std::make_shared<platform::DownloadsFileSaver>([this] { return downloads_.toStdString(); }));
    auth_reads_slot().install(api::auth::session::export_auth_reads());
  }
  // What the slots and the auth session hold does not belong to the fixture, so it is cleared
  // here. Otherwise the planted credentials or the fixture's callback could reach a later test.
  void TearDown() override {
    file_saver_slot().reset();
    auth_reads_slot().reset();
    api::auth::session::clear_auth_session();
  }

  // Runs the export to its end on the loop.
  Value run_export() {
    // The loop is run until it has nothing left to do, and the task should then be finished. get()
    // hands over the result or rethrows the export's error.
    async::Task<Value> task = export_fn();
    loop_.run_until_idle();
    EXPECT_TRUE(task.is_ready());
    return task.get();
  }
  QString file() const { return QDir(downloads_).filePath("zorva-app-state.txt"); }

  async::ManualLoop loop_;
  QTemporaryDir tmp_;
  QString downloads_;
};

TEST_F(Export, TheFileHoldsTheEightKeysAndNoCredential) {
  // The credentials of a signed-in account, planted where the export reads the auth session.
  const std::string token = "eyJhbGciOiJSUzI1NiJ9.planted-id-token-3f9a";
  const std::string credential = "planted-auth-session-credential-71c2";
  api::auth::session::set_auth_session(Value::map({{"id-token"_kw, token},
                                                   {"auth-session-credential"_kw, credential},
                                                   {"user-id"_kw, "u1"},
                                                   {"email"_kw, "ada@example.org"},
                                                   {"user-display-name"_kw, "Ada"}}));
  set_ui("ui/current-user-id"_kw, "u1");
  connection::app_transact(edn("[{:user/id \"u1\" :user/display-name \"Ada\"}]"));

  // Confirms the starting point: the folder is missing, so the file found afterwards proves that
  // the saver created the path.
  ASSERT_FALSE(QDir(downloads_).exists());
  const Value result = run_export();
  ASSERT_TRUE(QFile::exists(file()));
  const std::string saved = read_file(file());
  EXPECT_EQ(saved.find(token), std::string::npos);
  // Searching for a middle part of the token also catches an export that cuts or partly masks it,
  // which the search for the whole token would miss.
  EXPECT_EQ(saved.find("planted-id-token"), std::string::npos);
  EXPECT_EQ(saved.find(credential), std::string::npos);
  // The reported count equals the byte size here because this content is plain ASCII. With other
  // characters the two differ, as the test of a second export shows.
  EXPECT_EQ(result, Value::map({{"success"_kw, true}, {"bytes"_kw, static_cast<std::int64_t>(saved.size())}}));

  const Value doc = edn(saved);
  std::vector<std::string> keys;
  for (const MapEntry& e : doc.entries()) keys.push_back(to_text(e.key));
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{":app-session", ":auth-session", ":connection", ":exported-at", ":firebase",
                                            ":format", ":local-db-datoms", ":local-db-schema"}));
  EXPECT_EQ(doc.get("format"_kw), "zorva-app-state-export-v1");
  EXPECT_TRUE(std::regex_match(to_text(doc.get("exported-at"_kw)),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}(\d{3})?)")));
  EXPECT_EQ(doc.get("local-db-schema"_kw), connection::connection_state().get("schema"_kw));
  // The state's :conn entry holds the connection itself and is left out of the document; the other
  // entries are written as they are.
  EXPECT_EQ(doc.get("connection"_kw), connection::connection_state().dissoc("conn"_kw));
  // The token is reduced to a flag and its length, and the session credential to a flag alone.
  // :admin? is written as false although the planted session does not mention it.
  EXPECT_EQ(doc.get("auth-session"_kw), Value::map({{"email"_kw, "ada@example.org"},
                                                    {"user-id"_kw, "u1"},
                                                    {"user-display-name"_kw, "Ada"},
                                                    {"admin?"_kw, false},
                                                    {"id-token-present?"_kw, true},
                                                    {"id-token-length"_kw, static_cast<std::int64_t>(token.size())},
                                                    {"auth-session-present?"_kw, true}}));
  EXPECT_EQ(doc.get("firebase"_kw), api::auth::firebase::debug_state());
  const Value session = doc.get("app-session"_kw);
  EXPECT_EQ(session.count(), 14u);
  EXPECT_EQ(session.get("current-user-id"_kw), "u1");
  EXPECT_EQ(session.get("current-user-display-name"_kw), "Ada");
  EXPECT_EQ(session.get("listening?"_kw), true);
  EXPECT_EQ(session.get("api-state"_kw), edn("{:error nil :loading-action nil :diagnostic nil}"));
  EXPECT_EQ(doc.get("local-db-datoms"_kw), local_datoms());
}

// Every fact once, as [e a v], in the order of the triples' texts: entity 10 before entity 2.
TEST_F(Export, FactsInTheOrderOfTheirText) {
  // Twelve users push the entity ids past 9, which is needed to tell text order from number order.
  for (int i = 0; i < 12; ++i)
    connection::app_transact(Value::vector({Value::map({{"user/id"_kw, "u" + std::to_string(i)}})}));
  const Value facts = local_datoms();
  std::size_t stored = 0;
  for (const store::db::Datom& d : store::db::datoms(store::db::db_of(connection::db()), store::db::IndexName::eavt)) {
    (void)d;
    ++stored;
  }
  // The equal count matters together with the set comparison below: a set would hide a fact listed
  // twice, and the count exposes it.
  ASSERT_EQ(facts.count(), stored);
  // The very tuples of the query over every fact.
  SetBuilder as_set;
  for (const Value& t : facts.items()) as_set.conj(t);
  EXPECT_EQ(std::move(as_set).build(),
            db_api::q(edn("[:find ?entity ?attribute ?value :where [?entity ?attribute ?value]]"), connection::db()));
  std::vector<std::string> entities;
  for (std::size_t i = 0; i < facts.count(); ++i) {
    const Value t = facts.nth(static_cast<std::int64_t>(i));
    ASSERT_EQ(t.count(), 3u);
    const std::string e = to_edn(t.nth(0));
    // An id is added whenever it differs from the one before. If an entity's facts were split up,
    // as in 1, 10, 1, the id would appear twice and the sorted copy, 1, 1, 10, would no longer
    // match.
    if (entities.empty() || entities.back() != e) entities.push_back(e);
    if (i > 0) {
      EXPECT_TRUE(is_text_before(to_edn(facts.nth(static_cast<std::int64_t>(i - 1))), to_edn(t))) << i;
    }
  }
  // Each entity's facts together, the entities in the order of their decimal text.
  std::vector<std::string> by_text = entities;
  std::sort(by_text.begin(), by_text.end());
  EXPECT_EQ(entities, by_text);
  const auto at = [&](const char* e) { return std::find(entities.begin(), entities.end(), e) - entities.begin(); };
  EXPECT_LT(at("1"), at("10"));
  EXPECT_LT(at("10"), at("2"));
}

// Both exports go to the same name. The folder must end up with exactly one file, neither a
// numbered copy nor a leftover temporary one.
TEST_F(Export, ASecondExportReplacesTheFirst) {
  run_export();
  const std::string first = read_file(file());
  set_ui("ui/api-error-message"_kw, "Ünïcødé 🐉 failure");
  const Value result = run_export();
  const std::string second = read_file(file());
  EXPECT_NE(first, second);
  EXPECT_EQ(edn(second).get("app-session"_kw).get("session-api-error"_kw), "Ünïcødé 🐉 failure");
  // Characters, not bytes: the text outside ASCII makes the file longer than the count.
  EXPECT_EQ(result.get("bytes"_kw), static_cast<std::int64_t>(text::utf16_length(second).value()));
  EXPECT_LT(result.get("bytes"_kw).as_int(), static_cast<std::int64_t>(second.size()));
  EXPECT_EQ(QDir(downloads_).entryList(QDir::Files), QStringList{"zorva-app-state.txt"});
}

// An empty folder path makes the save fail. The error does not escape from the loop: the task
// still finishes, and get() raises it.
TEST_F(Export, WithoutADownloadsFolderNothingIsWritten) {
  file_saver_slot().install(std::make_shared<platform::DownloadsFileSaver>([] { return std::string(); }));
  async::Task<Value> task = export_fn();
  loop_.run_until_idle();
  ASSERT_TRUE(task.is_ready());
  try {
    task.get();
    ADD_FAILURE() << "the export succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "The path was found null or empty");
  }
  EXPECT_FALSE(QDir(downloads_).exists());
}

// The auth layer is read through its interface: what the installed reads give is what is written.
TEST_F(Export, TheAuthLayerIsReadThroughItsInterface) {
  // Gives fixed answers that differ from anything the session holds, so finding them in the
  // document shows that the export went through the slot.
  struct Fixed final : AuthReads {
    Value redacted_auth_session() const override { return edn("{:user-id \"fixed\" :id-token-present? false}"); }
    Value debug_state() const override { return edn("{:firebase-initialized? false :auth-source :firebase-rest}"); }
  };
  auth_reads_slot().install(std::make_shared<Fixed>());
  // Builds the text without saving it, so neither the loop nor the downloads folder is involved.
  const Value doc = edn(export_content());
  EXPECT_EQ(doc.get("auth-session"_kw), edn("{:user-id \"fixed\" :id-token-present? false}"));
  EXPECT_EQ(doc.get("firebase"_kw), edn("{:firebase-initialized? false :auth-source :firebase-rest}"));
}

// POSIX zone texts count westward, so "CET-1" is one hour ahead of UTC, and without a summer-time
// rule. The expected times do not depend on the machine's own zone.
TEST(ExportTexts, LocalTimeWithMillisecondsAndMicrosecondsWhenThereAreAny) {
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  const std::int64_t midnight = 1704067200LL * 1000000;  // 2024-01-01T00:00:00Z
  // Offsets are microseconds after midnight UTC. The fraction has three digits when the
  // microseconds are whole milliseconds and six otherwise: 123000 gives .123 and 456 gives
  // .000456. The last offset is 23:59:59.999999 UTC, which the extra hour carries into the next
  // day.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "2024-01-01 01:00:00.000"},
      {123000, "2024-01-01 01:00:00.123"},
      {123456, "2024-01-01 01:00:00.123456"},
      {456, "2024-01-01 01:00:00.000456"},
      {(23 * 3600 + 59 * 60 + 59) * 1000000LL + 999999, "2024-01-02 00:59:59.999999"},
  };
  for (const auto& [offset, expected] : cases) EXPECT_EQ(exported_at_text(Instant{midnight + offset}), expected);
  ::unsetenv("TZ");
  ::tzset();
}

// Text order is UTF-16 order, which is byte order except between characters above U+FFFF and
// those from U+E000 up; against a comparison of the UTF-16 forms, over random texts.
TEST(ExportTexts, TextOrderIsUtf16Order) {
  // After the shared "[1" a space meets "0", and the space sorts first, so entity 1 precedes 10.
  // Then "1" sorts before "2", which puts 10 ahead of 2.
  EXPECT_TRUE(is_text_before("[1 :a 1]", "[10 :a 1]"));
  EXPECT_TRUE(is_text_before("[10 :a 1]", "[2 :a 1]"));
  EXPECT_TRUE(is_text_before("[1 :session/id 1]", "[1 :session/name 1]"));
  // The dragon starts with the surrogate D83D in UTF-16, below FF61. In UTF-8 it starts with F0,
  // above the EF of U+FF61, so comparing bytes would give the opposite answer.
  EXPECT_TRUE(is_text_before("\U0001F409", "\uFF61"));
  // The order is strict, so equal texts are not before one another, as sorting requires.
  EXPECT_FALSE(is_text_before("same", "same"));
  std::mt19937 rng(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
  const std::vector<std::string> pieces = {"a", "b", "[", "1", "é", "\uFF61", "\U0001F409", "\uE000", "\u00FF"};
  // Joins up to four pieces and may give an empty text. With so few pieces, shared beginnings and
  // texts that are prefixes of one another come up often.
  auto random_text = [&] {
    std::string s;
    for (unsigned n = rng() % 5; n > 0; --n) s += pieces[rng() % pieces.size()];
    return s;
  };
  for (int i = 0; i < 5000; ++i) {
    const std::string a = random_text();
    const std::string b = random_text();
    EXPECT_EQ(is_text_before(a, b), text::to_utf16(a) < text::to_utf16(b)) << a << " | " << b;
  }
}

}  // namespace export_test
}  // namespace zorva::app::state::export_fn
