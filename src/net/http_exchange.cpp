/*
 * Runs one HTTP request by letting curl's multi interface and the Qt loop drive each other. curl
 * says through on_socket and on_timer what it waits for; the notifiers and the driver timer bring
 * that back as drive(), which lets curl move data and then looks for its done message. Meanwhile
 * curl calls on_header and on_body, which fill the response or pass it to the sink. finish() frees
 * the handles before it settles the future. HttpExchange owns the shared State, and loop callbacks
 * hold it weakly, so a late one does nothing.
 */
#include "net/http_exchange.h"

#include <curl/curl.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>

#include "core/log.h"
#include "core/qtloop/qt_loop.h"

namespace zorva::net {

namespace {

// 524288 bytes. curl takes this as a wish, so a chunk may be smaller.
constexpr long kStreamChunkBytes = 512L * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The cast yields null both for no loop and for a loop of another kind, so both end in the same
// error.
async::QtLoop& qt_loop() {
  auto* loop = dynamic_cast<async::QtLoop*>(async::Loop::current_or_null());
  if (!loop) throw HttpExchangeError("The HTTP client needs the Qt loop.");
  return *loop;
}

// Refuses, before anything is sent, a URL that does not parse or is not http(s).
void check_url(const std::string& url) {
  CURLU* u = curl_url();
  // With no flags curl guesses no scheme: "example.com/x" fails here instead of being taken for
  // http.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  std::string scheme;
  if (rc == CURLUE_OK) {
    char* s = nullptr;
    rc = curl_url_get(u, CURLUPART_SCHEME, &s, 0);
    if (s) {
      scheme = s;
      curl_free(s);
    }
  }
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) throw HttpExchangeError(std::string("The URL does not parse: ") + curl_url_strerror(rc));
  if (scheme != "http" && scheme != "https") throw HttpExchangeError("The URL's scheme is not http or https.");
}

}  // namespace

// curl's callbacks get this object as a raw pointer, so it must stay at one address and free the
// curl handles before it dies.
struct HttpExchange::State : std::enable_shared_from_this<State> {
  // The notifiers of one socket curl asked us to watch. The id tells a live watch from an
  // earlier one on a reused descriptor, whose queued activations must be ignored.
  struct Watch {
    std::uint64_t id = 0;
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
  };

  explicit State(async::QtLoop& l) : loop(l) {}
  // Covers an exchange dropped midway and a throw during setup. After finish() the pointers are
  // already null and nothing is freed twice.
  ~State() { release(); }

  async::QtLoop& loop;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string request_body;
  std::string response_body;
  std::vector<std::pair<std::string, std::string>> response_headers;  // of the latest head
  bool too_large = false;
  bool finished = false;
  // Streamed exchanges only.
  std::optional<HttpBodySink> sink;
  bool status_told = false;
  bool stopped = false;             // the sink ended the transfer
  std::exception_ptr sink_failure;  // what a sink call threw; ends the transfer
  bool abandoned = false;           // the owner let go: no more sink calls, no completion
  char error[CURL_ERROR_SIZE] = {};
  std::map<curl_socket_t, Watch> watches;
  std::uint64_t next_watch_id = 0;
  QTimer driver;
  async::Completer<HttpResponse> completer;

