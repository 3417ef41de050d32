// A stand-in for the busiest screen, for the benchmark and the screenshots until the real session
// view exists: 200 two-span transcript rows in a clipped list, two animated painters in a header,
// and 30 bordered, shadowed boxes in a side panel. Loop thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/toolkit/element.h"

namespace zorva::ui::testing {

struct StandinRow {
  std::int64_t id;
  std::string speaker;
  std::string text;
};

// 200 rows of made-up speech.
std::vector<StandinRow> standin_rows(int n = 200);

// The screen for `rows`. Each row is a composed element keyed by its id, so a rebuild with equal
// data builds no row again.
Element standin_screen(const std::vector<StandinRow>& rows);

// Row builds over the life of the process (the benchmark reads the difference).
std::uint64_t standin_row_builds();

}  // namespace zorva::ui::testing
