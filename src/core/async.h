// The async kit: one event loop, futures and coroutine tasks, broadcast streams, timers, clocks
// and dynamic settings. Everything runs on the loop thread; other threads only post to it.
//
// Why continuations never run inline.
// Completing a future does not run its waiters: it queues each of them as a microtask, and the
// loop drains the microtask queue in FIFO order, to the end, after every callback and before any
// timer, posted work or I/O callback runs. Awaiting a future that is already complete still
// suspends once. Callers rely on this ordering:
//  - code after complete() or after starting a task runs before any waiter, so a caller can
//    finish updating its state before the continuation looks at it;
//  - a continuation scheduled before a timer fires runs before that timer's callback, whatever
//    the deadline, so "complete then cancel the timeout" never races with the timeout;
//  - waiters run in the order they began to wait.
// Resuming waiters inline would also put each resumption on the stack of the one that completed
// it: a long chain of tasks each awaiting the previous one, completing in a cascade, would grow
// the native stack by one frame per link and overflow it. Through the queue, every resumption
// starts from the loop with an empty stack. Do not "optimise" it away.
//
// In short:
//   Task<Value> load(Client c, Value id) {            // parameters by value: the body outlives the call
//     Binding quiet(verbose_logging, false);           // a dynamic setting, kept across the awaits
//     Value reply = co_await c.get(id);                // a Future<Value>; failures rethrow here
//     co_await delay(std::chrono::seconds(1));         // a kit timer: fake time in tests
//     co_return reply;
//   }
//   Task<Value> t = load(client, id);                  // runs now, up to its first co_await
//   Timer retry = Timer::once(10s, [this] { ... });    // cancelled when `retry` is dropped or replaced
//   poster.post([=] { ... });                          // from a worker thread onto the loop
// Tests drive a ManualLoop (run_until_idle, advance); the application runs a QtLoop.
#pragma once

#include "core/async_clock.h"          // IWYU pragma: export
#include "core/async_dynamic.h"        // IWYU pragma: export
#include "core/async_future.h"         // IWYU pragma: export
#include "core/async_loop.h"           // IWYU pragma: export
#include "core/async_manual_loop.h"    // IWYU pragma: export
#include "core/async_single_flight.h"  // IWYU pragma: export
#include "core/async_stream.h"         // IWYU pragma: export
