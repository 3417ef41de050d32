/*
 * Turns log entries into single lines of text and hands each to one sink. An entry runs from
 * failure() through line(), which prints the map as EDN and cleans URLs, to write(), which picks
 * the innermost Capture or standard output. g_sink_mutex is held across both the choice and the
 * output, so a line lands whole in exactly one place.
 */
#include "core/log.h"

#include <cstdio>

#include "core/edn.h"
#include "core/error.h"

namespace zorva::log {

namespace {

std::mutex g_sink_mutex;
Capture* g_capture = nullptr;  // guarded by g_sink_mutex

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The double quote matters because line() cleans text after the map is printed: the closing quote
// of an EDN string ends the URL, and the entries behind it survive.
bool ends_url(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

}  // namespace

void write(std::string_view line) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  if (g_capture) {
    // Lock order is sink first, then capture. The readers of a Capture take only its own mutex, so
    // they cannot deadlock with a writer.
    std::lock_guard<std::mutex> inner(g_capture->mutex_);
    g_capture->lines_.emplace_back(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void line(std::string_view head, const Value& data) {
  std::string out(head);
  out.push_back(' ');
  edn::print_to(out, data);
  write(strip_url_secrets(out));
}

std::string describe(std::exception_ptr e) {
  if (!e) return "no error";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return strip_url_secrets(ex.what());
  } catch (...) {
    return "unknown exception";
  }
}

void failure(std::string_view head, std::string_view where, std::exception_ptr e) noexcept {
  try {
    MapBuilder m;
    m.assoc("where"_kw, Value(where));
    m.assoc("error"_kw, Value(describe(e)));
    // Rethrown a second time only to recover the type. An exception that is not an Error is
    // swallowed here, so the entry is still logged, just without :data.
    try {
      if (e) std::rethrow_exception(e);
    } catch (const Error& err) {
      if (!err.data().is_nil()) m.assoc("data"_kw, err.data());
    } catch (...) {
    }
    line(head, std::move(m).build());
  } catch (...) {
  }
}

std::string strip_url_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t sep = text.find("://", i);
    if (sep == std::string_view::npos) break;
    // The scheme is the run of scheme characters before "://", starting with a letter.
    std::size_t start = sep;
    while (start > i && is_scheme_char(text[start - 1])) --start;
    while (start < sep && !((text[start] >= 'a' && text[start] <= 'z') || (text[start] >= 'A' && text[start] <= 'Z')))
      ++start;
    if (start == sep) {
      out.append(text.substr(i, sep + 3 - i));
      i = sep + 3;
      continue;
    }
    std::size_t end = sep + 3;
    while (end < text.size() && !ends_url(text[end])) ++end;
    std::string_view url = text.substr(sep + 3, end - sep - 3);
    std::size_t cut = url.find_first_of("?#");
    std::string_view kept = url.substr(0, cut);
    std::size_t path = kept.find('/');
    std::size_t at = kept.substr(0, path).rfind('@');
    if (at != std::string_view::npos) kept.remove_prefix(at + 1);
    out.append(text.substr(i, sep + 3 - i));
    out.append(kept);
    i = end;
  }
  out.append(text.substr(i));
  return out;
}

Capture::Capture() {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  outer_ = g_capture;
  g_capture = this;
}

// Waits for a write in progress, so no thread is still appending when the members go. Nested
// captures must end in reverse order, since each restores the one it found.
Capture::~Capture() {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_capture = outer_;
}

std::vector<std::string> Capture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> Capture::lines_starting(std::string_view prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const std::string& l : lines_)
    if (std::string_view(l).substr(0, prefix.size()) == prefix) out.push_back(l);
  return out;
}

}  // namespace zorva::log
