// The application's log: one line per entry on standard output, in the form
//   [TAG] text {:key value ...}        or        A sentence. {:key value ...}
// — a bracketed tag or a sentence, then an EDN map:
//
//   log::line("[SESSION] session message failed", Value::map({{"error"_kw, log::describe(e)}}));
//
// Any thread may write; lines never interleave. Values belong to one thread, so line() is for the
// thread that made the map (the loop thread); workers and audio threads write plain text.
//
// Never log a token, a password, or a URL with credentials. line() removes the query, fragment
// and user information of every URL in the line it writes; text handed to write() directly must
// go through strip_url_secrets first when it may carry a URL.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace zorva::log {

// Writes `head`, a blank and `data` printed as EDN, with URL secrets removed.
void line(std::string_view head, const Value& data);

// Writes one complete line (a newline is added) to the current sink: standard output, or the
// innermost Capture.
void write(std::string_view line);

// Logs `head` with the map {:where "<where>" :error "<message>"} for a failure caught at a
// boundary, adding {:data <data map>} for a zorva::Error that carries one. Never throws.
void failure(std::string_view head, std::string_view where, std::exception_ptr e) noexcept;

// The message of an exception: what() for a std::exception, a fixed text otherwise, with URL
// secrets removed.
std::string describe(std::exception_ptr e);

// Removes from every URL in `text` its query, its fragment and any user information
// ("https://u:p@h/x?token=1#a" → "https://h/x"), where tokens and credentials travel.
std::string strip_url_secrets(std::string_view text);

// Collects log lines instead of writing them, for the guard's lifetime (tests). Captures nest; the
// innermost one collects. Construct and destroy on one thread.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::string> lines() const;
  // Lines that begin with `prefix`.
  std::vector<std::string> lines_starting(std::string_view prefix) const;

 private:
  friend void write(std::string_view line);
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  Capture* outer_;
};

}  // namespace zorva::log
