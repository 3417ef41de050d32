/*
 * Builds an identity text from a type and a label in one pass over the lower-cased label.
 */
#include "app/data/data_structures/assets.h"

#include "app/data/util/text_forms.h"
#include "core/error.h"

namespace zorva::data_structures::assets {

std::string context_value_id(const Value& type, const Value& label) {
  std::string id;
  if (type.is_keyword()) {
    id = type.name();
  } else if (type.is_string()) {
    id = type.as_string();
  } else {
    throw_type_error("Keyword", type);
  }
  id.push_back('/');
  const std::string lower = util::lower_case(label.truthy() ? util::str(label) : std::string());
  bool pending_hyphen = false;
  bool slug_started = false;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // A hyphen is written only once a later slug character arrives, which drops the ones at both
      // ends: " Calm -- Night!" gives "calm-night".
      if (pending_hyphen && slug_started) id.push_back('-');
      pending_hyphen = false;
      slug_started = true;
      id.push_back(c);
    } else {
      pending_hyphen = true;
    }
  }
  return id;
}

}  // namespace zorva::data_structures::assets
