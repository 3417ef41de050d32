// Spans audio_composition.cpp and audio_output_device.cpp.
// The process-wide audio objects made once from one bundle, and the output device facade over
// them, with scripted platform parts on fake time.
#include "audio/audio_composition.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_loop_test.h"
#include "audio/audio_output_device.h"
#include "audio/fake_audio_bundle.h"
#include "core/log.h"

namespace zorva::audio {
namespace audio_composition_test {

using namespace std::chrono_literals;
using fakes::outputDefault;
using fakes::outputEndpoint;

// Member order matters here. The scripted parts come first because the composition's factory
// refers to them, and the composition comes before the scope that installs it; destruction runs
// the other way round, so nothing outlives what it points to.
class AudioCompositionTest : public fakes::AudioLoopTest {
 protected:
  // The listing is filled here and not in an initializer, because it uses endpoints that are
  // declared further down.
  void SetUp() override { parts.outputs->targets = {outputDefault(), speakers, headphones, outputEndpoint("virtual")}; }

  fakes::FakeAudioBundle parts;
  std::shared_ptr<AudioComposition> composition = std::make_shared<AudioComposition>([this] { return parts.make(); });
  // The default accessors and the output device facade take their objects from this slot, so the
  // tests can call them without passing a composition along.
  SlotScope<std::shared_ptr<AudioComposition>> installed{audioCompositionSlot(), composition};
  AudioTargetRef speakers = outputEndpoint("speakers");
  AudioTargetRef headphones = outputEndpoint("headphones");
  log::Capture printed;
};

TEST_F(AudioCompositionTest, OneBundleAndOneCatalogWhicheverRuntimeIsAskedFirst) {
  // Either runtime may be the one that triggers making the bundle, so both orders have to end with
  // the same sharing.
  for (const bool inputFirst : {true, false}) {
    SCOPED_TRACE(inputFirst ? "input first" : "output first");
    // A bundle of its own for each order lets the counts of bundles made and topology listeners
    // start at zero.
    fakes::FakeAudioBundle local;
    AudioComposition fresh([&] { return local.make(); });
    std::shared_ptr<CoordinatorInputRuntime> input;
    std::shared_ptr<AudioOutputRuntime> output;
    if (inputFirst) {
      input = fresh.inputRuntime();
      output = fresh.outputRuntime();
    } else {
      output = fresh.outputRuntime();
      input = fresh.inputRuntime();
    }
    EXPECT_EQ(local.made, 1);
    // A second listener would mean that each runtime had built a catalog of its own.
    EXPECT_EQ(local.topology->listeners, 1);
    EXPECT_EQ(output->catalog(), fresh.catalog());
    EXPECT_EQ(fresh.inputRuntime(), input);
    EXPECT_EQ(fresh.outputRuntime(), output);
    EXPECT_EQ(fresh.coordinator(), fresh.coordinator());
    // Both runtimes listen to the one lifecycle stream.
    EXPECT_TRUE(local.lifecycle->controller.has_listeners());
  }
}

TEST_F(AudioCompositionTest, TheDefaultsComeFromTheInstalledComposition) {
  EXPECT_EQ(defaultAudioOutputRuntime(), composition->outputRuntime());
  EXPECT_EQ(defaultAudioInputRuntime(), composition->inputRuntime());
  EXPECT_EQ(defaultAudioCoordinator(), composition->coordinator());
  EXPECT_EQ(defaultAudioCatalog(), composition->catalog());
  EXPECT_EQ(parts.made, 1);
}

TEST_F(AudioCompositionTest, SelectingByKeySelectsOnlyAListedKeyAndStoresWhatWasApplied) {
  struct Case {
    const char* key;
    std::optional<std::string> answer;
    std::vector<std::string> selected;
    std::optional<std::string> preferred;
  };
  // Blank and unlisted keys answer nothing and leave both the route and the preference alone. A
  // listed key is trimmed first, so " output:id:headphones " is selected and stored without its
  // spaces.
  const std::vector<Case> cases = {
      {"", std::nullopt, {}, std::nullopt},
      {"   ", std::nullopt, {}, std::nullopt},
      {"output:id:unknown", std::nullopt, {}, std::nullopt},
      {" output:id:headphones ", "output:id:headphones", {"output:id:headphones"}, "output:id:headphones"},
      {"output:id:virtual", "output:id:virtual", {"output:id:virtual"}, "output:id:virtual"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // All cases share one composition, so the record of selections and the stored preference are
    // emptied before each.
    parts.routes->selected.clear();
    output_device::setPreferredOutputTargetKey(std::nullopt);
    EXPECT_EQ(await(output_device::selectOutputTarget(c.key)), c.answer);
    EXPECT_EQ(parts.routes->keys(), c.selected);
    EXPECT_EQ(output_device::currentOutputSnapshot().preferredTargetKey, c.preferred);
  }
  // A device that cannot be selected falls back: the default's key is answered and stored.
  parts.routes->failing = {"output:id:speakers"};
  EXPECT_EQ(await(output_device::selectOutputTarget("output:id:speakers")), "route:default");
  EXPECT_EQ(output_device::currentOutputSnapshot().preferredTargetKey, "route:default");
}

TEST_F(AudioCompositionTest, ASelectionPastFifteenSecondsAnswersNothingAndFinishesLater) {
  // Holding back the device listing stalls the selection before it has touched any route.
  parts.outputs->holdNext = true;
  auto answer = output_device::selectOutputTarget("output:id:speakers");
  // One millisecond short of the limit the caller still waits; the next one answers it.
  loop.advance(14999ms);
  EXPECT_FALSE(answer.is_ready());
  loop.advance(1ms);
  ASSERT_TRUE(answer.is_ready());
  EXPECT_EQ(answer.get(), std::nullopt);
  EXPECT_EQ(printed.lines_starting("Output selection of "),
            std::vector<std::string>{"Output selection of output:id:speakers did not finish in 0:00:15.000000."});
  // At the timeout no route has been selected yet, so the selection seen after the release comes
  // from the same request finishing late.
  EXPECT_EQ(parts.routes->selected, std::vector<std::string>{});
  // The selection was not cancelled: once the listing comes it moves the output.
  parts.outputs->release();
  loop.run_until_idle();
  EXPECT_EQ(parts.routes->keys(), std::vector<std::string>{"output:id:speakers"});
  EXPECT_EQ(output_device::currentOutputSnapshot().binding->selection().targetKey, "output:id:speakers");
  EXPECT_EQ(output_device::currentOutputSnapshot().preferredTargetKey, "output:id:speakers");
}

TEST_F(AudioCompositionTest, TheSelectedKeyPrefersAnActiveOutputThenThePreferenceThenTheDefault) {
  // No output is active and nothing is preferred yet, so the default's key is all that is left.
  EXPECT_EQ(output_device::selectedOutputTargetKey({outputDefault(), speakers}), "route:default");
  output_device::setPreferredOutputTargetKey("output:id:speakers");
  // The preferred key is answered even though speakers is not in the list passed in.
  EXPECT_EQ(output_device::selectedOutputTargetKey({outputDefault(), headphones}), "output:id:speakers");
  // The second argument marks the headphones as active, and that outranks the stored preference
  // for speakers.
  EXPECT_EQ(output_device::selectedOutputTargetKey({outputDefault(), outputEndpoint("headphones", true)}),
            "output:id:headphones");
  EXPECT_FALSE(output_device::hasSystemOutputPicker());
  EXPECT_FALSE(await(output_device::showSystemOutputPicker()));
}

TEST_F(AudioCompositionTest, ApplyingThePreferenceIsTrueOnlyForAnAppliedBinding) {
  output_device::setPreferredOutputTargetKey("output:id:headphones");
  EXPECT_TRUE(await(output_device::applyPreferredOutputTarget()));
  EXPECT_TRUE(output_device::isLatestOutputSelection(*output_device::currentOutputSnapshot().binding));
  // With the default failing too, the fallback has nowhere to go and no binding is applied.
  parts.routes->failing = {"output:id:headphones", "route:default"};
  EXPECT_FALSE(await(output_device::applyPreferredOutputTarget()));
  // The failures are cleared in the next step, so this time the false answer can come only from
  // the listing, which has neither the preferred device nor a default.
  parts.outputs->targets = {speakers};  // nothing to fall back to
  parts.routes->failing.clear();
  output_device::setPreferredOutputTargetKey("output:id:gone");
  EXPECT_FALSE(await(output_device::applyPreferredOutputTarget()));
}

}  // namespace audio_composition_test
}  // namespace zorva::audio
