// The speech section host: the body of the Speech Recognition/Audio category, shown only while
// that panel is open. While shown it follows the audio device topology (relisting the role that
// changed, through a rebuild callback that drops its steps once the tab body is gone) and the
// output runtime's snapshots, rebuilding only itself on a new one. Loop thread only.
//
// Invariants:
// (1) The topology subscription and the snapshot listener are made when the host is first shown,
//     kept across rebuilds by the body, and both cancelled when it leaves the tree.
// (2) Every snapshot published counts as a change (snapshots have no value equality).
// (3) An error on the snapshot stream ends the listening; the last snapshot is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "audio/output/audio_output_runtime.h"
#include "core/async_stream.h"
#include "core/slot.h"
#include "ui/features/session_context_settings_tab_props.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::session_context {

// Where the host hears of the output runtime's snapshots. Default: the audio layer's default
// output runtime. Tests install a stream of their own.
using OutputSnapshotStream = std::function<async::Stream<audio::OutputRuntimeSnapshot>()>;
Slot<OutputSnapshotStream>& output_snapshots_slot();

// The host for one build of the body; `body_presence` is the body node's presence, which the
// guarded rebuild callback checks.
Element speech_section_host(SpeechHostValues values, std::weak_ptr<const void> body_presence);

// Builds of a host (by the body or by a new snapshot) over the life of the process.
std::uint64_t speech_host_builds();

}  // namespace zorva::ui::features::session_context
