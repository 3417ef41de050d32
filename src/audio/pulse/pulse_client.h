// PulseClient: the one connection of this process to the PulseAudio (or PipeWire) server, shared
// by the device source, the capture service and the mixer. Loop thread only, except where a
// method says otherwise; libpulse runs its own thread (the threaded main loop).
//
// How the two threads meet:
// (1) libpulse calls back on its own thread with the main-loop lock held. Those callbacks never
//     touch loop-thread state: they read what libpulse hands them, copy it into plain bytes and
//     structs, and post them to the loop through the kit's Poster.
// (2) The loop thread takes the main-loop lock only around single non-blocking libpulse calls
//     (withContext); it never waits on libpulse while holding it.
// (3) Every connection attempt has an epoch. A context's callbacks carry the epoch they were made
//     for, and the loop side drops whatever arrives for an older one, so a late answer from a
//     replaced context does nothing.
//
// Connection lifecycle: start() connects without autospawn (PULSE_SERVER, when set, names the
// server). A connection that fails, does not become ready within connectLimit, or is lost later
// logs one line for the outage and is tried again after 1, 2, 4, 8, 16, then every 30 seconds
// (kit timers, so fake time drives them in tests). Every attempt that becomes ready publishes a
// `ready` event and every failure or loss a `lost` event, so users re-read what they watch and
// resume after the server comes back.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/async_future.h"
#include "core/async_loop.h"
#include "core/async_stream.h"

namespace zorva::audio::pulse {

class PulseClient : public std::enable_shared_from_this<PulseClient> {
 public:
  struct Options {
    std::string applicationName = "Zorva";
    // How long an attempt may take to become ready before it counts as failed.
    std::chrono::milliseconds connectLimit{5000};
    // The first and the longest wait between attempts; each wait doubles the one before.
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds longestRetry{30000};
    // Where the one line of an outage goes; standard output by default.
    std::function<void(const std::string&)> log;
  };

  enum class State { stopped, connecting, ready, unavailable };

  struct Event {
    enum class Kind { ready, lost };
    Kind kind = Kind::ready;
    std::uint64_t epoch = 0;
    std::string reason;  // the server's error text, for `lost`
  };

  // Server events, on libpulse's thread with the lock held (see (1) above).
  using EventListener = std::function<void(pa_subscription_event_type_t type, std::uint32_t index)>;

  static std::shared_ptr<PulseClient> create(async::Loop& loop, Options options);
  static std::shared_ptr<PulseClient> create(async::Loop& loop) { return create(loop, Options()); }
  ~PulseClient();  // stops
  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;

  // Idempotent. start() after stop() connects anew.
  void start();
  void stop();
  // Starts the client if needed and, when it is waiting to try again after a failure, tries now.
  void retryNow();

  State state() const { return state_; }
  bool isReady() const { return state_ == State::ready; }
  std::uint64_t epoch() const { return epoch_; }
  // The libpulse error code of the last failure (PA_OK when none), e.g. PA_ERR_ACCESS when the
  // server refused this client.
  int lastError() const { return lastError_; }
  const std::string& lastReason() const { return lastReason_; }

  // ready and lost, in the order they happened.
  async::Stream<Event> events() const { return events_.stream(); }

  // Runs `fn` with the context under the main-loop lock when the connection is ready; returns
  // false (without calling it) otherwise. `fn` makes single non-blocking calls only.
  bool withContext(const std::function<void(pa_context*)>& fn);

  // Runs `fn` under the main-loop lock whatever the connection's state, for bookkeeping that
  // libpulse callbacks share with the loop thread.
  void locked(const std::function<void()>& fn);

  // Asks the server for the events of `mask` and calls `listener` with each (on libpulse's
  // thread). The subscription outlives reconnects; cancel it with unsubscribe.
  std::uint64_t subscribe(pa_subscription_mask_t mask, EventListener listener);
  void unsubscribe(std::uint64_t token);

  // Any thread: posts `fn` to the loop.
  void post(std::function<void()> fn) const { poster_.post(std::move(fn)); }

  struct ContextSlot;
  // Use create().
  PulseClient(async::Loop& loop, Options options);

 private:
  void connectNow();
  void dropContext();  // REQUIRES: the main-loop lock is held
  void onReady(std::uint64_t epoch);
  void onFailure(std::uint64_t epoch, int error, const std::string& reason);
  void scheduleRetry();
  void resubscribe();  // REQUIRES: the main-loop lock is held and the context is ready
  pa_subscription_mask_t mask() const;

  async::Poster poster_;
  Options options_;
  pa_threaded_mainloop* mainloop_ = nullptr;
  // Guarded by the main-loop lock (the libpulse thread reads them in callbacks).
  pa_context* context_ = nullptr;
  std::unique_ptr<ContextSlot> slot_;
  std::map<std::uint64_t, std::pair<pa_subscription_mask_t, EventListener>> listeners_;
  // Loop thread only.
  State state_ = State::stopped;
  std::uint64_t epoch_ = 0;
  std::uint64_t nextToken_ = 1;
  int attempt_ = 0;
  bool outageLogged_ = false;
  int lastError_ = PA_OK;
  std::string lastReason_;
  async::Timer connectTimer_;
  async::Timer retryTimer_;
  async::StreamController<Event> events_;
};

// Starts `client` and waits up to `limit` for it to be ready: true once it is, false when the
// attempt fails first, it is not trying, or the limit runs out (lastReason() then says why).
async::Future<bool> whenReady(const std::shared_ptr<PulseClient>& client, std::chrono::milliseconds limit);

}  // namespace zorva::audio::pulse
