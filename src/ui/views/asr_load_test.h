// The speech load-test panel of the settings' Admin section ("GPU lab"): the card that polls the
// backend while shown, its controls, the figures of the current test with its grade, and one block
// per test finished in this run of the application. Views are functions of the load-test state
// (app/action/asr_load_test.h); the panel keeps nothing but its poll timer. Loop thread only.
//
// Invariants:
// (1) While the panel is mounted it polls once at once and then every kPollInterval, whatever the
//     state shows; the timer lives as long as the panel's outer element and never restarts.
// (2) Leaving the panel sends nothing: a running test is neither stopped nor told.
// (3) Every text from the backend is plain text.
#pragma once

#include <chrono>
#include <string>

#include "app/styles/color.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::asr_load_test {

inline constexpr std::chrono::milliseconds kPollInterval{2000};

// The panel: the poll timer around a view of the state cell.
Element gpu_lab_panel();
// The panel's card ("GPU lab") for a load-test state.
Element gpu_lab_card(const Value& state);
// The card's content for a load-test state.
Element panel_body(const Value& state);
// The speakers stepper, the stagger switch and the start or stop button.
Element load_test_controls(const Value& state);
// {:label :value :on-change [n] :disabled?}: label, minus, value, plus.
Element stepper(const Value& options);

// The grade so far and the nineteen figure rows of a status.
Element status_details(const Value& status, const Value& results);
// The block of one finished test, graded against `results`.
Element result_row(const Value& results, const Value& status);
// The grade pill (" · baseline" added for a baseline run) and the findings behind it.
Element grade_badge(const Value& grade_result, bool baseline);
// "Good" "OK" "Bad", else "Pending".
std::string grade_label(const Value& grade);
app::styles::Color grade_color(const Value& grade);
// A label in the 170-wide column beside its value.
Element detail_row(const std::string& label, const std::string& value, int max_lines = 0);
// A value written plainly in the small secondary style.
Element text(const Value& v);
// A text in the control-label style.
Element heading(const std::string& s, int max_lines = 0);

}  // namespace zorva::ui::views::asr_load_test