  static int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
    static_cast<State*>(userp)->watch(fd, what);
    return 0;
  }

  // curl wants one wake-up after timeout_ms, each call replacing the last, and a negative value
  // cancels it. A zero also goes through the timer, because curl must not be re-entered from its
  // own callback.
  static int on_timer(CURLM*, long timeout_ms, void* userp) {
    State* s = static_cast<State*>(userp);
    if (timeout_ms < 0) {
      s->driver.stop();
    } else {
      s->driver.start(static_cast<int>(std::min<long>(timeout_ms, INT_MAX)));
    }
    return 0;
  }

  // Any result other than n makes curl end the transfer with a write error. finish() learns the
  // real reason from stopped, sink_failure or too_large.
  static size_t on_body(char* data, size_t size, size_t count, void* userp) {
    State* s = static_cast<State*>(userp);
    const size_t n = size * count;
    if (s->sink) return s->to_sink(std::string_view(data, n)) ? n : 0;
    // The cap is 67108864 bytes: with 67108000 held, a chunk of 864 still fits and one of 865 ends
    // the exchange.
    if (s->response_body.size() + n > kMaxBodyBytes) {
      s->too_large = true;
      return 0;  // curl ends the transfer with a write error
    }
    s->response_body.append(data, n);
    return n;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* userp) {
    State* s = static_cast<State*>(userp);
    const size_t n = size * count;
    const std::string_view line(data, n);
    s->keep_header(line);
    // The blank line ends a head; a 1xx head is followed by another.
    if (s->sink && (line == "\r\n" || line == "\n") && s->final_status() >= 200 && !s->tell_status()) return 0;
    return n;
  }

  // A status line starts a new head (after a 1xx one); a field line joins the current head.
  void keep_header(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      response_headers.clear();
      return;
    }
    const std::size_t colon = line.find(':');
    // Also drops the blank line that ends a head, which is empty by now.
    if (colon == std::string_view::npos || colon == 0) return;
    std::string name(line.substr(0, colon));
    // Lower case is what header() relies on. The cast matters because tolower is undefined for
    // negative char values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    response_headers.emplace_back(std::move(name), std::string(value));
  }

  // Stays 0 when no status line ever arrived. It needs the easy handle, so finish() asks before
  // release().
  int final_status() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
  }

  // Runs one sink call. False ends the transfer: the sink said so, it threw, or the owner is gone.
  template <class F>
  bool sink_call(F&& f) {
    // Once the transfer is ending for whatever reason, the sink is left alone while curl winds
    // down.
    if (abandoned || stopped || sink_failure) return false;
    try {
      if (!std::forward<F>(f)()) stopped = true;
    } catch (...) {
      // An exception must not unwind through curl's C frames, so it is kept here and finish()
      // hands it to the future.
      sink_failure = std::current_exception();
    }
    return !stopped && !sink_failure;
  }

  // Reached from the blank line after the head, from the first chunk and from finish(); the flag
  // lets only the first one through. After a refusal later calls return true, but sink_call()
  // still blocks the chunks.
  bool tell_status() {
    if (status_told) return true;
    status_told = true;
    return sink_call([this] {
      // The fields are copied, not moved, since finish() needs them again for the completed
      // response.
      if (sink->on_head) return sink->on_head(HttpResponse{final_status(), {}, response_headers});
      // A callback that is not set counts as consent to go on.
      return !sink->on_status || sink->on_status(final_status());
    });
  }

  bool to_sink(std::string_view chunk) {
    if (!tell_status()) return false;
    return sink_call([&] { return !sink->on_chunk || sink->on_chunk(chunk); });
  }

  // curl passes the full set of wanted events each time, not a change. Going from CURL_POLL_INOUT
  // to CURL_POLL_IN therefore disables the write notifier, which is kept for later use.
  void watch(curl_socket_t fd, int what) {
    if (what == CURL_POLL_REMOVE) {
      watches.erase(fd);
      return;
    }
    auto [it, fresh] = watches.try_emplace(fd);
    if (fresh) it->second.id = ++next_watch_id;
    notify(it->second.read, fd, QSocketNotifier::Read, (what & CURL_POLL_IN) != 0, it->second.id, CURL_CSELECT_IN);
    notify(it->second.write, fd, QSocketNotifier::Write, (what & CURL_POLL_OUT) != 0, it->second.id, CURL_CSELECT_OUT);
  }

  void notify(std::unique_ptr<QSocketNotifier>& n, curl_socket_t fd, QSocketNotifier::Type type, bool on,
              std::uint64_t id, int event) {
    if (!on) {
      if (n) n->setEnabled(false);
      return;
    }
    if (!n) {
      n = std::make_unique<QSocketNotifier>(static_cast<qintptr>(fd), type);
      // The State owns the notifier, so a strong reference here would be a cycle that never frees
      // either. The lock keeps the State alive while on_activity() runs, even if the exchange is
      // destroyed meanwhile.
      std::weak_ptr<State> weak = weak_from_this();
      loop.connect(n.get(), &QSocketNotifier::activated, [weak, fd, id, event] {
        if (std::shared_ptr<State> s = weak.lock()) s->on_activity(fd, id, event);
      });
    }
    n->setEnabled(true);
  }

  // Say descriptor 7 was watched with id 1, removed, then reused with id 2: an activation still
  // queued with id 1 stops here and does not reach curl.
  void on_activity(curl_socket_t fd, std::uint64_t id, int event) {
    auto it = watches.find(fd);
    if (it == watches.end() || it->second.id != id) return;
    drive(fd, event);
  }

  void drive(curl_socket_t fd, int event) {
    // A timeout or activation queued before the end can still arrive after release() has cleared
    // multi.
    if (finished || !multi) return;
    int running = 0;
    curl_multi_socket_action(multi, fd, event, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE) {
        finish(m->data.result);
        // finish() has freed the multi handle, so the loop must not ask it again. There is only
        // one transfer, hence only one done message.
        return;
      }
    }
  }

  void finish(CURLcode code) {
    finished = true;
    // Comes before the test below because this sink call may itself stop or throw.
    if (sink && code == CURLE_OK) tell_status();  // a reply without a body
    const int status = final_status();
    // Tested before the curl code: a sink that stops early shows up as a write error, yet the
    // exchange completes normally with its status.
    if (sink && (stopped || sink_failure)) {
      release();
      if (abandoned) return;
      if (sink_failure) {
        completer.complete_error(sink_failure);
      } else {
        completer.complete(HttpResponse{status, {}, std::move(response_headers)});
      }
      return;
    }
    std::string message;
    // Tested first, as curl itself would only report a failed write.
    if (too_large) {
      message = "The response body exceeds " + std::to_string(kMaxBodyBytes) + " bytes.";
    } else if (code != CURLE_OK) {
      message = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    }
    release();  // the connection closes now, not when the caller lets go
    if (abandoned) return;
    if (code == CURLE_OK) {
      completer.complete(HttpResponse{status, std::move(response_body), std::move(response_headers)});
    } else {
      completer.complete_error(std::make_exception_ptr(HttpExchangeError(log::strip_url_secrets(message))));
    }
  }

  // The easy handle leaves the multi before either is freed. curl may call on_socket during these
  // calls, so the watches go afterwards, and the header list must outlast the easy handle that
  // points to it.
  void release() {
    driver.stop();
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
    watches.clear();
    if (headers) curl_slist_free_all(headers);
    headers = nullptr;
  }
};

