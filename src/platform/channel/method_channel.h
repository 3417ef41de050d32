// In-process method channels between the host program and the application
// library. Loop thread only.
//
// A Messenger joins two ends, host and app. Each end installs at most one
// method-call handler per channel name; a call sent from one end reaches the
// other end's handler, and its reply comes back, always through the
// messenger's post function, never inside the call that caused it: both ends
// must be able to rely on the rest of their current step running first.
//
// Invariants:
// (1) The receiving handler is looked up when a call is delivered, not when it
//     is sent: a handler installed or removed in between takes effect.
// (2) A call that finds no handler is answered "not implemented" when its
//     sender asked for a reply, and dropped otherwise.
// (3) Every call is answered at most once; a Responder whose last copy goes
//     away unanswered answers with the error "unanswered", so a sender
//     waiting for a reply is never left waiting.
// (4) Nothing is delivered after the Messenger is destroyed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "platform/channel/codec_value.h"

namespace zorva::platform::channel {

struct MethodCall {
  std::string method;
  CodecValue arguments;
};

struct MethodError {
  std::string code;
  std::string message;
  CodecValue details;
  friend bool operator==(const MethodError&, const MethodError&) = default;
};

struct NotImplemented {
  friend bool operator==(const NotImplemented&, const NotImplemented&) = default;
};

// The answer to a method call: a result value, an error, or not-implemented.
class MethodReply {
 public:
  static MethodReply success(CodecValue value) { return MethodReply(std::move(value)); }
  static MethodReply error(MethodError e) { return MethodReply(std::move(e)); }
  static MethodReply notImplemented() { return MethodReply(NotImplemented{}); }

  bool isSuccess() const { return std::holds_alternative<CodecValue>(v_); }
  bool isError() const { return std::holds_alternative<MethodError>(v_); }
  bool isNotImplemented() const { return std::holds_alternative<NotImplemented>(v_); }
  // REQUIRES: isSuccess()
  const CodecValue& value() const { return std::get<CodecValue>(v_); }
  // REQUIRES: isError()
  const MethodError& errorValue() const { return std::get<MethodError>(v_); }

  friend bool operator==(const MethodReply&, const MethodReply&) = default;
  std::string debugString() const;

 private:
  template <typename T>
  explicit MethodReply(T v) : v_(std::move(v)) {}
  std::variant<CodecValue, MethodError, NotImplemented> v_;
};

using ReplyCallback = std::function<void(const MethodReply&)>;
using Post = std::function<void(std::function<void()>)>;

// The answering side of one call. Copies share one answer: the first of
// success/error/notImplemented counts, later ones are ignored.
class Responder {
 public:
  Responder() = default;  // answers nothing; for calls sent without a reply callback
  void success(CodecValue value = {}) const;
  void error(std::string code, std::string message, CodecValue details = {}) const;
  void notImplemented() const;
  bool isAnswered() const;

 private:
  friend class Messenger;
  struct State;
  explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void answer(MethodReply reply) const;
  std::shared_ptr<State> state_;
};

using MethodCallHandler = std::function<void(const MethodCall&, Responder)>;

enum class ChannelEnd { host, app };

class Messenger {
 public:
  // `post` runs its argument later on the loop thread, in posting order.
  explicit Messenger(Post post);
  ~Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  // Installs (or, with an empty handler, removes) `end`'s handler of `channel`.
  void setMethodCallHandler(ChannelEnd end, const std::string& channel, MethodCallHandler handler);
  bool hasMethodCallHandler(ChannelEnd end, const std::string& channel) const;

  // Sends a call from `from` to the other end. `reply` may be empty: the
  // sender then neither waits for nor receives an answer.
  void send(ChannelEnd from, const std::string& channel, MethodCall call, ReplyCallback reply = {});

  struct Shared;  // handlers and the post function; shared with queued work

 private:
  std::shared_ptr<Shared> shared_;
};

// One end of one named channel on a messenger. Intentionally copyable; it
// does not own the messenger, which must outlive it.
class MethodChannel {
 public:
  MethodChannel(Messenger& messenger, std::string name, ChannelEnd end)
      : messenger_(&messenger), name_(std::move(name)), end_(end) {}

  const std::string& name() const { return name_; }
  ChannelEnd end() const { return end_; }

  void invokeMethod(std::string method, CodecValue arguments = {}, ReplyCallback reply = {}) const {
    messenger_->send(end_, name_, MethodCall{std::move(method), std::move(arguments)}, std::move(reply));
  }
  void setMethodCallHandler(MethodCallHandler handler) const {
    messenger_->setMethodCallHandler(end_, name_, std::move(handler));
  }
  bool hasMethodCallHandler() const { return messenger_->hasMethodCallHandler(end_, name_); }

 private:
  Messenger* messenger_;
  std::string name_;
  ChannelEnd end_;
};

}  // namespace zorva::platform::channel
