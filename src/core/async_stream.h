// Broadcast streams of the async kit. Loop thread only.
//
// A StreamController<T> is the write side; Stream<T> handles (cheap, intentionally copyable) are
// the read side. Every listener present when an event is added receives it, later than the add:
// delivery is asynchronous, one microtask per listener and event.
//
// Invariants:
// (1) A listener sees events in the order they were added, and only events added while it was
//     subscribed; a cancelled listener receives nothing more, even what was already queued.
// (2) Listeners run under the dynamic settings in force when they subscribed, each inside the
//     loop boundary: one that throws does not stop delivery to the others.
// (3) After close(), each listener gets its done callback once and nothing else.
// (4) A controller made with hooks calls on_listen when a listener arrives while none is
//     subscribed (after adding it, inside listen or next), and on_cancel when the last subscribed
//     listener is cancelled or gets its done callback: lazy streams subscribe upstream only while
//     someone listens.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/async_future.h"
#include "core/async_loop.h"
#include "core/error.h"

namespace zorva::async {

class StreamClosed : public Error {
 public:
  StreamClosed() : Error("The stream is closed.") {}
};

namespace detail {

class ListenerBase {
 public:
  virtual ~ListenerBase() = default;

  bool active() const { return active_; }
  void cancel() {
    bool was_active = active_;
    active_ = false;
    if (delivering_ == 0) release();
    if (was_active && on_detach_) std::exchange(on_detach_, nullptr)();
  }
  // Called once when an active listener stops being one (the stream's cancel hook counts).
  void set_on_detach(std::function<void()> f) { on_detach_ = std::move(f); }

 protected:
  // Marks a delivery in progress, so that a listener cancelling itself keeps its callbacks alive
  // until they return.
  class Delivery {
   public:
    explicit Delivery(ListenerBase& l) : l_(l) { ++l_.delivering_; }
    ~Delivery() {
      if (--l_.delivering_ == 0 && !l_.active_) l_.release();
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

   private:
    ListenerBase& l_;
  };

  virtual void release() = 0;

 private:
  bool active_ = true;
  int delivering_ = 0;
  std::function<void()> on_detach_;
};

template <class T>
class Listener final : public ListenerBase {
 public:
  Listener(std::function<void(const T&)> on_event, std::function<void(std::exception_ptr)> on_error,
           std::function<void()> on_done)
      : on_event_(std::move(on_event)), on_error_(std::move(on_error)), on_done_(std::move(on_done)) {}

  const Settings& settings() const { return settings_; }

  void deliver(const T& event) {
    if (!active()) return;
    Delivery d(*this);
    if (on_event_) on_event_(event);
  }
  void deliver_error(const std::exception_ptr& e) {
    if (!active()) return;
    Delivery d(*this);
    if (!on_error_) std::rethrow_exception(e);  // unhandled: the loop boundary logs it
    on_error_(e);
  }
  void deliver_done() {
    if (!active()) return;
    Delivery d(*this);
    if (on_done_) on_done_();
    cancel();
  }

 private:
  // The callbacks are taken out before they are destroyed: one of them may hold the last reference
  // to this listener's Subscription, whose destructor cancels and so releases again.
  void release() override {
    std::function<void(const T&)> on_event;
    std::function<void(std::exception_ptr)> on_error;
    std::function<void()> on_done;
    on_event.swap(on_event_);
    on_error.swap(on_error_);
    on_done.swap(on_done_);
  }

  std::function<void(const T&)> on_event_;
  std::function<void(std::exception_ptr)> on_error_;
  std::function<void()> on_done_;
  Settings settings_ = Settings::current();
};

template <class T>
struct StreamCore : std::enable_shared_from_this<StreamCore<T>> {
  std::vector<std::shared_ptr<Listener<T>>> listeners;
  bool closed = false;
  // Hooks of a lazy stream (see (4)) and the number of listeners they count.
  std::function<void()> on_listen;
  std::function<void()> on_cancel;
  int hooked = 0;

  void attach(std::shared_ptr<Listener<T>> l) {
    listeners.push_back(l);
    if (!on_listen && !on_cancel) return;
    std::weak_ptr<StreamCore> weak = this->weak_from_this();
    l->set_on_detach([weak] {
      auto core = weak.lock();
      if (core && --core->hooked == 0 && core->on_cancel) core->on_cancel();
    });
    if (++hooked == 1 && on_listen) on_listen();
  }