HttpExchange::HttpExchange(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Normally this drops the last reference, and the State's destructor closes the connection.
HttpExchange::~HttpExchange() {
  // A loop callback of the exchange may be running (a sink call let go of its owner): the state
  // lives on until it returns, but calls nothing more.
  state_->abandoned = true;
}

async::Future<HttpResponse> HttpExchange::response() const { return state_->completer.future(); }

std::unique_ptr<HttpExchange> HttpExchange::start_streamed(HttpRequest request, HttpBodySink sink) {
  return start_with(std::move(request), std::move(sink));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // Equal lengths are checked first so that std::equal cannot read past name. Only b is lowered
    // because stored names already are.
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  }
  return std::nullopt;
}

std::unique_ptr<HttpExchange> HttpExchange::start(HttpRequest request) {
  return start_with(std::move(request), std::nullopt);
}

std::unique_ptr<HttpExchange> HttpExchange::start_with(HttpRequest request, std::optional<HttpBodySink> sink) {
  global_init();
  async::QtLoop& loop = qt_loop();
  check_url(request.url);

  auto s = std::make_shared<State>(loop);
  s->easy = curl_easy_init();
  s->multi = curl_multi_init();
  // A throw from here on destroys s, and release() frees whatever was created.
  if (!s->easy || !s->multi) throw HttpExchangeError("The HTTP client could not be created.");
  CURL* e = s->easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Together with the next option this gives the exchange its own connection. It also avoids
  // curl's retry, which sends a request again when a reused connection turns out to be dead.
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s->error);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &State::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, s.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &State::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, s.get());
  if (sink) {
    s->sink = std::move(sink);
    // Larger chunks: fewer sink calls for a large body.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kStreamChunkBytes);
  }

  if (request.method == "POST") {
    // curl does not copy POSTFIELDS, so the body moves into the State, which outlives the
    // transfer. The explicit size lets it hold NUL bytes, and a missing body is sent with length
    // 0.
    s->request_body = request.body.value_or(std::string());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s->request_body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, s->request_body.data());
  } else if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // A HEAD reply declares a length but carries no body: curl must not wait for one.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    // Changes only the method word; request.body is not sent for such a method.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // No "Expect: 100-continue" round trip: the body goes out with the request.
  s->headers = curl_slist_append(s->headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    // A line break would split one header into several on the wire.
    if ((name + value).find_first_of("\r\n") != std::string::npos)
      throw HttpExchangeError("A request header holds a line break.");
    // "name;" is curl's way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    s->headers = curl_slist_append(s->headers, line.c_str());
  }
  // curl keeps only the pointer, so the State owns the list until release().
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, s->headers);

  curl_multi_setopt(s->multi, CURLMOPT_SOCKETFUNCTION, &State::on_socket);
  curl_multi_setopt(s->multi, CURLMOPT_SOCKETDATA, s.get());
  curl_multi_setopt(s->multi, CURLMOPT_TIMERFUNCTION, &State::on_timer);
  curl_multi_setopt(s->multi, CURLMOPT_TIMERDATA, s.get());

  s->driver.setSingleShot(true);
  std::weak_ptr<State> weak = s;
  // Single shot is enough, since curl asks again through on_timer whenever it needs another
  // wake-up.
  loop.connect(&s->driver, &QTimer::timeout, [weak] {
    if (std::shared_ptr<State> st = weak.lock()) st->drive(CURL_SOCKET_TIMEOUT, 0);
  });

  // Must come last: adding the handle makes curl call on_timer at once, and that first timeout
  // sets the transfer going. The work then starts from the loop, so the caller can take response()
  // before anything completes.
  if (curl_multi_add_handle(s->multi, e) != CURLM_OK) throw HttpExchangeError("The HTTP request could not be started.");
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<HttpExchange>(new HttpExchange(std::move(s)));
}

}  // namespace zorva::net
