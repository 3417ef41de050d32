// For tests that show a reader or walker of outside input ends in its own error instead of
// exhausting the native stack: deep inputs, and a thread with a stack of a given size.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zorva::test {

// The smallest stack a thread of the app has: no thread sets its stack size, so each gets glibc's
// default, which is the stack limit (8 MiB under the usual `ulimit -s`) or 2 MiB when the limit is
// unlimited. Every reader's depth limit is chosen so that reading fits in this under the
// sanitizers.
inline constexpr std::size_t kSmallestThreadStackBytes = std::size_t{2} << 20;

// `unit` n times over.
inline std::string repeated(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Runs `f` to completion on a new thread whose stack is `stack_bytes`; rethrows what it threw.
inline void run_with_stack(std::size_t stack_bytes, const std::function<void()>& f) {
  struct Job {
    const std::function<void()>* f;
    std::exception_ptr thrown;
  } job{&f, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          (*j->f)();
        } catch (...) {
          j->thrown = std::current_exception();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (started != 0) throw std::runtime_error("pthread_create failed");
  pthread_join(thread, nullptr);
  if (job.thrown) std::rethrow_exception(job.thrown);
}

}  // namespace zorva::test
