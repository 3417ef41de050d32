/*
 * Checks the values a channel carries and the path of a call from one end of a named channel to
 * the other and back. The Messenger posts its work into a Queue that the test runs by hand, so a
 * call and its reply are separate steps whose order can be observed. A call goes to the handler
 * set for the opposite end under the same name, and that handler answers through a Responder. The
 * first answer is posted back to the caller's callback. The Queue has to outlive the Messenger,
 * which posts through a pointer to it.
 */
#include "platform/channel/method_channel.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zorva::platform::channel {

// GoogleTest finds these by argument-dependent lookup, so they have to stand in the namespace of
// the types and not in the test namespace below. Without them a failed comparison would not show
// readable values.
void PrintTo(const MethodReply& r, std::ostream* os) { *os << r.debugString(); }
void PrintTo(const CodecValue& v, std::ostream* os) { *os << v.debugString(); }

namespace method_channel_test {

// A hand-cranked loop: posted work waits until the test runs it.
struct Queue {
  // Open to the tests, which can slip in work of their own between two calls.
  std::deque<std::function<void()>> items;
  Post post() {
    return [this](std::function<void()> fn) { items.push_back(std::move(fn)); };
  }
  void runAll() {
    // Emptiness is tested again after every item, so replies posted by a running call are
    // delivered in the same pass. The item is taken out before it runs, and what it posts goes
    // behind the work already waiting.
    while (!items.empty()) {
      auto fn = std::move(items.front());
      items.pop_front();
      fn();
    }
  }
};

constexpr const char* kChannel = "zorva.test";

TEST(CodecValueTest, EqualityByKindAndContent) {
  struct Case {
    CodecValue a, b;
    bool equal;
  };
  // Lists compare in order, maps do not. The pair {a, b} against {a, c} has equal sizes and fails
  // on a key, and the nested null against false shows that kinds are kept apart below the top
  // level too. An empty map is not an empty list.
  const std::vector<Case> cases = {
      {CodecValue(), CodecValue(nullptr), true},
      {CodecValue(true), CodecValue(true), true},
      {CodecValue(true), CodecValue(1), false},
      {CodecValue(1), CodecValue(std::int64_t{1}), true},
      // The channel keeps int and double apart: the receiving end reads kinds.
      {CodecValue(1), CodecValue(1.0), false},
      {CodecValue("a"), CodecValue(std::string("a")), true},
      {CodecValue("1"), CodecValue(1), false},
      {CodecValue(CodecValue::List{1, "x"}), CodecValue(CodecValue::List{1, "x"}), true},
      {CodecValue(CodecValue::List{1, "x"}), CodecValue(CodecValue::List{"x", 1}), false},
      {codecMap({{"a", 1}, {"b", CodecValue::List{true}}}), codecMap({{"b", CodecValue::List{true}}, {"a", 1}}), true},
      {codecMap({{"a", 1}}), codecMap({{"a", 1}, {"b", 2}}), false},
      {codecMap({{"a", 1}, {"b", 2}}), codecMap({{"a", 1}, {"c", 2}}), false},
      {codecMap({{"a", codecMap({{"x", nullptr}})}}), codecMap({{"a", codecMap({{"x", false}})}}), false},
      {codecMap({}), CodecValue(CodecValue::List{}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.debugString() << " vs " << c.b.debugString();
    // Compared from both sides because a map comparison that walks the keys of one side would find
    // {a} equal to {a, b} in one direction only.
    EXPECT_EQ(c.b == c.a, c.equal) << c.b.debugString() << " vs " << c.a.debugString();
  }
}

TEST(CodecValueTest, AccessorsRefuseOtherKinds) {
  CodecValue text("true");
  // The text "true" is not converted: an accessor for another kind gives null, and so does find on
  // a value that is not a map.
  EXPECT_EQ(text.asBool(), nullptr);
  EXPECT_EQ(text.find("x"), nullptr);
  CodecValue m = codecMap({{"role", "input"}});
  ASSERT_NE(m.find("role"), nullptr);
  EXPECT_EQ(*m.find("role")->asText(), "input");
  EXPECT_EQ(m.find("signal"), nullptr);
}

TEST(MethodChannelTest, CallAndReplyAreQueuedBothWays) {
  Queue q;
  Messenger messenger(q.post());
  MethodChannel host(messenger, kChannel, ChannelEnd::host);
  MethodChannel app(messenger, kChannel, ChannelEnd::app);

  std::vector<std::string> seen;
  // Answering inside the handler posts the reply instead of calling back at once, so "host
  // answered" is recorded ahead of "app got reply".
  host.setMethodCallHandler([&](const MethodCall& call, Responder r) {
    seen.push_back("host got " + call.method + " " + call.arguments.debugString());
    r.success(codecMap({{"echo", call.arguments}}));
    seen.push_back("host answered");
  });
  std::optional<MethodReply> reply;
  app.invokeMethod("ping", CodecValue::List{1, 2.5, "x"}, [&](const MethodReply& r) {
    reply = r;
    seen.push_back("app got reply");
  });
  seen.push_back("app sent");
  // Sending alone has not run the handler yet.
  EXPECT_EQ(seen, std::vector<std::string>{"app sent"});
  q.runAll();
  EXPECT_EQ(seen,
            (std::vector<std::string>{"app sent", "host got ping [1, 2.5, \"x\"]", "host answered", "app got reply"}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, MethodReply::success(codecMap({{"echo", CodecValue::List{1, 2.5, "x"}}})));
}

TEST(MethodChannelTest, CallsReachOnlyTheOtherEndOfTheSameChannel) {
  Queue q;
  Messenger messenger(q.post());
  std::vector<std::string> seen;
  auto record = [&](std::string who) {
    // The name is captured by value because the returned handler lives longer than the parameter.
    return [&seen, who](const MethodCall& call, Responder r) {
      seen.push_back(who + ":" + call.method);
      r.success();
    };
  };
  // These channel objects are gone at the end of the statement, but the handlers stay in force:
  // they are registered with the Messenger under the channel name and end.
  MethodChannel(messenger, kChannel, ChannelEnd::host).setMethodCallHandler(record("host"));
  MethodChannel(messenger, kChannel, ChannelEnd::app).setMethodCallHandler(record("app"));
  MethodChannel(messenger, "zorva.other", ChannelEnd::app).setMethodCallHandler(record("other-app"));

  MethodChannel(messenger, kChannel, ChannelEnd::host).invokeMethod("toApp");
  MethodChannel(messenger, kChannel, ChannelEnd::app).invokeMethod("toHost");
  q.runAll();
  // A handler at the sender's own end stays silent, and so does one on another channel at the
  // receiving end.
  EXPECT_EQ(seen, (std::vector<std::string>{"app:toApp", "host:toHost"}));
}

TEST(MethodChannelTest, HandlerIsLookedUpWhenTheCallArrives) {
  Queue q;
  Messenger messenger(q.post());
  MethodChannel host(messenger, kChannel, ChannelEnd::host);
  MethodChannel app(messenger, kChannel, ChannelEnd::app);

  std::vector<MethodReply> replies;
  auto keep = [&](const MethodReply& r) { replies.push_back(r); };
  app.invokeMethod("early", {}, keep);  // no handler yet, but one is installed before delivery
  host.setMethodCallHandler([](const MethodCall&, Responder r) { r.success("served"); });
  app.invokeMethod("late", {}, keep);  // the handler goes away before delivery
  // Queued behind the delivery of "late" and ahead of that of "gone", so the first still finds the
  // handler and the second does not.
  q.items.push_back([&] { host.setMethodCallHandler(nullptr); });
  app.invokeMethod("gone", {}, keep);
  q.runAll();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], MethodReply::success("served"));
  EXPECT_EQ(replies[1], MethodReply::success("served"));
  // A caller waiting for a reply hears that nobody handles the method, rather than waiting
  // forever.
  EXPECT_EQ(replies[2], MethodReply::notImplemented());
  EXPECT_FALSE(host.hasMethodCallHandler());
}

TEST(MethodChannelTest, UnansweredCallToNobodyIsDroppedQuietly) {
  Queue q;
  Messenger messenger(q.post());
  // Without a reply callback there is no one to tell about the missing handler, so delivering the
  // call must have no effect.
  MethodChannel(messenger, kChannel, ChannelEnd::host).invokeMethod("topologyChanged", codecMap({}));
  q.runAll();
  EXPECT_TRUE(q.items.empty());
}

TEST(MethodChannelTest, EachCallIsAnsweredExactlyOnce) {
  Queue q;
  Messenger messenger(q.post());
  MethodChannel host(messenger, kChannel, ChannelEnd::host);
  MethodChannel app(messenger, kChannel, ChannelEnd::app);

  std::vector<Responder> kept;
  host.setMethodCallHandler([&](const MethodCall& call, Responder r) {
    if (call.method == "twice") {
      // The first answer counts; the error and the refusal after it are ignored.
      r.success(1);
      r.error("late", "second answer");
      r.notImplemented();
    } else if (call.method == "keep") {
      // The handler's own responder goes away on return, yet the call stays open as long as a copy
      // exists.
      kept.push_back(r);  // answered later, from a copy
    }
    // "drop": the responder goes away unanswered
  });
  std::map<std::string, std::vector<MethodReply>> replies;
  for (const char* m : {"twice", "keep", "drop"}) {
    // The name is captured by value, as the callback runs after the loop variable is gone.
    app.invokeMethod(m, {}, [&replies, m](const MethodReply& r) { replies[m].push_back(r); });
  }
  q.runAll();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(replies["keep"].empty());
  Responder copy = kept[0];
  copy.success("later");
  // Copies share one answered state, so this second answer through the original has no effect.
  kept[0].success("again");
  kept.clear();
  q.runAll();

  ASSERT_EQ(replies["twice"].size(), 1u);
  EXPECT_EQ(replies["twice"][0], MethodReply::success(1));
  ASSERT_EQ(replies["keep"].size(), 1u);
  EXPECT_EQ(replies["keep"][0], MethodReply::success("later"));
  ASSERT_EQ(replies["drop"].size(), 1u);
  ASSERT_TRUE(replies["drop"][0].isError());
  // When the last responder goes away unanswered, the caller receives an error with this code, so
  // a forgotten call does not leave it waiting.
  EXPECT_EQ(replies["drop"][0].errorValue().code, "unanswered");
}

TEST(MethodChannelTest, NothingIsDeliveredAfterTheMessengerIsGone) {
  Queue q;
  int delivered = 0;
  {
    // Destroyed at the end of the block with the call still waiting in the queue, which lives on.
    // Running that item later must neither reach the handler nor the reply callback; both raise
    // the same counter, so zero covers the two.
    Messenger messenger(q.post());
    MethodChannel(messenger, kChannel, ChannelEnd::host).setMethodCallHandler([&](const MethodCall&, Responder r) {
      ++delivered;
      r.success();
    });
    MethodChannel(messenger, kChannel, ChannelEnd::app).invokeMethod("x", {}, [&](const MethodReply&) { ++delivered; });
  }
  q.runAll();
  EXPECT_EQ(delivered, 0);
}

}  // namespace method_channel_test
}  // namespace zorva::platform::channel
