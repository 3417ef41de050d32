// The playback output stack, top to bottom: which type is what and why each exists. Reading
// aid only; it declares nothing. A channel operation ("crossfade music to this file") passes the
// layers in this order, a load, crossfade or hand-off as one LoadOptions all the way down
// (audio/contracts/audio_output.h; the engine fills in its completion):
//
//   app/audio/channels.h       OutputChannel        what a playback channel (:music, :ambience)
//                                                   asks of its output. The seam of the channel
//                                                   logic's tests (a scripted fake stands in);
//                                                   the real one wraps an AudioOutputChannel.
//   audio_output_channel.h     AudioOutputChannel   one named channel on a runtime: creates its
//                                                   handle once, fixes fade lengths, reports the
//                                                   end of its song, asks a server for a size.
//   audio_output_runtime.h     AudioOutputRuntime   the process's one output runtime: channel
//                                                   generations (stale events never pass), the
//                                                   output device choice and re-routing, holding
//                                                   playback across interruptions and lifecycle.
//   mixer_output_engine.h      MixerOutputEngine    the AudioOutputEngine the runtime drives: one
//                                                   player per handle, events tagged with the
//                                                   load generation they belong to.
//   mixer_output_player.h      MixerOutputPlayer    one channel's player as the engine holds it,
//                                                   made by the factory the engine is given.
//   linux_mixer_audio_player.h NativeMixerAudioPlayer  the real player: takes files from the disk
//                                                   cache, plays them as voices of the process's
//                                                   PlaybackEngine (its tests give it a recording
//                                                   engine), ramps volumes for fades, crossfades
//                                                   and hand-offs.
//   mixer_runtime.h            (no type)            the process's PlaybackEngine slot and its
//                                                   one shared start.
//   mixer/mixer.h              Mixer                the PlaybackEngine itself, on the loop:
//                                                   decoded sources, voices, the disk reader
//                                                   thread, the loader thread, holding the output.
//   mixer/voice_mixer.h        VoiceMixer           the audio thread's half of the Mixer: takes
//                                                   commands from a lock-free queue and sums the
//                                                   voices into the output's buffer.
//   mixer/mixer_output.h       MixerOutput          where the sum goes (PulseOutput in the app).
//
// Why so many: the first two speak the channel logic's terms (one channel, its fixed fade
// lengths), the runtime owns state that outlives any engine (routes, interruptions), and each
// interface below it is the point where a fake replaces everything underneath in tests. Each keeps
// state of its own; the player speaks to the PlaybackEngine directly, with no forwarding layer.
#pragma once
