// The speech stream's operations as a controller stream adapter, the way the listening start
// hands them to the run controller: connect, close, audio and wake hints over the real stream.
#pragma once

#include <span>
#include <utility>

#include "app/api/channels/asr_stream.h"
#include "core/async_value.h"
#include "core/fn.h"

namespace zorva::testing {

// Makes a map of four keywords to functions. Each passes its first argument, or a default Value
// when called with none, to the matching asr_stream function and wraps the result with
// async::future_value. The lambdas capture nothing, so the adapter holds no stream state of its
// own, and arguments after the first are ignored.
inline Value speech_stream_adapter() {
  namespace asr_stream = zorva::api::channels::asr_stream;
  return Value::map({{"connect!"_kw, make_fn("connect!",
                                             [](std::span<const Value> a) {
                                               // Only the payload comes from the caller; whatever
                                               // else the options hold keeps its default.
                                               asr_stream::ConnectOptions o;
                                               o.payload = a.empty() ? Value() : a[0];
                                               return async::future_value(asr_stream::connect_asr_stream(std::move(o)));
                                             })},
                     {"close!"_kw, make_fn("close!",
                                           [](std::span<const Value> a) {
                                             // The empty check has to come before a[0], since
                                             // indexing an empty span is undefined behaviour.
                                             return async::future_value(
                                                 asr_stream::close_asr_stream(a.empty() ? Value() : a[0]));
                                           })},
                     {"send-audio!"_kw, make_fn("send-audio!",
                                                [](std::span<const Value> a) {
                                                  return async::future_value(
                                                      asr_stream::send_audio_chunk(a.empty() ? Value() : a[0]));
                                                })},
                     {"send-wake-hint!"_kw, make_fn("send-wake-hint!", [](std::span<const Value> a) {
                        return async::future_value(asr_stream::send_wake_hint(a.empty() ? Value() : a[0]));
                      })}});
}

}  // namespace zorva::testing
