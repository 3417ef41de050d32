/*
 * Carries calls and replies between the two ends as tasks handed to the post function. Sending
 * posts one task, which looks up the handler and gives it a Responder; answering posts a second
 * task, which runs the sender's callback. Both tasks hold the shared state weakly, so once the
 * Messenger is gone they do nothing when they run.
 */
#include "platform/channel/method_channel.h"

namespace zorva::platform::channel {

struct Messenger::Shared {
  Post post;
  std::map<std::pair<ChannelEnd, std::string>, MethodCallHandler> handlers;
};

struct Responder::State {
  std::weak_ptr<Messenger::Shared> messenger;
  ReplyCallback reply;
  bool answered = false;

  ~State() {
    // Reached when the last Responder copy goes, for example when a handler returns without having
    // answered or stored its Responder.
    if (!answered && reply) {
      deliver(MethodReply::error(MethodError{"unanswered", "The call was dropped without an answer.", {}}));
    }
  }

  void deliver(MethodReply r) {
    // Set before the early return, so that the destructor does not try again when the messenger is
    // already gone.
    answered = true;
    auto shared = messenger.lock();
    if (!shared || !reply) return;
    std::weak_ptr<Messenger::Shared> weak = shared;
    shared->post([weak, cb = std::move(reply), r = std::move(r)] {
      if (weak.lock()) cb(r);
    });
    reply = nullptr;
  }
};

void Responder::answer(MethodReply reply) const {
  // A default-constructed Responder has no state, so its answers are dropped here.
  if (!state_ || state_->answered) return;
  state_->deliver(std::move(reply));
}

void Responder::success(CodecValue value) const { answer(MethodReply::success(std::move(value))); }

void Responder::error(std::string code, std::string message, CodecValue details) const {
  answer(MethodReply::error(MethodError{std::move(code), std::move(message), std::move(details)}));
}

void Responder::notImplemented() const { answer(MethodReply::notImplemented()); }

bool Responder::isAnswered() const { return state_ && state_->answered; }

std::string MethodReply::debugString() const {
  if (isSuccess()) return "success(" + value().debugString() + ")";
  if (isError()) {
    const MethodError& e = errorValue();
    return "error(" + e.code + ", " + e.message + ", " + e.details.debugString() + ")";
  }
  return "notImplemented";
}

Messenger::Messenger(Post post) : shared_(std::make_shared<Shared>()) { shared_->post = std::move(post); }

Messenger::~Messenger() = default;

void Messenger::setMethodCallHandler(ChannelEnd end, const std::string& channel, MethodCallHandler handler) {
  auto key = std::make_pair(end, channel);
  if (handler) {
    shared_->handlers[key] = std::move(handler);
  } else {
    shared_->handlers.erase(key);
  }
}

bool Messenger::hasMethodCallHandler(ChannelEnd end, const std::string& channel) const {
  return shared_->handlers.count(std::make_pair(end, channel)) != 0;
}

void Messenger::send(ChannelEnd from, const std::string& channel, MethodCall call, ReplyCallback reply) {
  ChannelEnd to = from == ChannelEnd::host ? ChannelEnd::app : ChannelEnd::host;
  std::weak_ptr<Shared> weak = shared_;
  // Mutable because the callback is moved out on delivery; the task is good for one run.
  shared_->post([weak, to, channel, call = std::move(call), reply = std::move(reply)]() mutable {
    // This strong reference keeps the handler table alive until the task ends, even if the handler
    // destroys the Messenger.
    auto shared = weak.lock();
    if (!shared) return;
    auto state = std::make_shared<Responder::State>();
    state->messenger = shared;
    state->reply = std::move(reply);
    Responder responder(std::move(state));
    auto it = shared->handlers.find(std::make_pair(to, channel));
    if (it == shared->handlers.end()) {
      responder.notImplemented();
      return;
    }
    // A copy, so that a handler which replaces itself keeps running safely.
    MethodCallHandler handler = it->second;
    // Moving gives up the local reference, so how long the call stays open depends on the handler
    // and its copies alone.
    handler(call, std::move(responder));
  });
}

}  // namespace zorva::platform::channel
