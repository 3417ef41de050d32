// The keychain credential store against a real Secret Service, on a Qt event loop: run by
// secret_service_session.sh inside a private D-Bus session, SecretServiceTest with its own
// gnome-keyring-daemon, HungSecretServiceTest (--no-keyring) with one that never answers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QUuid>
#include <chrono>
#include <cstdlib>

#include "core/log.h"
#include "core/qtloop/qt_loop.h"
#include "platform/credential_store.h"

namespace zorva::platform {
namespace credential_store_secret_service_test {

QCoreApplication& qt_app() {
  static int argc = 1;
  static char name[] = "secret_service_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

class SecretServiceTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kRealCap{20000};

  void SetUp() override {
    qt_app();
    const char* dir = std::getenv("ZORVA_SECRETS_TEST_DIR");
    ASSERT_NE(dir, nullptr) << "run through secret_service_session.sh";
    folder_ = QString::fromUtf8(dir);
    loop_ = std::make_unique<async::QtLoop>(time_);
  }
  void TearDown() override {
    // Every job has deleted itself once finished. (Deferred deletes wait for an event loop level
    // that pump_until never enters, so they are delivered by hand.)
    EXPECT_TRUE(loop_->pump_until(
        [] {
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          return QtKeychainJobs::live_jobs() == 0;
        },
        kRealCap));
    loop_.reset();
  }

  template <class T>
  T await(const async::Future<T>& f) {
    EXPECT_TRUE(loop_->pump_until([&] { return f.is_ready(); }, kRealCap)) << "the keychain did not answer";
    return f.get();
  }

  // The files under the test folder that hold `bytes`.
  std::vector<std::string> files_holding(const std::string& bytes) const {
    std::vector<std::string> found;
    QDirIterator it(folder_, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      if (file.open(QIODevice::ReadOnly) && file.readAll().contains(QByteArray::fromStdString(bytes)))
        found.push_back(file.fileName().toStdString());
    }
    return found;
  }

  async::QtLoop::Time time_ = async::QtLoop::Time::real;
  QString folder_;
  std::unique_ptr<async::QtLoop> loop_;
};

TEST_F(SecretServiceTest, ASecretIsStoredAndReadBackAndNeverLandsInAFileInClear) {
  log::Capture capture;
  const std::string secret = "rt-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "+/=";
  const std::string key = "zorva.firebase-rest.refresh-token";
  {
    KeychainCredentialStore store;
    await(store.write(key, secret));
    EXPECT_FALSE(store.is_in_memory()) << "the Secret Service took the secret";
  }
  // A store of its own, as in the next run.
  KeychainCredentialStore store;
  EXPECT_EQ(await(store.read(key)), secret);
  EXPECT_EQ(await(store.read("zorva.no-such-key")), std::nullopt);
  EXPECT_FALSE(store.is_in_memory());

  // The keyring's file exists, and no file holds the secret in clear.
  EXPECT_TRUE(QFile::exists(folder_ + "/data/keyrings/login.keyring"));
  EXPECT_EQ(files_holding(secret), std::vector<std::string>{});

  await(store.remove(key));
  EXPECT_EQ(await(KeychainCredentialStore().read(key)), std::nullopt);
  EXPECT_TRUE(capture.lines().empty()) << capture.lines().front();
}

// Kit timers on fake time, the keychain's D-Bus calls for real.
class HungSecretServiceTest : public SecretServiceTest {
 protected:
  HungSecretServiceTest() { time_ = async::QtLoop::Time::fake; }

  void SetUp() override {
    SecretServiceTest::SetUp();
    service_.start(QStringLiteral(ZORVA_HUNG_SECRET_SERVICE), {});
    ASSERT_TRUE(
        loop_->pump_until([this] { return read_service() && seen_.find("ready") != std::string::npos; }, kRealCap));
  }
  void TearDown() override {
    service_.kill();
    service_.waitForFinished();
    SecretServiceTest::TearDown();
  }

  bool read_service() {
    seen_ += service_.readAllStandardOutput().toStdString();
    return true;
  }

  QProcess service_;
  std::string seen_;
};

TEST_F(HungSecretServiceTest, AJobPastItsLimitIsLeftToFinishWhileJobsBehindItKeepTheirLimits) {
  log::Capture capture;
  KeychainCredentialStore store;
  const std::string key = "zorva.firebase-rest.refresh-token";
  auto written = store.write(key, "rt-kept-in-memory");
  ASSERT_TRUE(
      loop_->pump_until([this] { return read_service() && seen_.find("call ") != std::string::npos; }, kRealCap))
      << "the keychain's call reached the service";

  loop_->advance(std::chrono::seconds(3));
  auto read = store.read(key);
  loop_->advance(KeychainCredentialStore::kJobTimeLimit - std::chrono::seconds(3));
  ASSERT_TRUE(written.is_ready()) << "the write gave up at its limit";
  EXPECT_TRUE(store.is_in_memory());
  EXPECT_FALSE(read.is_ready()) << "the read waits behind it with a limit of its own";
  EXPECT_EQ(QtKeychainJobs::live_jobs(), 2) << "a job past its limit is not deleted";
  loop_->advance(std::chrono::seconds(3));
  ASSERT_TRUE(read.is_ready());
  EXPECT_EQ(read.get(), "rt-kept-in-memory");

  // The service goes away: the bus fails the calls still waiting, the jobs finish late and delete
  // themselves (TearDown waits for that), and their outcomes change nothing.
  service_.kill();
  ASSERT_TRUE(service_.waitForFinished());
  ASSERT_TRUE(loop_->pump_until(
      [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return QtKeychainJobs::live_jobs() == 0;
      },
      kRealCap));
  EXPECT_EQ(await(store.read(key)), "rt-kept-in-memory");
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("time limit"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("rt-kept-in-memory"), std::string::npos) << lines[0];
}

}  // namespace credential_store_secret_service_test
}  // namespace zorva::platform
