#include "app/audio/native_asr_worker.h"

#include <atomic>
#include <exception>
#include <list>
#include <thread>
#include <utility>

#include "core/error.h"

namespace zorva::app::audio {

namespace native_worker {

std::atomic<int> running_thread_count{0};

int running_threads() { return running_thread_count.load(std::memory_order_acquire); }

struct Command {
  std::int64_t id = 0;
  std::string name;
  NativeAsrPayload payload;
};

// Commands from the owner (the one producer, on the loop) to the worker thread (the one
// consumer). An unbounded linked queue: the producer links a node after the last one and then
// bumps `pushes_`; the consumer waits on `pushes_` only after finding no successor, so a push
// between its check and its wait changes the counter and the wait returns at once. The producer
// never blocks.
class CommandQueue {
 public:
  CommandQueue() = default;
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;
  ~CommandQueue() {
    for (Node* n = head_; n != nullptr;) delete std::exchange(n, n->next.load(std::memory_order_relaxed));
  }

  // Producer only.
  void push(Command c) {
    Node* n = new Node;
    n->command = std::move(c);
    tail_->next.store(n, std::memory_order_release);
    tail_ = n;
    pushes_.fetch_add(1, std::memory_order_release);
    pushes_.notify_one();
  }

  // Any thread: the commands still queued are dropped unrun, all but the dispose command.
  void abandon() { abandoned_.store(true, std::memory_order_release); }
  bool is_abandoned() const { return abandoned_.load(std::memory_order_acquire); }

  // Consumer only: the oldest command, waiting for one when there is none.
  Command pop() {
    for (;;) {
      if (Node* next = head_->next.load(std::memory_order_acquire)) {
        Command c = std::move(next->command);
        delete std::exchange(head_, next);
        return c;
      }
      const std::uint32_t seen = pushes_.load(std::memory_order_acquire);
      if (head_->next.load(std::memory_order_acquire) != nullptr) continue;
      pushes_.wait(seen, std::memory_order_acquire);
    }
  }

 private:
  struct Node {
    std::atomic<Node*> next{nullptr};
    Command command;
  };

  Node* head_ = new Node;  // consumer side: a spent node whose successor is the oldest command
  Node* tail_ = head_;     // producer side: the newest node
  std::atomic<std::uint32_t> pushes_{0};
  std::atomic<bool> abandoned_{false};
};

}  // namespace native_worker

namespace {

using native_worker::Command;
using native_worker::CommandQueue;
using Reply = std::optional<std::string>;

constexpr const char* kStopped = "Native ASR worker stopped.";

std::string text_of(const NativeAsrPayload& payload) {
  const std::string* text = std::get_if<std::string>(&payload);
  return text != nullptr ? *text : std::string();
}

std::span<const std::uint8_t> bytes_of(const NativeAsrPayload& payload) {
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload);
  return bytes != nullptr ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>();
}

// What one worker thread owns. Worker thread only.
class WorkerThread {
 public:
  explicit WorkerThread(std::string library_file) : library_file_(std::move(library_file)) {}

  // The result text of a command (none for commands without one); throws its failure.
  Reply execute(const Command& c) {
    const std::string& name = c.name;
    if (name == "load") {
      // A reload replaces the recognizer; the old handle is released by the assignment.
      asr_ = NativeAsr::load(text_of(c.payload), library_file_);
      return std::nullopt;
    }
    if (name == "vad-load") {
      vad_ = NativeVad::load(text_of(c.payload), library_file_);
      return std::nullopt;
    }
    if (name == "start") {
      // "<segment prefix>\t<language>": a missing language is empty, pieces after it are ignored.
      const std::string payload = text_of(c.payload);
      const std::size_t tab = payload.find('\t');
      const std::string prefix = payload.substr(0, tab);
      std::string language;
      if (tab != std::string::npos) language = payload.substr(tab + 1, payload.find('\t', tab + 1) - tab - 1);
      recognizer().startStream(prefix, language);
      return std::nullopt;
    }
    if (name == "audio") return recognizer().acceptAudio(bytes_of(c.payload));
    if (name == "flush") return recognizer().flush();
    if (name == "stop") {
      recognizer().stopStream();
      return std::nullopt;
    }
    if (name == "vad-audio") return detector().acceptAudio(bytes_of(c.payload));
    if (name == "vad-reset") {
      detector().reset();
      return std::nullopt;
    }
    throw std::runtime_error("Unknown native ASR worker command: " + name);
  }

  void dispose() {
    if (asr_) asr_->dispose();
    if (vad_) vad_->dispose();
  }

