// The host program's own log: the system log (syslog(3)), ident "zorva".
// Any thread. Tests may divert the lines to a sink of their own.
#pragma once

#include <functional>
#include <string>

#include "core/slot.h"

namespace zorva::host {

enum class LogLevel { info, warning, error };

void hostLog(LogLevel level, const std::string& line);

// Where the lines go instead of the system log; empty (the default) for the system log. Not
// synchronised with hostLog: install a sink before the sources start.
using HostLogSink = std::function<void(LogLevel, const std::string&)>;
Slot<HostLogSink>& host_log_sink_slot();

}  // namespace zorva::host
