/*
 * Hands each line to the installed sink or, when there is none, to syslog under the matching
 * priority.
 */
#include "host/host_log.h"

#include <syslog.h>

namespace zorva::host {

namespace {

int priorityOf(LogLevel level) {
  switch (level) {
    case LogLevel::info:
      return LOG_INFO;
    case LogLevel::warning:
      return LOG_WARNING;
    case LogLevel::error:
      return LOG_ERR;
  }
  return LOG_INFO;
}

}  // namespace

Slot<HostLogSink>& host_log_sink_slot() {
  static Slot<HostLogSink> slot;
  return slot;
}

void hostLog(LogLevel level, const std::string& line) {
  if (const HostLogSink& sink = host_log_sink_slot().get()) {
    sink(level, line);
    return;
  }
  // A static's initialiser runs once even if several threads log first, so openlog comes before
  // the first syslog below.
  static const bool opened = [] {
    openlog("zorva", LOG_PID, LOG_USER);
    return true;
  }();
  (void)opened;
  // The fixed "%s" format keeps percent signs in the line from being read as conversions.
  syslog(priorityOf(level), "%s", line.c_str());
}

}  // namespace zorva::host