 private:
  NativeAsr& recognizer() {
    if (!asr_) throw std::runtime_error("Native ASR model is not loaded.");
    return *asr_;
  }
  NativeVad& detector() {
    if (!vad_) throw std::runtime_error("Silero wake VAD is not loaded.");
    return *vad_;
  }

  const std::string library_file_;
  std::optional<NativeAsr> asr_;
  std::optional<NativeVad> vad_;
};

// Counts a worker thread as running until everything it holds is released, and marks it ended
// for the registry below.
struct RunningThread {
  explicit RunningThread(std::shared_ptr<std::atomic<bool>> ended) : ended_(std::move(ended)) {}
  RunningThread(const RunningThread&) = delete;
  RunningThread& operator=(const RunningThread&) = delete;
  ~RunningThread() {
    native_worker::running_thread_count.fetch_sub(1, std::memory_order_acq_rel);
    ended_->store(true, std::memory_order_release);
  }

 private:
  std::shared_ptr<std::atomic<bool>> ended_;
};

// The process's worker threads and their owners, loop thread only. A thread that ended is joined
// at the next spawn; stopAll joins them all.
struct Registry {
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
    std::weak_ptr<NativeAsrWorker> owner;
    std::shared_ptr<CommandQueue> commands;
  };
  std::list<Entry> entries;

  void reap() {
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->ended->load(std::memory_order_acquire)) {
        it->thread.join();
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }
};

Registry& registry() {
  // Never destroyed: joinable threads must not meet a static destructor at exit.
  static Registry* r = new Registry();
  return *r;
}

// The worker thread's body: one command at a time until the dispose command. The arguments are
// moved into locals declared after `running`, so they are released before it stops counting.
void run_worker(std::shared_ptr<CommandQueue> commands_arg, std::string library_file, async::Poster poster_arg,
                std::weak_ptr<NativeAsrWorker> owner_arg, std::shared_ptr<std::atomic<bool>> ended) {
  const RunningThread running(std::move(ended));
  const std::shared_ptr<CommandQueue> commands = std::move(commands_arg);
  const async::Poster poster = std::move(poster_arg);
  const std::weak_ptr<NativeAsrWorker> owner = std::move(owner_arg);
  WorkerThread worker(std::move(library_file));
  const auto send = [&](NativeAsrReply reply) {
    poster.post([owner, reply = std::move(reply)]() mutable {
      if (const std::shared_ptr<NativeAsrWorker> w = owner.lock()) w->handleMessage_(std::move(reply));
    });
  };
  for (;;) {
    const Command c = commands->pop();
    NativeAsrReply reply{c.id, false, std::nullopt};
    if (c.name == "dispose") {
      worker.dispose();
      reply.ok = true;
      send(std::move(reply));
      return;
    }
    // Stopping for good: no one waits for what was queued, and the program waits for this thread.
    if (commands->is_abandoned()) continue;
    try {
      reply.text = worker.execute(c);
      reply.ok = true;
    } catch (const std::exception& e) {
      reply.text = e.what();
    } catch (...) {
      // No text: the owner reports its generic failure.
    }
    send(std::move(reply));
  }
}

// `request`'s outcome, or the time-out failure `timeout_message` once `limit` passes first.
async::Future<void> within(async::Future<Reply> request, async::Duration limit, const char* timeout_message) {
  async::Completer<void> done;
  auto timer = std::make_shared<async::Timer>(async::Timer::once(limit, [done, timeout_message]() mutable {
    if (!done.is_completed()) done.complete_error(std::make_exception_ptr(Error(timeout_message)));
  }));
  request.then(
      [done, timer](const Reply&) mutable {
        timer->cancel();
        if (!done.is_completed()) done.complete();
      },
      [done, timer](std::exception_ptr e) mutable {
        timer->cancel();
        if (!done.is_completed()) done.complete_error(std::move(e));
      });
  return done.future();
}

async::Task<std::shared_ptr<NativeAsrWorker>> start_loaded(const char* command, std::string model_path,
                                                           async::Duration limit, const char* timeout_message) {
  std::shared_ptr<NativeAsrWorker> worker = NativeAsrWorker::spawn();
  try {
    co_await within(worker->request_(command, std::move(model_path)), limit, timeout_message);
  } catch (...) {
    // A failed start leaves no worker behind: a load still running finishes, and the dispose
    // command queued behind it releases what it made.
    worker->dispose();
    throw;
  }
  co_return worker;
}

async::Task<void> without_result(async::Future<Reply> request) { co_await request; }

async::Task<Value> event_of(async::Future<Reply> request, const char* non_object_message) {
  const Reply text = co_await request;
  co_return text ? decode_event(*text, non_object_message) : Value();
}

