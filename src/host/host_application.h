// The program's QApplication. Widget events are delivered through the same
// boundary as the loop's own callbacks: an exception thrown by an event
// handler is logged and dropped, so a fault in one screen never ends the
// program. Loop thread only.
#pragma once

#include <QApplication>

namespace zorva::host {

class HostApplication : public QApplication {
 public:
  HostApplication(int& argc, char** argv);

  // Returns false for an event whose handler threw.
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace zorva::host
