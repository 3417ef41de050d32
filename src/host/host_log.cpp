#include "host/host_log.h"

#include <syslog.h>

namespace zorva::host {

namespace {

std::function<void(LogLevel, const std::string&)>& sinkSlot() {
  static std::function<void(LogLevel, const std::string&)> sink;
  return sink;
}

int priorityOf(LogLevel level) {
  switch (level) {
    case LogLevel::info: return LOG_INFO;
    case LogLevel::warning: return LOG_WARNING;
    case LogLevel::error: return LOG_ERR;
  }
  return LOG_INFO;
}

}  // namespace

void hostLog(LogLevel level, const std::string& line) {
  if (auto& sink = sinkSlot()) {
    sink(level, line);
    return;
  }
  static const bool opened = [] {
    openlog("zorva", LOG_PID, LOG_USER);
    return true;
  }();
  (void)opened;
  syslog(priorityOf(level), "%s", line.c_str());
}

void setHostLogSink(std::function<void(LogLevel, const std::string&)> sink) { sinkSlot() = std::move(sink); }

}  // namespace zorva::host
