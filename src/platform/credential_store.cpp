#include "platform/credential_store.h"

#include <qt6keychain/keychain.h>

#include <utility>

#include "core/log.h"

namespace zorva::platform {

// --- memory ------------------------------------------------------------------------------------------

async::Future<std::optional<std::string>> MemoryCredentialStore::read(std::string key) {
  auto it = secrets_.find(key);
  return async::Future<std::optional<std::string>>::ready(
      it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second));
}

async::Future<void> MemoryCredentialStore::write(std::string key, std::string secret) {
  secrets_.insert_or_assign(std::move(key), std::move(secret));
  return async::Future<void>::ready();
}

async::Future<void> MemoryCredentialStore::remove(std::string key) {
  secrets_.erase(key);
  return async::Future<void>::ready();
}

// --- QtKeychain jobs ---------------------------------------------------------------------------------

namespace {

int& live_job_count() {
  static int count = 0;
  return count;
}

KeychainOutcome outcome_of(KeychainJobs::Op op, QKeychain::Job& job) {
  KeychainOutcome o;
  switch (job.error()) {
    case QKeychain::NoError:
      o.status = KeychainOutcome::Status::done;
      if (op == KeychainJobs::Op::read)
        o.secret = static_cast<QKeychain::ReadPasswordJob&>(job).textData().toStdString();
      break;
    case QKeychain::EntryNotFound:
      o.status = KeychainOutcome::Status::not_found;
      break;
    default:
      o.status = KeychainOutcome::Status::failed;
      o.error = job.errorString().toStdString();
      break;
  }
  return o;
}

}  // namespace

int QtKeychainJobs::live_jobs() { return live_job_count(); }

void QtKeychainJobs::start(Op op, const std::string& key, const std::string& secret, Done done) {
  const QString service = QString::fromStdString(service_);
  QKeychain::Job* job = nullptr;
  switch (op) {
    case Op::read:
      job = new QKeychain::ReadPasswordJob(service);
      break;
    case Op::write: {
      auto* write = new QKeychain::WritePasswordJob(service);
      write->setTextData(QString::fromStdString(secret));
      job = write;
      break;
    }
    case Op::remove:
      job = new QKeychain::DeletePasswordJob(service);
      break;
  }
  // The job deletes itself after it has finished, and only then: the keychain's callbacks point
  // into it until they have run, however late that is.
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(QString::fromStdString(key));
  ++live_job_count();
  QObject::connect(job, &QObject::destroyed, [] { --live_job_count(); });
  // The outcome is copied out while the job still exists, then handed to the loop: `done` never
  // runs inside the keychain's callback.
  QObject::connect(
      job, &QKeychain::Job::finished, job,
      [op, poster = async::Loop::current().poster(), done = std::move(done)](QKeychain::Job* finished) {
        poster.post([done, outcome = outcome_of(op, *finished)] { done(outcome); });
      },
      Qt::DirectConnection);
  job->start();
}

// --- keychain store ----------------------------------------------------------------------------------

struct KeychainCredentialStore::State {
  std::unique_ptr<KeychainJobs> jobs;
  bool in_memory = false;
  std::map<std::string, std::string, std::less<>> secrets;  // used once in_memory
  std::function<void()> note_not_kept;                      // the store's, while it lives

  void fall_back(const char* operation, const std::string& reason) {
    if (in_memory) return;
    in_memory = true;
    log::line("[CREDENTIALS] Secret Service unavailable, keeping the sign-in in memory for this run",
              Value::map({{"operation"_kw, Value::keyword(operation)}, {"reason"_kw, reason}}));
    if (note_not_kept) note_not_kept();
  }

  std::optional<std::string> memory_read(std::string_view key) const {
    auto it = secrets.find(key);
    return it == secrets.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

namespace {

// One job under its limit. Holds itself (through the timer's callback) until the limit passes
// or the outcome arrives, whichever is first; the other is dropped.
struct LimitedJob {
  async::Timer limit;
  bool settled = false;
};

// Starts the job and calls `settle` exactly once: with its outcome, or with a failure when the
// limit passes first.
void run_limited(KeychainJobs& jobs, KeychainJobs::Op op, const std::string& key, const std::string& secret,
                 std::function<void(KeychainOutcome)> settle) {
  auto job = std::make_shared<LimitedJob>();
  auto finish = [job, settle = std::move(settle)](KeychainOutcome outcome) {
    if (job->settled) return;
    job->settled = true;
    async::Timer done = std::move(job->limit);  // cancelled here, which releases its hold on `job`
    settle(std::move(outcome));
  };
  job->limit = async::Loop::current().start_timer(KeychainCredentialStore::kJobTimeLimit, [finish] {
    KeychainOutcome late;
    late.error = "no answer within the time limit";
    finish(std::move(late));
  });
  jobs.start(op, key, secret, finish);
}

}  // namespace

KeychainCredentialStore::KeychainCredentialStore()
    : KeychainCredentialStore(std::make_unique<QtKeychainJobs>(kService)) {}

KeychainCredentialStore::KeychainCredentialStore(std::unique_ptr<KeychainJobs> jobs)
    : state_(std::make_shared<State>()) {
  state_->jobs = std::move(jobs);
  state_->note_not_kept = [this] { note_not_kept(); };
}

// A job that outlives the store finds no store to tell.
KeychainCredentialStore::~KeychainCredentialStore() { state_->note_not_kept = nullptr; }

bool KeychainCredentialStore::is_in_memory() const { return state_->in_memory; }

async::Future<std::optional<std::string>> KeychainCredentialStore::read(std::string key) {
  if (state_->in_memory) return async::Future<std::optional<std::string>>::ready(state_->memory_read(key));
  async::Completer<std::optional<std::string>> result;
  run_limited(*state_->jobs, KeychainJobs::Op::read, key, {}, [state = state_, result, key](KeychainOutcome o) mutable {
    switch (o.status) {
      case KeychainOutcome::Status::done:
        result.complete(std::move(o.secret));
        return;
      case KeychainOutcome::Status::not_found:
        result.complete(std::nullopt);
        return;
      case KeychainOutcome::Status::failed:
        state->fall_back("read", o.error);
        result.complete(state->memory_read(key));
        return;
    }
  });
  return result.future();
}

async::Future<void> KeychainCredentialStore::write(std::string key, std::string secret) {
  if (state_->in_memory) {
    state_->secrets.insert_or_assign(std::move(key), std::move(secret));
    return async::Future<void>::ready();
  }
  async::Completer<void> result;
  run_limited(*state_->jobs, KeychainJobs::Op::write, key, secret,
              [state = state_, result, key, secret](KeychainOutcome o) mutable {
                if (o.status == KeychainOutcome::Status::failed) state->fall_back("write", o.error);
                // Also after a success, when another job has meanwhile moved the store to memory.
                if (state->in_memory) state->secrets.insert_or_assign(key, secret);
                result.complete();
              });
  return result.future();
}

async::Future<void> KeychainCredentialStore::remove(std::string key) {
  if (state_->in_memory) {
    state_->secrets.erase(key);
    return async::Future<void>::ready();
  }
  async::Completer<void> result;
  run_limited(*state_->jobs, KeychainJobs::Op::remove, key, {},
              [state = state_, result, key](KeychainOutcome o) mutable {
                if (o.status == KeychainOutcome::Status::failed) state->fall_back("remove", o.error);
                if (state->in_memory) state->secrets.erase(key);
                result.complete();
              });
  return result.future();
}

}  // namespace zorva::platform
