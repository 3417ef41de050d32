// zorva: the host program. Opens the main window, registers the platform
// services, serves the audio-topology channel and starts the application
// library in the window. No options, no files of its own.
#include <memory>

#include "audio/pulse/pulse_client.h"
#include "core/qtloop/qt_loop.h"
#include "host/allocator_thresholds.h"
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
#include "shell/entry.h"

int main(int argc, char** argv) {
  zorva::host::fixAllocatorThresholds();
  zorva::host::HostApplication app(argc, argv);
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
  return app.exec();
}
