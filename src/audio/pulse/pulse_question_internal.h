// One question to the PulseAudio server over the shared client, answered on libpulse's thread
// and settled on the loop. Shared by the output and the recorder; nothing outside audio/pulse
// includes this.
//
// Ownership: the loop side owns the Reply; libpulse's side holds only a Pending (the answer it
// builds, a weak reference to the reply and the client pointer), so nothing of the loop's is ever
// freed on libpulse's thread. A waiting coroutine freed there could release the client, whose
// teardown takes the main-loop lock, from inside the main loop's own thread.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "audio/pulse/pulse_client.h"
#include "core/async_future.h"
#include "core/async_loop.h"

namespace zorva::audio::pulse {

// Loop thread only.
template <class T>
struct Reply {
  async::Completer<T> done;
};

// libpulse keeps a plain pointer to this, freed by the last callback. A question whose context
// dies never calls back; its pending answer is the one thing left behind.
template <class T>
struct Pending {
  std::weak_ptr<Reply<T>> reply;
  PulseClient* client = nullptr;
  T value{};

  // libpulse's thread: hands the value to the loop, where the reply may be gone already.
  void finish() {
    client->post([reply = reply, value = std::move(value)]() mutable {
      auto r = reply.lock();
      if (r && !r->done.is_completed()) r->done.complete(std::move(value));
    });
  }
};

// Asks with `issue(context, pending)` (which returns the operation, or null when it could not be
// sent) and waits up to `limit`; `fallback` when the server does not answer in time or the
// question could not be sent. The timer keeps the reply alive until one of the two settles it.
template <class T, class Issue>
async::Future<T> ask(const std::shared_ptr<PulseClient>& client, std::chrono::milliseconds limit, T fallback,
                     Issue issue) {
  auto reply = std::make_shared<Reply<T>>();
  auto timer = std::make_shared<async::Timer>(async::Timer::once(limit, [reply, fallback] {
    if (!reply->done.is_completed()) reply->done.complete(fallback);
  }));
  bool sent = false;
  client->withContext([&](pa_context* c) {
    auto pending = std::make_unique<Pending<T>>();
    pending->reply = reply;
    pending->client = client.get();
    if (pa_operation* o = issue(c, pending.get())) {
      pa_operation_unref(o);
      pending.release();
      sent = true;
    }
  });
  if (!sent) {
    timer->cancel();
    return async::Future<T>::ready(fallback);
  }
  // The timer lives until the answer: the future's continuation holds it.
  async::Future<T> answer = reply->done.future();
  answer.then([timer](const T&) { timer->cancel(); }, [timer](std::exception_ptr) { timer->cancel(); });
  return answer;
}

// A string libpulse handed over, which may be null.
inline std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace zorva::audio::pulse
