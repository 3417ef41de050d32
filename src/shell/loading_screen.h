// The loader shown while a stored sign-in is restored: the current loading stage turned into the
// label under the ring and the ring's fraction. Loop thread only.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::shell {

// {stage keyword -> label}, in the order a restore passes through the stages.
const Value& loading_stage_label();
// {stage keyword -> progress fraction}, growing along the same order; none reaches 1.
const Value& loading_stage_progress();

// The label and fraction of `stage`; nil or a stage not in the tables reads as the first stage.
std::string loading_label(const Value& stage);
double loading_progress(const Value& stage);

// The loader for `stage` (the value of :ui/loading-stage), in the fixed accent and text colours.
ui::Element auth_loading_screen(const Value& stage);

}  // namespace zorva::shell
