// The host program's own log: the system log (syslog(3)), ident "zorva".
// Any thread. Tests may divert the lines to a sink of their own.
#pragma once

#include <functional>
#include <string>

namespace zorva::host {

enum class LogLevel { info, warning, error };

void hostLog(LogLevel level, const std::string& line);

// Replaces the system log as the destination; an empty sink restores it.
// Not synchronised with hostLog: set it before the sources start.
void setHostLogSink(std::function<void(LogLevel, const std::string&)> sink);

}  // namespace zorva::host
