// A widget event handler that throws is logged and dropped; the application
// goes on delivering events.
#include "host/host_application.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QEvent>
#include <stdexcept>

#include "core/log.h"

namespace zorva::host {
namespace host_application_test {

// One object plays both parts: QEvent::User throws, and the type after it is counted, which shows
// whether delivery survived the throw.
class Thrower : public QObject {
 public:
  int handled = 0;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("handler broke");
    if (e->type() == QEvent::User + 1) {
      ++handled;
      return true;
    }
    return QObject::event(e);
  }
};

TEST(HostApplication, ThrowingEventHandlerIsLoggedAndTheNextEventStillArrives) {
  // Set before the application is constructed, because Qt chooses its platform plugin then;
  // offscreen needs no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt keeps referring to argc and argv, so they are declared before the application and outlive
  // it.
  int argc = 1;
  char name[] = "host_application_test";
  char* argv[] = {name, nullptr};
  HostApplication app(argc, argv);
  Thrower target;
  log::Capture capture;

  QEvent bad(QEvent::User);
  // Getting past this line shows that the exception did not leave sendEvent; the event that threw
  // counts as not handled.
  EXPECT_FALSE(QCoreApplication::sendEvent(&target, &bad));
  QEvent good(static_cast<QEvent::Type>(QEvent::User + 1));
  EXPECT_TRUE(QCoreApplication::sendEvent(&target, &good));

  EXPECT_EQ(target.handled, 1);
  auto lines = capture.lines_starting("[LOOP] callback failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("handler broke"), std::string::npos);
  EXPECT_NE(lines[0].find("widget event"), std::string::npos);
}

}  // namespace host_application_test
}  // namespace zorva::host
