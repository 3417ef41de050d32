// Host sources that stay quiet: no sleep or wake ever, and process activities that do nothing.
#pragma once

#include <string>

#include "host/audio_topology_sources.h"

namespace zorva::host {

struct NoLifecycle : LinuxAudioLifecycleSource {
  void start() override {}
  void stop() override {}
};

struct NoActivity : LinuxProcessActivitySource {
  ActivityToken beginActivity(const std::string&) override { return 1; }
  void endActivity(ActivityToken) override {}
};

}  // namespace zorva::host
