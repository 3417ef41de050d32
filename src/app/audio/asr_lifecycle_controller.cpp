/*
 * Normalises loosely typed metadata to keywords: "local" and :local both give :local, 5 gives nil.
 */
#include "app/audio/asr_lifecycle_controller.h"

namespace zorva::app::audio::asr_lifecycle_controller {

Value metadata_keyword(const Value& v) {
  if (v.is_keyword()) return v;
  if (v.is_string()) return Value::keyword(v.as_string());
  return Value();
}

}  // namespace zorva::app::audio::asr_lifecycle_controller
