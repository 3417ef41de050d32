// The keychain credential store's limits and fallback, on fake time with scripted keychain jobs.
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/async_manual_loop.h"
#include "core/log.h"

namespace zorva::platform {
namespace credential_store_test {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Op = KeychainJobs::Op;
using Status = KeychainOutcome::Status;

// Keychain jobs that answer only when the test says so (or never).
class ScriptedJobs final : public KeychainJobs {
 public:
  // What one start call was given. The done callback is kept here, so a job stays pending until
  // answer runs it, and one that is never answered stands for a hung keychain.
  struct Job {
    Op op;
    std::string key;
    std::string secret;
    Done done;
  };
  // The list belongs to the fixture, because the store takes ownership of this object and a test
  // could not look inside it afterwards.
  explicit ScriptedJobs(std::vector<Job>& started) : started_(started) {}
  void start(Op op, const std::string& key, const std::string& secret, Done done) override {
    started_.push_back({op, key, secret, std::move(done)});
  }

 private:
  std::vector<Job>& started_;
};

class KeychainStoreTest : public ::testing::Test {
 protected:
  KeychainStoreTest() : store_(std::make_unique<ScriptedJobs>(jobs_)) {}

  // The job reports, as QtKeychain's would: through the loop.
  void answer(std::size_t i, Status status, std::string secret = {}, std::string error = {}) {
    ASSERT_LT(i, jobs_.size());
    KeychainOutcome o{status, std::move(secret), std::move(error)};
    // The callback is copied out of the record, so the lambda holds its own copy when the loop
    // runs it. run_until_idle then lets the store finish whatever the outcome set off before the
    // test looks at its futures.
    loop_.post([done = jobs_[i].done, o] { done(o); });
    loop_.run_until_idle();
  }

  std::vector<std::string> lines() const { return capture_.lines(); }

