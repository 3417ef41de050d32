// The platform's secure credential store: secret texts under keys (the identity sign-in's refresh
// token). Loop thread only.
//
// Two implementations: KeychainCredentialStore keeps the secrets in the desktop's Secret Service
// through QtKeychain, MemoryCredentialStore in memory (tests, and the keychain store's fallback).
//
// Invariants:
// (1) A secret is never written anywhere in clear: not into a file, not into the preferences, not
//     into a log line. QtKeychain's insecure fallback (a plain settings file) stays off.
// (2) Operations never fail. When the Secret Service cannot be reached, refuses, or does not
//     answer within a job's time limit, the store keeps its secrets in memory for the rest of the
//     run (the user signs in again next time) and says so in one log line.
// (3) A keychain job that ran past its limit is left to finish on its own: its late outcome is
//     dropped, but the job is never deleted early, since the keychain's callbacks still point
//     into it. Jobs run one after another inside QtKeychain, so later jobs wait behind a hung
//     one; each has its own limit, counted from the moment it was asked for.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async_clock.h"
#include "core/async_future.h"
#include "platform/not_kept.h"
#include "platform/service_registry.h"

namespace zorva::platform {

// A store that keeps its secrets in memory for the run says so through NotKeptNotice.
class CredentialStore : public PlatformService, public NotKeptNotice {
 public:
  std::string_view purpose() const override { return "the identity sign-in's refresh token, kept secret"; }

  // Completes with the secret under `key`, or nullopt when there is none.
  virtual async::Future<std::optional<std::string>> read(std::string key) = 0;
  virtual async::Future<void> write(std::string key, std::string secret) = 0;
  // Removing a missing secret does nothing.
  virtual async::Future<void> remove(std::string key) = 0;
};

class MemoryCredentialStore final : public CredentialStore {
 public:
  async::Future<std::optional<std::string>> read(std::string key) override;
  async::Future<void> write(std::string key, std::string secret) override;
  async::Future<void> remove(std::string key) override;

 private:
  std::map<std::string, std::string, std::less<>> secrets_;
};

// What one keychain job reports.
struct KeychainOutcome {
  enum class Status { done, not_found, failed };
  Status status = Status::failed;
  std::string secret;  // a read that is done: the secret
  std::string error;   // a failed job: the keychain's error text (never holds the secret)
};

// Runs keychain jobs: QtKeychain in the application, a scripted twin in tests.
class KeychainJobs {
 public:
  enum class Op { read, write, remove };
  using Done = std::function<void(KeychainOutcome)>;

  virtual ~KeychainJobs() = default;
  // Starts one job. `done` runs at most once, as a loop callback, never inside this call; it
  // may never run at all (a Secret Service that hangs).
  virtual void start(Op op, const std::string& key, const std::string& secret, Done done) = 0;
};

// QtKeychain jobs against the Secret Service (libsecret over D-Bus), under one service name.
// Each job deletes itself once it has finished (auto-delete), whenever that is.
class QtKeychainJobs final : public KeychainJobs {
 public:
  explicit QtKeychainJobs(std::string service) : service_(std::move(service)) {}
  void start(Op op, const std::string& key, const std::string& secret, Done done) override;

  // Jobs created in this process and not yet deleted.
  static int live_jobs();

 private:
  std::string service_;
};

class KeychainCredentialStore final : public CredentialStore {
 public:
  // The service name the secrets are stored under.
  static constexpr const char* kService = "zorva";
  // How long one job may take, from the moment it is asked for.
  static constexpr async::Duration kJobTimeLimit = std::chrono::seconds(10);

  KeychainCredentialStore();
  explicit KeychainCredentialStore(std::unique_ptr<KeychainJobs> jobs);
  ~KeychainCredentialStore() override;
  KeychainCredentialStore(const KeychainCredentialStore&) = delete;
  KeychainCredentialStore& operator=(const KeychainCredentialStore&) = delete;

  std::string_view purpose() const override {
    return "the identity sign-in's refresh token, in the desktop's Secret Service";
  }

  async::Future<std::optional<std::string>> read(std::string key) override;
  async::Future<void> write(std::string key, std::string secret) override;
  async::Future<void> remove(std::string key) override;

  // True once the keychain failed or ran past a limit: from then on secrets stay in memory.
  bool is_in_memory() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zorva::platform