  // Queues `call` for every active listener, under its settings.
  template <class F>
  void each_listener(F call) {
    std::erase_if(listeners, [](const auto& l) { return !l->active(); });
    if (listeners.empty()) return;
    Loop& loop = Loop::current();
    for (const std::shared_ptr<Listener<T>>& l : listeners) {
      Microtask m;
      m.fn = [l, call] { call(*l); };
      m.settings = l->settings();
      loop.schedule(std::move(m));
    }
  }
};

}  // namespace detail

// A listener's registration. Move-only; dropping it cancels the listener.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<detail::ListenerBase> l) : listener_(std::move(l)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      cancel();
      listener_ = std::move(o.listener_);
    }
    return *this;
  }
  ~Subscription() { cancel(); }

  void cancel() {
    if (listener_) listener_->cancel();
  }
  bool is_active() const { return listener_ && listener_->active(); }

 private:
  std::shared_ptr<detail::ListenerBase> listener_;
};

template <class T>
class Stream {
 public:
  Stream() = default;  // invalid

  // REQUIRES: valid. Without `on_error`, an error event reaches the loop boundary.
  Subscription listen(std::function<void(const T&)> on_event, std::function<void(std::exception_ptr)> on_error = {},
                      std::function<void()> on_done = {}) const {
    auto l = std::make_shared<detail::Listener<T>>(std::move(on_event), std::move(on_error), std::move(on_done));
    if (core_->closed) {
      Loop::current().schedule([l] { l->deliver_done(); });
    } else {
      core_->attach(l);
    }
    return Subscription(l);
  }

  // The next event; fails with StreamClosed when the stream closes first.
  Future<T> next() const {
    Completer<T> c;
    if (core_->closed) {
      c.complete_error(std::make_exception_ptr(StreamClosed()));
      return c.future();
    }
    auto holder = std::make_shared<std::weak_ptr<detail::ListenerBase>>();
    auto settle = [holder](auto complete) {
      if (auto l = holder->lock()) l->cancel();
      complete();
    };
    auto l = std::make_shared<detail::Listener<T>>(
        [c, settle](const T& v) mutable { settle([&] { c.complete(v); }); },
        [c, settle](std::exception_ptr e) mutable { settle([&] { c.complete_error(e); }); },
        [c, settle]() mutable { settle([&] { c.complete_error(std::make_exception_ptr(StreamClosed())); }); });
    *holder = l;
    core_->attach(std::move(l));
    return c.future();
  }

  bool valid() const { return static_cast<bool>(core_); }

 private:
  template <class U>
  friend class StreamController;
  explicit Stream(std::shared_ptr<detail::StreamCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::StreamCore<T>> core_;
};

// The write side of a broadcast stream. Move-only.
template <class T>
class StreamController {
 public:
  StreamController() : core_(std::make_shared<detail::StreamCore<T>>()) {}
  // A lazy stream: see (4).
  StreamController(std::function<void()> on_listen, std::function<void()> on_cancel) : StreamController() {
    core_->on_listen = std::move(on_listen);
    core_->on_cancel = std::move(on_cancel);
  }
  StreamController(StreamController&&) noexcept = default;
  StreamController& operator=(StreamController&&) noexcept = default;
  StreamController(const StreamController&) = delete;
  StreamController& operator=(const StreamController&) = delete;

  Stream<T> stream() const { return Stream<T>(core_); }

  // REQUIRES: not closed. Throws StreamClosed otherwise.
  void add(T event) {
    require_open();
    auto shared = std::make_shared<const T>(std::move(event));
    core_->each_listener([shared](detail::Listener<T>& l) { l.deliver(*shared); });
  }
  void add_error(std::exception_ptr e) {
    require_open();
    core_->each_listener([e](detail::Listener<T>& l) { l.deliver_error(e); });
  }
  // Idempotent.
  void close() {
    if (core_->closed) return;
    core_->closed = true;
    core_->each_listener([](detail::Listener<T>& l) { l.deliver_done(); });
    core_->listeners.clear();
  }

  bool is_closed() const { return core_->closed; }
  bool has_listeners() const {
    for (const auto& l : core_->listeners)
      if (l->active()) return true;
    return false;
  }

 private:
  void require_open() const {
    if (core_->closed) throw StreamClosed();
  }
  std::shared_ptr<detail::StreamCore<T>> core_;
};

}  // namespace zorva::async
