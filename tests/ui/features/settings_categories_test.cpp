// Category toggling: one expanded at a time, collapsing, the Speech Recognition picker closing
// only when another category opens, listings only when Speech Recognition/Audio opens.
#include "ui/features/settings_categories.h"

#include <gtest/gtest.h>

#include "settings_fixture.h"

namespace zorva::ui::features::settings::testing {
namespace settings_categories_test {

using CategoriesTest = SettingsTest;

TEST_F(CategoriesTest, TogglingCategoriesAndWhatEachStepLists) {
  sign_in("u1");
  struct Step {
    Value tapped;
    Value expanded;
    Value open_picker;
    std::size_t listings;  // input and output listings so far
  };
  cells().speech_open_dropdown = "microphone"_kw;
  const std::vector<Step> steps = {
      {"speech-recognition"_kw, "speech-recognition"_kw, "microphone"_kw, 4},
      {"speech-recognition"_kw, Value(), "microphone"_kw, 4},
      {"speech-recognition"_kw, "speech-recognition"_kw, "microphone"_kw, 8},
      {"account"_kw, "account"_kw, Value(), 8},
      {"help-feedback"_kw, "help-feedback"_kw, Value(), 8},
      {"help-feedback"_kw, Value(), Value(), 8},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(edn::print(step.tapped));
    const int before = rebuilds_;
    run<void>(select_category(rebuild(), step.tapped));
    EXPECT_GT(rebuilds_, before);
    EXPECT_EQ(cells().selected_category, step.expanded);
    EXPECT_EQ(cells().speech_open_dropdown, step.open_picker);
    EXPECT_EQ(audio_->input_list_calls.size() + audio_->output_list_calls.size(), step.listings);
  }
  EXPECT_EQ(category_label("speech-recognition"_kw), "Speech Recognition/Audio");
  EXPECT_EQ(category_label("unlisted"_kw), "unlisted");
}

}  // namespace settings_categories_test
}  // namespace zorva::ui::features::settings::testing
