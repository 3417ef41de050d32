/*
 * Keeps each thread's settings in a thread-local chain that install() swaps and lookups walk from
 * the innermost binding outwards.
 */
#include "core/async_dynamic.h"

namespace zorva::async {

namespace {
thread_local Settings t_current;
}

Settings Settings::current() { return t_current; }

Settings Settings::install(Settings s) {
  // After the swap, s holds the previous settings, which the caller needs to restore them.
  std::swap(t_current, s);
  return s;
}

const detail::BindingNode* Settings::find(const void* var) const {
  for (const detail::BindingNode* n = head_.get(); n; n = n->parent.get())
    if (n->var == var) return n;
  return nullptr;
}

const detail::BindingNode* Settings::find_current(const void* var) { return t_current.find(var); }

}  // namespace zorva::async
