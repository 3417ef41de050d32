/*
 * Hands out random identifiers as text, drawn through one shared generator without state.
 */
#include "app/data/util/uuid.h"

namespace zorva::util::uuid {

const UuidGenerator& uuid_gen() {
  static const UuidGenerator generator;
  return generator;
}

std::string v4() { return uuid_gen().next_v4().to_string(); }

}  // namespace zorva::util::uuid