async::Task<Value> vad_event_of(async::Future<Reply> request) {
  const Reply text = co_await request;
  if (!text || text->empty()) throw Error("Silero wake VAD returned an empty event.");
  co_return decode_vad_event(*text);
}

}  // namespace

async::Task<std::shared_ptr<NativeAsrWorker>> NativeAsrWorker::start(std::string model_path) {
  return start_loaded("load", std::move(model_path), kModelLoadLimit,
                      "Native ASR model loading exceeded the 60 second timeout.");
}

async::Task<std::shared_ptr<NativeAsrWorker>> NativeAsrWorker::startVad(std::string model_path) {
  return start_loaded("vad-load", std::move(model_path), kVadLoadLimit,
                      "Silero wake VAD loading exceeded the 30 second timeout.");
}

std::shared_ptr<NativeAsrWorker> NativeAsrWorker::spawn() {
  std::shared_ptr<NativeAsrWorker> worker(new NativeAsrWorker());
  worker->commands_ = std::make_shared<CommandQueue>();
  // The thread ends by itself after the dispose command (see (3)); the registry joins it.
  const async::Poster poster = async::Loop::current().poster();
  Registry& threads = registry();
  threads.reap();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  native_worker::running_thread_count.fetch_add(1, std::memory_order_acq_rel);
  try {
    std::thread thread(run_worker, worker->commands_, library_path(), poster, std::weak_ptr<NativeAsrWorker>(worker),
                       ended);
    threads.entries.push_back(Registry::Entry{std::move(thread), std::move(ended), worker, worker->commands_});
  } catch (...) {
    native_worker::running_thread_count.fetch_sub(1, std::memory_order_acq_rel);
    throw;
  }
  return worker;
}

void NativeAsrWorker::stopAll() {
  Registry& threads = registry();
  for (Registry::Entry& entry : threads.entries) {
    entry.commands->abandon();
    if (const std::shared_ptr<NativeAsrWorker> owner = entry.owner.lock()) owner->dispose();
  }
  for (Registry::Entry& entry : threads.entries) entry.thread.join();
  threads.entries.clear();
}

NativeAsrWorker::~NativeAsrWorker() { dispose(); }

int NativeAsrWorker::running_threads() { return native_worker::running_threads(); }

async::Future<std::optional<std::string>> NativeAsrWorker::request_(std::string command, NativeAsrPayload payload) {
  if (stopped_) return async::Future<Reply>::failed(std::make_exception_ptr(Error(kStopped)));
  const std::int64_t id = nextRequestId_++;
  async::Completer<Reply> reply;
  pending_.emplace(id, reply);
  commands_->push(Command{id, std::move(command), std::move(payload)});
  return reply.future();
}

void NativeAsrWorker::handleMessage_(NativeAsrReply reply) {
  const auto it = pending_.find(reply.id);
  if (it == pending_.end()) return;
  async::Completer<Reply> pending = std::move(it->second);
  pending_.erase(it);
  if (reply.ok) {
    pending.complete(std::move(reply.text));
  } else {
    pending.complete_error(std::make_exception_ptr(Error(reply.text.value_or("Native ASR worker request failed."))));
  }
}

async::Future<void> NativeAsrWorker::dispose() {
  if (!stopped_) {
    stopped_ = true;
    std::map<std::int64_t, async::Completer<Reply>> pending = std::exchange(pending_, {});
    for (auto& [id, completer] : pending) completer.complete_error(std::make_exception_ptr(Error(kStopped)));
    commands_->push(Command{-1, "dispose", {}});
    commands_.reset();
  }
  return async::Future<void>::ready();
}

async::Future<void> NativeAsrWorker::startStream(std::string segment_prefix, std::string language) {
  return without_result(request_("start", segment_prefix + '\t' + language));
}

async::Future<Value> NativeAsrWorker::acceptAudioEvent(std::span<const std::uint8_t> pcm) {
  return event_of(request_("audio", std::vector<std::uint8_t>(pcm.begin(), pcm.end())),
                  "Native ASR returned a non-object event.");
}

async::Future<Value> NativeAsrWorker::flushEvent() {
  return event_of(request_("flush"), "Native ASR returned a non-object flush event.");
}

async::Future<void> NativeAsrWorker::stopStream() { return without_result(request_("stop")); }

async::Future<Value> NativeAsrWorker::acceptVadEvent(std::span<const std::uint8_t> pcm) {
  return vad_event_of(request_("vad-audio", std::vector<std::uint8_t>(pcm.begin(), pcm.end())));
}

async::Future<void> NativeAsrWorker::resetVad() { return without_result(request_("vad-reset")); }

}  // namespace zorva::app::audio
