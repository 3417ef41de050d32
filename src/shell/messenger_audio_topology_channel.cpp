/*
 * Carries the audio layer's method calls over the host messenger in both directions. Outgoing
 * arguments become codec values, and the reply callback turns the answer back into a core Value
 * and completes the future the caller holds. Incoming calls run the installed handler and answer
 * through the responder. Exceptions from converting outgoing arguments or from running a handler
 * end up in the future or in an error reply.
 */
#include "shell/messenger_audio_topology_channel.h"

#include <exception>
#include <string>
#include <utility>

#include "core/log.h"

namespace zorva::shell {

using platform::channel::ChannelEnd;
using platform::channel::CodecValue;
using platform::channel::MethodCall;
using platform::channel::MethodReply;
using platform::channel::Responder;

Value valueOfCodec(const CodecValue& codec) {
  switch (codec.kind()) {
    case CodecValue::Kind::null:
      return Value();
    case CodecValue::Kind::boolean:
      return Value(*codec.asBool());
    case CodecValue::Kind::integer:
      return Value(*codec.asInt());
    case CodecValue::Kind::real:
      return Value(*codec.asDouble());
    case CodecValue::Kind::text:
      return Value(*codec.asText());
    case CodecValue::Kind::list: {
      VectorBuilder items(codec.asList()->size());
      for (const CodecValue& item : *codec.asList()) items.conj(valueOfCodec(item));
      return std::move(items).build();
    }
    case CodecValue::Kind::map: {
      // The size is only an upper bound: entries a=1 then a=2 leave one entry, a=1.
      MapBuilder entries(codec.asMap()->size());
      // The first of two equal keys counts, as CodecValue::find reads it.
      for (const auto& [key, item] : *codec.asMap()) (void)entries.assoc_new(Value(key), valueOfCodec(item));
      return std::move(entries).build();
    }
  }
  // Every kind listed above returns by itself, so this is reached only by a kind outside the
  // enumeration, which reads as nil.
  return Value();
}

CodecValue codecOfValue(const Value& value) {
  switch (value.kind()) {
    case Kind::nil:
      return CodecValue();
    case Kind::boolean:
      return CodecValue(value.as_bool());
    case Kind::int64:
      return CodecValue(value.as_int());
    case Kind::float64:
      return CodecValue(value.as_double());
    case Kind::string:
      return CodecValue(std::string(value.as_string()));
    case Kind::vector:
    case Kind::list:
    // The kind of collection is lost here: a set or list sent out and read back by valueOfCodec is
    // a vector.
    case Kind::set: {
      CodecValue::List items;
      for (const Value& item : value.items()) items.push_back(codecOfValue(item));
      return CodecValue(std::move(items));
    }
    case Kind::map: {
      CodecValue::Map entries;
      for (const MapEntry& e : value.entries()) {
        std::string key;
        if (e.key.is_string()) {
          key = e.key.as_string();
        } else if (e.key.is_keyword() || e.key.is_symbol()) {
          key = e.key.qualified_name();
        } else {
          throw TypeError("A channel map key must be text, got " + std::string(type_name(e.key)) + ".");
        }
        // Entries are appended without a look for equal keys, so a map holding both :a and "a"
        // yields two entries named "a"; valueOfCodec would keep the first.
        entries.emplace_back(std::move(key), codecOfValue(e.val));
      }
      return CodecValue(std::move(entries));
    }
    default:
      throw TypeError("The host channel cannot carry a " + std::string(type_name(value)) + ".");
  }
}

MessengerAudioTopologyChannel::MessengerAudioTopologyChannel(platform::channel::Messenger& messenger)
    : channel_(messenger, ::zorva::audio::kAudioTopologyChannelName, ChannelEnd::app) {}

async::Future<Value> MessengerAudioTopologyChannel::invokeMethod(std::string method, Value arguments) {
  async::Completer<Value> result;
  CodecValue codecArguments;
  // Conversion happens before anything is sent. A value the codec cannot carry fails the future,
  // so callers handle it in the same place as an error from the host.
  try {
    codecArguments = codecOfValue(arguments);
  } catch (...) {
    return async::Future<Value>::failed(std::current_exception());
  }
  // The callback may run after this function has returned, so it owns its copies of the completer
  // and the method name. The lambda is mutable because completing changes the captured completer.
  channel_.invokeMethod(method, std::move(codecArguments), [result, method](const MethodReply& reply) mutable {
    if (reply.isSuccess()) {
      result.complete(valueOfCodec(reply.value()));
    } else if (reply.isError()) {
      const auto& e = reply.errorValue();
      result.complete_error(
          std::make_exception_ptr(::zorva::audio::AudioChannelError(e.code, e.message, valueOfCodec(e.details))));
    } else {
      // The third outcome, neither success nor error, gets its own exception type, so a caller can
      // tell a missing method from one that failed.
      result.complete_error(std::make_exception_ptr(::zorva::audio::AudioChannelNotImplemented(method)));
    }
  });
  return result.future();
}

void MessengerAudioTopologyChannel::setMethodCallHandler(CallHandler handler) {
  // An empty handler must clear the channel's handler. Wrapped in the lambda below, it would still
  // count as an installed one.
  if (!handler) {
    channel_.setMethodCallHandler(nullptr);
    return;
  }
  channel_.setMethodCallHandler([handler = std::move(handler)](const MethodCall& call, Responder responder) {
    try {
      // The result is converted inside the try as well, so a handler that returns something the
      // codec cannot carry answers with an error, just like one that throws.
      responder.success(codecOfValue(handler(call.method, valueOfCodec(call.arguments))));
    } catch (...) {
      responder.error("error", log::describe(std::current_exception()));
    }
  });
}

}  // namespace zorva::shell
