#include "host/main_window.h"

#include <QVBoxLayout>

#include "app/audio/audio_playback_service.h"
#include "host/platform_services.h"

namespace zorva::host {

MainWindow::MainWindow(HostParts parts) : parts_(std::move(parts)), self_(std::make_shared<MainWindow*>(this)) {
  setWindowTitle(QStringLiteral("Zorva"));
  resize(1280, 800);
}

MainWindow::~MainWindow() {
  // The sound ends with the window: the application's stop below waits for a
  // decode in flight, and the music would play on, with no window, until then.
  if (auto playback = parts_.services->find<app::audio::AudioPlaybackService>("audio_playback")) {
    if (auto engine = playback->engine(); engine && engine->isInitialized()) engine->deinit();
  }
  // The application's workers end before anything they reach goes (a decode
  // in flight would run on into the teardown).
  if (parts_.appStop) parts_.appStop();
  // Teardown before the widgets go: the channel closes, the sources stop and
  // a running process activity ends.
  audioTopology_.reset();
}

void MainWindow::load() {
  content_ = new QWidget(this);
  content_->setObjectName(QStringLiteral("app-content"));
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(0, 0, 0, 0);
  // Installing the content must not move or resize the window.
  QRect frame = geometry();
  setCentralWidget(content_);
  setGeometry(frame);

  RegisterPlatformServices(*parts_.services, *this, parts_.makeAudioCapture ? parts_.makeAudioCapture() : nullptr,
                           parts_.makeAudioPlayback ? parts_.makeAudioPlayback() : nullptr);

  auto source = parts_.makeTopologySource();
  auto lifecycle = parts_.makeLifecycleSource();
  auto activity = parts_.makeProcessActivity();
  audioTopology_.reset();
  audioTopology_ = std::make_unique<LinuxAudioTopologyHandler>(*parts_.messenger, std::move(source),
                                                               std::move(lifecycle), std::move(activity));

  context_.emplace(platform::HostContext{*parts_.services, *parts_.messenger, content_});
  std::weak_ptr<MainWindow*> weak = self_;
  parts_.loop->post([weak] {
    auto strong = weak.lock();
    if (!strong) return;
    MainWindow& window = **strong;
    window.parts_.appEntry(*window.context_);
  });
}

}  // namespace zorva::host
