/*
 * Wraps Qt's event delivery in a catch-all, because Qt does not support exceptions passing from a
 * handler through its event loop.
 */
#include "host/host_application.h"

#include <exception>

#include "core/async_loop.h"

namespace zorva::host {

HostApplication::HostApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool HostApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    async::Loop::report_failure("widget event", std::current_exception());
    return false;
  }
}

}  // namespace zorva::host
