#include "core/best_effort.h"

#include <string>

#include "core/edn.h"
#include "core/log.h"

namespace zorva::best_effort {

void gave_up(std::string_view what, std::string_view why, std::exception_ptr e) noexcept {
  try {
    std::string line = "[BEST-EFFORT] {:gave-up ";
    edn::print_string_literal(line, what);
    line += ", :why ";
    edn::print_string_literal(line, why);
    line += ", :error ";
    edn::print_string_literal(line, log::describe(e));
    line += '}';
    log::write(log::strip_url_secrets(line));
  } catch (...) {
    // Nothing is left to tell: the log itself failed (out of memory).
  }
}

}  // namespace zorva::best_effort
