// New random identifiers for scenes, trigger phrases and speech-stream messages. Any thread: the
// generator draws from the operating system's entropy source and keeps no state of its own.
#pragma once

#include <string>

#include "core/uuid.h"

namespace zorva::util::uuid {

// Draws version 4 (random) UUIDs.
class UuidGenerator {
 public:
  Uuid next_v4() const { return Uuid::random_v4(); }
};

// The shared generator, created on first use and kept for the life of the process.
const UuidGenerator& uuid_gen();

// A new identifier: a version 4 UUID in its 36-character text form, lower-case hexadecimal.
std::string v4();

}  // namespace zorva::util::uuid
