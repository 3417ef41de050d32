/*
 * Joins three sources to one method channel, in both directions. Source events go out as
 * topologyChanged or lifecycleChanged calls; incoming calls are dispatched by method name in
 * handle, which answers device queries when the source delivers and setPlaybackActive straight
 * away. Callbacks reach the handler through self_, a shared cell with its address that expires
 * when the handler is destroyed. The constructor wires the callbacks before it starts the sources
 * and accepts calls last; the destructor begins by refusing calls.
 */
#include "host/linux_audio_topology_handler.h"

#include <utility>

namespace zorva::host {

using platform::channel::ChannelEnd;
using platform::channel::codecMap;
using platform::channel::CodecValue;
using platform::channel::MethodCall;
using platform::channel::MethodChannel;
using platform::channel::Responder;

namespace {

using WeakHandler = std::weak_ptr<LinuxAudioTopologyHandler*>;

// The lock covers the cell, not the handler, so the result is good only for the step at hand: look
// it up again after code that might destroy the handler.
LinuxAudioTopologyHandler* lookUp(const WeakHandler& weak) {
  auto strong = weak.lock();
  return strong ? *strong : nullptr;
}

CodecValue deviceList(const std::vector<LinuxOutputDevice>& devices) {
  CodecValue::List list;
  list.reserve(devices.size());
  for (const LinuxOutputDevice& d : devices) {
    list.push_back(
        codecMap({{"uid", d.uid}, {"name", d.name}, {"transport", d.transport}, {"isDefault", d.isDefault}}));
  }
  return CodecValue(std::move(list));
}

}  // namespace

LinuxAudioTopologyHandler::LinuxAudioTopologyHandler(platform::channel::Messenger& messenger,
                                                     std::shared_ptr<LinuxAudioTopologySource> source,
                                                     std::shared_ptr<LinuxAudioLifecycleSource> lifecycleSource,
                                                     std::shared_ptr<LinuxProcessActivitySource> processActivity)
    : self_(std::make_shared<LinuxAudioTopologyHandler*>(this)) {
  MethodChannel channel(messenger, kChannelName, ChannelEnd::host);
  // Captures its own copy of the channel, as channel_ is not set until the sources have started.
  notifyApp_ = [channel](const std::string& role, const std::string& signal) {
    channel.invokeMethod("topologyChanged", codecMap({{"role", role}, {"signal", signal}}));
  };
  notifyLifecycleApp_ = [channel](const std::string& state) {
    channel.invokeMethod("lifecycleChanged", CodecValue(state));
  };
  source_ = std::move(source);
  lifecycleSource_ = std::move(lifecycleSource);
  processActivity_ = std::move(processActivity);

  WeakHandler weak = self_;
  source_->onDevicesChanged = [weak] {
    // The source's event does not say which direction changed, so one event sends two messages,
    // input and then output. The second lookup covers a handler destroyed during the first.
    if (auto* h = lookUp(weak)) h->notifyApp_("input", "devicesChanged");
    if (auto* h = lookUp(weak)) h->notifyApp_("output", "devicesChanged");
  };
  source_->onDefaultInputChanged = [weak] {
    if (auto* h = lookUp(weak)) h->notifyApp_("input", "defaultChanged");
  };
  source_->onDefaultOutputChanged = [weak] {
    if (auto* h = lookUp(weak)) h->notifyApp_("output", "defaultChanged");
  };
  lifecycleSource_->onWillSleep = [weak] {
    if (auto* h = lookUp(weak)) h->notifyLifecycleApp_("suspended");
  };
  lifecycleSource_->onDidWake = [weak] {
    if (auto* h = lookUp(weak)) h->notifyLifecycleApp_("resumed");
  };

  // Started only after the callbacks are in place, so an event raised during start is not lost.
  source_->start();
  lifecycleSource_->start();

  channel_ = channel;
  channel_->setMethodCallHandler([weak](const MethodCall& call, Responder responder) {
    if (auto* h = lookUp(weak)) {
      h->handle(call, std::move(responder));
    } else {
      // The caller still gets an answer when the handler is already gone.
      responder.notImplemented();
    }
  });
}

LinuxAudioTopologyHandler::~LinuxAudioTopologyHandler() {
  if (channel_) channel_->setMethodCallHandler(nullptr);
  source_->stop();
  lifecycleSource_->stop();
  // The activity source is shared and may outlive this handler, so a running activity has to be
  // ended here explicitly.
  if (playbackActivity_) {
    processActivity_->endActivity(*playbackActivity_);
    playbackActivity_.reset();
  }
}

void LinuxAudioTopologyHandler::handle(const MethodCall& call, Responder responder) {
  if (call.method == "getSystemDefaultInputDevice") {
    // Captures the responder by value and not the handler, so the answer does not depend on the
    // handler still existing.
    source_->defaultInputDeviceUid([responder](std::optional<std::string> uid) {
      responder.success(uid ? CodecValue(std::move(*uid)) : CodecValue());
    });
  } else if (call.method == "listOutputDevices") {
    source_->outputDevices(
        [responder](std::vector<LinuxOutputDevice> devices) { responder.success(deviceList(devices)); });
  } else if (call.method == "setPlaybackActive") {
    // Anything but a Boolean, or no argument, counts as false.
    const bool* active = call.arguments.asBool();
    setPlaybackActive(active != nullptr && *active);
    responder.success();
  } else {
    responder.notImplemented();
  }
}

// Acts on changes only: true, true, false begins one activity and ends it once.
void LinuxAudioTopologyHandler::setPlaybackActive(bool active) {
  if (active && !playbackActivity_) {
    playbackActivity_ = processActivity_->beginActivity(kActivityReason);
  } else if (!active && playbackActivity_) {
    processActivity_->endActivity(*playbackActivity_);
    playbackActivity_.reset();
  }
}

}  // namespace zorva::host