  async::ManualLoop loop_;
  log::Capture capture_;
  // Declared before store_, so the list exists when ScriptedJobs binds its reference and outlives
  // the store on destruction.
  std::vector<ScriptedJobs::Job> jobs_;
  KeychainCredentialStore store_;
};

TEST_F(KeychainStoreTest, OperationsPassThroughWhileTheKeychainAnswers) {
  auto written = store_.write("k", "s3cret");
  auto read = store_.read("k");
  auto absent = store_.read("other");
  auto removed = store_.remove("k");
  loop_.run_until_idle();
  // All four jobs have started though none has answered: the store hands operations on without
  // waiting for the one before.
  ASSERT_EQ(jobs_.size(), 4u);
  EXPECT_EQ(jobs_[0].op, Op::write);
  EXPECT_EQ(jobs_[0].key, "k");
  EXPECT_EQ(jobs_[0].secret, "s3cret");
  EXPECT_EQ(jobs_[1].op, Op::read);
  EXPECT_EQ(jobs_[3].op, Op::remove);
  EXPECT_FALSE(written.is_ready()) << "a write completes when the keychain has it";

  answer(0, Status::done);
  answer(1, Status::done, "s3cret");
  answer(2, Status::not_found);
  answer(3, Status::not_found);
  EXPECT_TRUE(written.is_ready());
  EXPECT_EQ(read.get(), "s3cret");
  EXPECT_EQ(absent.get(), std::nullopt);
  EXPECT_TRUE(removed.is_ready()) << "removing what is not there is no failure";
  EXPECT_FALSE(store_.is_in_memory());
  EXPECT_TRUE(lines().empty());
}

TEST_F(KeychainStoreTest, AHungJobTimesOutOnItsOwnLimitAndJobsBehindItKeepTheirs) {
  auto written = store_.write("k", "s3cret");
  loop_.advance(seconds(3));
  auto read = store_.read("k");  // waits inside the keychain behind the hung write
  ASSERT_EQ(jobs_.size(), 2u);

  // Three seconds have passed since the write began, so this step stops one millisecond short of
  // its limit and the next one lands exactly on it.
  loop_.advance(KeychainCredentialStore::kJobTimeLimit - seconds(3) - milliseconds(1));
  EXPECT_FALSE(written.is_ready());
  loop_.advance(milliseconds(1));
  ASSERT_TRUE(written.is_ready()) << "the write gives up at its limit";
  EXPECT_TRUE(store_.is_in_memory());
  EXPECT_FALSE(read.is_ready()) << "the read behind it has a limit of its own";
  // The read began three seconds after the write, so its limit ends three seconds after the
  // write's.
  loop_.advance(seconds(3));
  ASSERT_TRUE(read.is_ready());
  EXPECT_EQ(read.get(), "s3cret") << "the secret stays in memory for the run";

  // The hung jobs finish at last: their outcomes are dropped.
  answer(0, Status::failed, {}, "late failure");
  // A late success matters as much as a late failure: taken up, it would replace the s3cret kept
  // in memory.
  answer(1, Status::done, "stale-secret");
  auto again = store_.read("k");
  loop_.run_until_idle();
  EXPECT_EQ(again.get(), "s3cret");
  EXPECT_EQ(jobs_.size(), 2u) << "nothing more is asked of a keychain that hung";
  ASSERT_EQ(lines().size(), 1u) << "one line for the run";
  EXPECT_NE(lines()[0].find("[CREDENTIALS]"), std::string::npos);
}

TEST_F(KeychainStoreTest, AFailingKeychainFallsBackAtOnceAndSaysSoOnce) {
  auto read = store_.read("k");
  answer(0, Status::failed, {}, "The name org.freedesktop.secrets was not provided by any .service files");
  EXPECT_EQ(read.get(), std::nullopt);
  ASSERT_TRUE(store_.is_in_memory());

  // From here on no call reaches the jobs: the count stays at the one failed read while memory
  // serves write, read and remove.
  auto written = store_.write("k", "s3cret");
  auto reread = store_.read("k");
  loop_.run_until_idle();
  EXPECT_EQ(reread.get(), "s3cret");
  auto removed = store_.remove("k");
  auto gone = store_.read("k");
  loop_.run_until_idle();
  EXPECT_EQ(gone.get(), std::nullopt);
  EXPECT_EQ(jobs_.size(), 1u);

  const auto all = lines();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].find("org.freedesktop.secrets"), std::string::npos) << "the reason is in the line";
  for (const std::string& line : all) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(KeychainStoreTest, AWriteThatSucceedsAfterTheFallbackIsKeptInMemoryToo) {
  // All three jobs start before the first one fails, so the later successes arrive when the store
  // has already changed over to memory. The read of b is then served from memory, which has to
  // hold "two" even though the keychain took it.
  auto first = store_.write("a", "one");
  auto second = store_.write("b", "two");
  auto removal = store_.remove("c");
  answer(0, Status::failed, {}, "locked");
  answer(1, Status::done);
  answer(2, Status::done);
  EXPECT_TRUE(first.is_ready() && second.is_ready() && removal.is_ready());
  auto a = store_.read("a");
  auto b = store_.read("b");
  loop_.run_until_idle();
  EXPECT_EQ(a.get(), "one");
  EXPECT_EQ(b.get(), "two") << "a memory store that missed the second write would sign the user out";
  EXPECT_EQ(lines().size(), 1u);
}

TEST(MemoryCredentialStore, KeepsSecretsUntilRemoved) {
  async::ManualLoop loop;
  MemoryCredentialStore store;
  // The loop has not run when these calls are made, so each read must take its answer at the call:
  // missing stays empty although v is written right after it.
  auto missing = store.read("k");
  store.write("k", "v");
  auto present = store.read("k");
  store.remove("k");
  auto removed = store.read("k");
  loop.run_until_idle();
  EXPECT_EQ(missing.get(), std::nullopt);
  EXPECT_EQ(present.get(), "v");
  EXPECT_EQ(removed.get(), std::nullopt);
}

}  // namespace credential_store_test
}  // namespace zorva::platform
