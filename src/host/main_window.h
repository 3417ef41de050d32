// MainWindow: the host program's one window. Loop thread only.
//
// load() runs once, after construction: it installs the content area the
// application draws into (keeping the window's frame), registers the
// platform services, opens the audio-topology channel through its handler,
// and queues the application library's entry on the event loop. The handler
// lives as long as the window; destroying the window first stops the playback
// engine, then the application's workers (appStop), then tears the handler down.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

#include "host/audio_topology_sources.h"
#include "host/linux_audio_topology_handler.h"
#include "host/loop_port.h"
#include "platform/host_context.h"

namespace zorva::host {

// What the window is built from. The source factories are called once, in
// load(); tests hand in fakes.
struct HostParts {
  LoopPort* loop = nullptr;
  platform::channel::Messenger* messenger = nullptr;
  platform::ServiceRegistry* services = nullptr;
  std::function<std::shared_ptr<LinuxAudioTopologySource>()> makeTopologySource;
  std::function<std::shared_ptr<LinuxAudioLifecycleSource>()> makeLifecycleSource;
  std::function<std::shared_ptr<LinuxProcessActivitySource>()> makeProcessActivity;
  // The "audio_capture" service; left empty, a stand-in is registered.
  std::function<std::shared_ptr<platform::PlatformService>()> makeAudioCapture;
  // The "audio_playback" service; left empty, a stand-in is registered.
  std::function<std::shared_ptr<platform::PlatformService>()> makeAudioPlayback;
  std::function<void(platform::HostContext&)> appEntry;
  // Called first when the window goes, before anything the application uses
  // is torn down; may be left empty.
  std::function<void()> appStop;
};

class MainWindow final : public QMainWindow {
 public:
  // REQUIRES: every field of `parts` is set; the pointed-to objects outlive
  // the window.
  explicit MainWindow(HostParts parts);
  ~MainWindow() override;

  void load();

  LinuxAudioTopologyHandler* audioTopology() const { return audioTopology_.get(); }
  QWidget* content() const { return content_; }

 private:
  HostParts parts_;
  QWidget* content_ = nullptr;
  std::optional<platform::HostContext> context_;
  std::unique_ptr<LinuxAudioTopologyHandler> audioTopology_;
  std::shared_ptr<MainWindow*> self_;
};

}  // namespace zorva::host
