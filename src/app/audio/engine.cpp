/*
 * Keeps one process-wide flag that the first ensure_ready() raises; later calls find it raised and
 * add :already-ready?, each answering through a future that is already settled.
 */
#include "app/audio/engine.h"

namespace zorva::app::audio::engine {
namespace {

bool& ready_flag() {
  static bool flag = false;
  return flag;
}

}  // namespace

bool ready() { return ready_flag(); }

async::Future<Value> ensure_ready() {
  if (ready_flag()) return async::Future<Value>::ready(Value::map({{"already-ready?"_kw, true}, {"success"_kw, true}}));
  ready_flag() = true;
  return async::Future<Value>::ready(Value::map({{"success"_kw, true}}));
}

}  // namespace zorva::app::audio::engine
