// zorva: the host program. Opens the main window, registers the platform
// services, serves the audio-topology channel and starts the application
// library in the window. Its only options, --help and --version, are answered before anything
// else (no display needed); its only files are the lock and the socket that keep it to one copy
// per home folder.
#include <QtGlobal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/pulse/pulse_client.h"
#include "core/qtloop/qt_loop.h"
#include "host/allocator_thresholds.h"
#include "host/command_line.h"
#include "host/dbus_buses.h"
#include "host/host_application.h"
#include "host/host_log.h"
#include "host/inhibit_process_activity_source.h"
#include "host/kit_loop_port.h"
#include "host/logind_audio_lifecycle_source.h"
#include "host/main_window.h"
#include "host/mixer_playback_service.h"
#include "host/pulse_audio_topology_source.h"
#include "host/pulse_capture_service.h"
#include "host/single_instance.h"
#include "shell/entry.h"

namespace {

// Qt's messages while the application object is made. Without a display Qt ends the process with
// a fatal message and a paragraph of advice; the user gets one line and a plain status instead.
// Anything else said meanwhile is passed on once the application exists.
struct StartMessages {
  static inline bool constructing = false;
  static inline std::vector<std::pair<QtMsgType, QString>> held;
  static inline QtMessageHandler previous = nullptr;

  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!constructing) {
      previous(type, context, text);
      return;
    }
    if (type == QtFatalMsg) {
      const QByteArray display = qgetenv("DISPLAY");
      std::fprintf(stderr, "zorva: no display to open the window on (%s).\n",
                   display.isEmpty() ? "DISPLAY is not set" : ("cannot connect to " + display).constData());
      std::fflush(stderr);
      std::_Exit(kNoDisplayStatus);
    }
    held.emplace_back(type, text);
  }

  static constexpr int kNoDisplayStatus = 1;
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = zorva::host::answer_command_line(argc, argv, stdout)) return *status;
  zorva::host::fixAllocatorThresholds();
  // Set before the application object, so that the data folder is known before anything opens.
  QCoreApplication::setApplicationName(QStringLiteral("Zorva"));

  zorva::host::SingleInstance instance(zorva::host::SingleInstance::default_folder());
  if (instance.claim() == zorva::host::SingleInstance::Claim::running) {
    const bool raised = instance.ask_to_raise();
    std::fprintf(stderr, "zorva: already running for this home folder%s.\n",
                 raised ? "; its window was brought forward" : "");
    return 0;
  }

  StartMessages::previous = qInstallMessageHandler(&StartMessages::handle);
  StartMessages::constructing = true;
  zorva::host::HostApplication app(argc, argv);
  StartMessages::constructing = false;
  for (const auto& [type, text] : StartMessages::held) StartMessages::previous(type, QMessageLogContext(), text);
  StartMessages::held.clear();
  qInstallMessageHandler(StartMessages::previous);

  app.setApplicationName(QStringLiteral("Zorva"));
  app.setDesktopFileName(QStringLiteral("zorva"));
  // Closing the main window ends the program.
  app.setQuitOnLastWindowClosed(true);

  zorva::async::QtLoop loop;
  zorva::host::KitLoopPort port(loop);
  zorva::platform::channel::Messenger messenger([&loop](std::function<void()> fn) { loop.schedule(std::move(fn)); });
  zorva::platform::ServiceRegistry services;

  zorva::host::HostParts parts;
  parts.loop = &port;
  parts.messenger = &messenger;
  parts.services = &services;
  // One PulseAudio connection for the device source, the capture service and the mixer.
  zorva::audio::pulse::PulseClient::Options pulseOptions;
  pulseOptions.log = [](const std::string& line) { zorva::host::hostLog(zorva::host::LogLevel::warning, line); };
  auto pulse = zorva::audio::pulse::PulseClient::create(loop, pulseOptions);
  parts.makeTopologySource = [pulse] { return std::make_shared<zorva::host::PulseAudioTopologySource>(pulse); };
  parts.makeAudioCapture = [pulse] { return std::make_shared<zorva::host::PulseCaptureService>(pulse); };
  parts.makeAudioPlayback = [pulse] { return std::make_shared<zorva::host::MixerPlaybackService>(pulse); };
  parts.makeLifecycleSource = [&port] {
    return std::make_shared<zorva::host::LogindAudioLifecycleSource>(port, zorva::host::systemBusConnection());
  };
  parts.makeProcessActivity = [&port] {
    return std::make_shared<zorva::host::InhibitProcessActivitySource>(port, zorva::host::sessionBusConnection(),
                                                                       zorva::host::systemBusConnection());
  };
  parts.appEntry = [](zorva::platform::HostContext& host) { zorva_app_start(host); };
  parts.appStop = [] { zorva_app_stop(); };

  zorva::host::MainWindow window(std::move(parts));
  // The application's start-up shows the window once it has applied its size.
  window.load();
  // A later start with this home folder brings this window forward.
  instance.serve([&window] {
    // A window not shown yet is shown by the start-up, in front.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.raise();
    window.activateWindow();
  });
  return app.exec();
}
