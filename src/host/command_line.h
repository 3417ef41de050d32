// The program's command line, read before the application object exists: `--help` and
// `--version` are answered on standard output without a display. Any other argument is left to
// the window's start (Qt reads its own options there). Main thread, before anything else runs.
#pragma once

#include <cstdio>
#include <optional>

namespace zorva::host {

// The exit status when the command line asked for an answer instead of the window (which has
// then been written to `out`); nullopt when the program goes on to open its window.
std::optional<int> answer_command_line(int argc, const char* const* argv, std::FILE* out);

}  // namespace zorva::host
