// The location transition's pending flag and its three calls: which clear the flag, what reaches
// the installed host, and that nothing escapes without one or from a failing one.
#include "audio/output/location_transition.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.h"

namespace zorva::audio {
namespace location_transition_test {

TEST(LocationTransitionTest, FirstHalfAndFullClearTheFlagThenCallTheHost) {
  const struct {
    const char* name;
    void (*call)();
    bool clears;
  } cases[] = {
      {"full", beginLocationTransitionFull, true},
      {"firstHalf", beginLocationTransitionFirstHalf, true},
      {"secondHalf", beginLocationTransitionSecondHalf, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    // What the host sees of the flag when it is called.
    std::vector<bool> flagSeen;
    auto record = [&](const char* name) {
      return [&calls, &flagSeen, name] {
        calls.push_back(name);
        flagSeen.push_back(locationTransitionPending());
      };
    };
    {
      SlotScope host(locationTransitionHostSlot(),
                     LocationTransitionHost{record("full"), record("firstHalf"), record("secondHalf")});
      setLocationTransitionPending(true);
      c.call();
      EXPECT_EQ(calls, std::vector<std::string>{c.name});
      EXPECT_EQ(flagSeen, std::vector<bool>{!c.clears});
      EXPECT_EQ(locationTransitionPending(), !c.clears);
    }
    // Without a host only the flag changes.
    setLocationTransitionPending(true);
    c.call();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(locationTransitionPending(), !c.clears);
    setLocationTransitionPending(false);
  }
}

TEST(LocationTransitionTest, AFailingHostIsLoggedAndTheCallStillReturns) {
  log::Capture lines;
  SlotScope host(locationTransitionHostSlot(),
                 LocationTransitionHost{nullptr, [] { throw std::runtime_error("no overlay"); }, nullptr});
  setLocationTransitionPending(true);
  EXPECT_NO_THROW(beginLocationTransitionFirstHalf());
  EXPECT_NO_THROW(beginLocationTransitionFull());
  EXPECT_FALSE(locationTransitionPending());
  ASSERT_EQ(lines.lines_starting("The location transition failed.").size(), 1u);
  EXPECT_NE(lines.lines()[0].find("no overlay"), std::string::npos);
}

}  // namespace location_transition_test
}  // namespace zorva::audio
