/*
 * Scans the arguments from left to right and answers the first option it knows, writing to the
 * caller's stream and returning status 0.
 */
#include "host/command_line.h"

#include <cstring>

#include "app/data/config_defaults.h"

namespace zorva::host {

namespace {

constexpr const char* kUsage =
    "Usage: zorva [--help | --version]\n"
    "\n"
    "Listens to the table of a spoken role-playing session, shows what was said, the scene, the\n"
    "mood and the location, and plays the session's music and ambience. Opens its window on the\n"
    "desktop; a second start for the same home folder brings that window forward.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

}  // namespace

std::optional<int> answer_command_line(int argc, const char* const* argv, std::FILE* out) {
  // Starts at 1 because argv[0] conventionally holds the program's name.
  for (int i = 1; i < argc; ++i) {
    // Nothing after "--" is an option.
    if (std::strcmp(argv[i], "--") == 0) break;
    // Only an exact match counts, and the first one ends the scan: "--version --help" prints the
    // version alone.
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, out);
      // Empties the stdio buffer before the status goes back to the caller.
      std::fflush(out);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fprintf(out, "zorva %s\n", api::config::defaults::kAppVersion);
      std::fflush(out);
      return 0;
    }
  }
  return std::nullopt;
}

}  // namespace zorva::host
