// Spans dev_backend.cpp, session_server.cpp, session_state.cpp, identity.cpp and
// password_worker.cpp: the development backend under floods and abuse — streams that never read,
// transcript floods, password guessers, connections that never finish, payloads their spec
// refuses — and the relay of every member's live lines.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "devbackend/probe_fixture.h"
#include "support/crowding.h"

namespace zorva::devbackend {
namespace dev_backend_bounds_test {

using namespace probe;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// --- raw sockets --------------------------------------------------------------------------------

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the peer sends until it closes (or 10 s pass); "" when the connection was reset.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return out;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) return {};
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Whether the peer has closed or reset the connection (what it sent may still be unread).
bool cut_off(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// One POST on its own connection; the status, or 0 when there was no answer.
int raw_post(quint16 port, const std::string& path, const std::string& body, const std::string& token = {},
             const std::string& credential = {}, const char* content_type = "application/edn") {
  const int fd = connect_to(port);
  if (fd < 0) return 0;
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + content_type +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  if (!credential.empty()) request += "X-Zorva-Auth-Session: " + credential + "\r\n";
  request += "\r\n" + body;
  const std::string reply = send_all(fd, request) ? read_to_end(fd) : std::string();
  ::close(fd);
  return reply.size() > 12 && reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

// A loaded machine stretches every request a little: the idle figure is never taken below this.
constexpr double kLatencyFloorMs = 5;

// A WebSocket opened by hand that never reads what comes after its handshake.
int open_unread_stream(quint16 port, const std::string& query) {
  const int fd = connect_to(port, 4096);
  if (fd < 0) return -1;
  const std::string request = "GET /v1/sessions/stream" + query +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (!send_all(fd, request)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Value read_frame(const std::string& text) {
  try {
    return edn::read(text);
  } catch (const Error&) {
    return Value();
  }
}

std::string transcript_frame(const char* event, const std::string& text, const std::string& segment) {
  return edn::print(Value::map({{"intent-key"_kw, "submit-transcript-event"_kw},
                                {"request-id"_kw, "r-" + segment},
                                {"correlation-id"_kw, "r-" + segment},
                                {"payload"_kw, Value::map({{"event"_kw, Value::keyword(event)},
                                                           {"text"_kw, text},
                                                           {"segment-id"_kw, segment},
                                                           {"event-id"_kw, "r-" + segment},
                                                           {"contract-version"_kw, 1},
                                                           {"provider"_kw, "local"_kw}})}}));
}

// --- the program ------------------------------------------------------------------------------

class ProgramBoundsTest : public ProgramTest {
 protected:
  // The session the stream's account was placed in, once its placement came.
  static std::string placed_session(const Client& c) {
    for (const std::string& t : c.texts) {
      const Value m = read_frame(t);
      if (m.get("message-type"_kw) == "session-placed"_kw) return std::string(m.get("session-id"_kw).as_string());
    }
    return {};
  }
  // The snapshot of the newest session sync the client got (nil before one).
  static Value newest_snapshot(const Client& c) {
    for (auto it = c.texts.rbegin(); it != c.texts.rend(); ++it)
      if (it->find(":session-sync") != std::string::npos) {
        const Value m = read_frame(*it);
        if (m.get("stage"_kw) == "session-sync"_kw) return m.get("session-snapshot"_kw);
      }
    return Value();
  }
  // The largest value of a kind in the program's state file, and how many entries it has.
  std::pair<long, long> kept_rows(const char* kind) {
    sqlite3* db = nullptr;
    std::pair<long, long> out{-1, -1};
    const std::string path = data_.path().toStdString() + "/state.sqlite3";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT max(length(value)), count(*) FROM state WHERE kind = ?1", -1, &s, nullptr) ==
          SQLITE_OK) {
        sqlite3_bind_text(s, 1, kind, -1, SQLITE_STATIC);
        if (sqlite3_step(s) == SQLITE_ROW) out = {sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1)};
      }
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
  }
};

// 100 streams that never read while a 130 KB snapshot changes 150 times: each is cut off once it
// falls behind, the program's memory stays within 50 MB of where it was, and a stream that reads
// keeps getting every change.
TEST_F(ProgramBoundsTest, StreamsThatDoNotReadAreCutOffAndMemoryStaysBounded) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's quarantine holds freed memory back";
#endif
  const SignedIn ada = sign_in_to_program("ada@zorva.test", "lovelace");
  auto reader = open(ada.query);
  pump_until([&] { return !placed_session(*reader).empty(); });
  const std::string session = placed_session(*reader);
  reader->socket->sendTextMessage(
      QString::fromStdString(transcript_frame("transcript-final", std::string(130000, 'a'), "long")));
  pump_until([&] { return newest_snapshot(*reader).get("session/transcripts"_kw).count() == 1; });

  std::vector<int> laggards;
  for (int i = 0; i < 100; ++i) laggards.push_back(open_unread_stream(port_, ada.query));
  ASSERT_TRUE(std::all_of(laggards.begin(), laggards.end(), [](int fd) { return fd >= 0; }));
  // Every one of them is open (and placed) before the changes begin.
  EXPECT_EQ(post(origin_, route_of("list-sessions"), "{}", ada.token, "application/edn", ada.credential).status, 200);
  const long before = rss_kb();
  ASSERT_GT(before, 0);
  long peak = before;

  for (int i = 0; i < 150; ++i) {
    const Reply renamed =
        post(origin_, route_of("rename-session"),
             edn::print(Value::map({{"session-id"_kw, session}, {"session-name"_kw, "Den " + std::to_string(i)}})),
             ada.token, "application/edn", ada.credential);
    ASSERT_EQ(renamed.status, 200) << renamed.text;
    if (i % 10 == 0) peak = std::max(peak, rss_kb());
  }
  pump_until([&] { return newest_snapshot(*reader).get("session/name"_kw) == Value("Den 149"); });
  pump_until([&] { return std::all_of(laggards.begin(), laggards.end(), cut_off); });
  const long after = rss_kb();
  peak = std::max(peak, after);
  RecordProperty("rss_growth_kb", static_cast<int>(after - before));
  RecordProperty("rss_peak_growth_kb", static_cast<int>(peak - before));
  EXPECT_LT(peak - before, 50 * 1024) << before << " kB before, " << peak << " kB at most, " << after << " kB after";
  EXPECT_FALSE(reader->disconnected) << "a stream that reads is kept";
  for (const int fd : laggards) ::close(fd);
}

// 2 000 final transcript frames at once: what is over the stream's rate is dropped, a line is
// kept as a small row of its own (the session's row does not grow with its lines), the program's
// memory stays within 50 MB, and a normal request is answered meanwhile.
TEST_F(ProgramBoundsTest, ATranscriptFloodIsBoundedAndALineCostsWhatItAdds) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's quarantine holds freed memory back";
#endif
  const SignedIn ada = sign_in_to_program("ada@zorva.test", "lovelace");
  auto reader = open(ada.query);
  pump_until([&] { return !placed_session(*reader).empty(); });
  const long before = rss_kb();
  ASSERT_GT(before, 0);
  // The program and this process, which sends the flood and then the request.
  const double crowded = zorva::testing::crowding(2);
  const std::string words = " and the torches gutter as the party goes down the stairs";
  for (int i = 0; i < 2000; ++i)
    reader->socket->sendTextMessage(QString::fromStdString(
        transcript_frame("transcript-final", "line " + std::to_string(i) + words, std::to_string(i))));
  reader->socket->flush();

  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(raw_post(port_, route_of("list-sessions"), "{}", ada.token, ada.credential), 200);
  const double answered_ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
  RecordProperty("request_during_flood_ms", static_cast<int>(answered_ms));
  EXPECT_LT(answered_ms, zorva::testing::stretched(2000, crowded)) << "a normal request waits for the flood";

  // The stream's frames are handled in order: once a last line is stored after them, every one
  // of them was read. It is sent again while the stream is over its rate.
  const auto ended = [&] {
    const Value lines = newest_snapshot(*reader).get("session/transcripts"_kw);
    return lines.count() > 0 && lines.nth(lines.count() - 1).get("session-transcript/text"_kw) == Value("the end");
  };
  for (int i = 0; i < 100 && !ended(); ++i) {
    reader->socket->sendTextMessage(QString::fromStdString(transcript_frame("transcript-final", "the end", "end")));
    loop().pump_until(ended, 600ms);
  }
  ASSERT_TRUE(ended());
  const long stored = static_cast<long>(newest_snapshot(*reader).get("session/transcripts"_kw).count());
  EXPECT_LT(stored, 1000) << "frames over the stream's rate are dropped";
  const auto [session_row, sessions] = kept_rows("session");
  const auto [line_row, lines] = kept_rows("transcript");
  EXPECT_GE(lines, stored) << "a row per line";
  EXPECT_LT(line_row, 2048);
  EXPECT_LT(session_row, 8 * 1024) << "the session's row holds none of its " << stored << " lines";
  const long after = rss_kb();
  RecordProperty("rss_growth_kb", static_cast<int>(after - before));
  EXPECT_LT(after - before, 50 * 1024) << before << " kB before, " << after << " kB after";
}

// Four clients guessing passwords as fast as they are answered: the guesses are limited per
// account and per peer, and a normal request keeps within three times its idle median.
TEST_F(ProgramBoundsTest, PasswordGuessersDoNotHoldTheLoop) {
  const SignedIn ada = sign_in_to_program("ada@zorva.test", "lovelace");
  const std::string path = route_of("list-sessions");
  const auto normal_requests = [&] {
    std::vector<double> ms;
    for (int i = 0; i < 31; ++i) {
      const Clock::time_point t = Clock::now();
      EXPECT_EQ(raw_post(port_, path, "{}", ada.token, ada.credential), 200);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    return median_ms(std::move(ms));
  };
  const double idle = normal_requests();

  std::atomic<bool> stop{false};
  std::atomic<int> guesses{0};
  std::atomic<int> limited{0};
  std::vector<std::thread> guessers;
  for (int g = 0; g < 4; ++g)
    guessers.emplace_back([&, g] {
      for (int i = 0; !stop; ++i) {
        const std::string body =
            R"({"email":"bo@zorva.test","password":"guess-)" + std::to_string(g) + "-" + std::to_string(i) + R"("})";
        const int fd = connect_to(port_);
        const std::string request =
            "POST /v1/accounts:signInWithPassword HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        const std::string reply = fd >= 0 && send_all(fd, request) ? read_to_end(fd) : std::string();
        if (fd >= 0) ::close(fd);
        ++guesses;
        if (reply.find("TOO_MANY_ATTEMPTS_TRY_LATER") != std::string::npos) ++limited;
      }
    });
  // The guessers are at it before the measure begins.
  while (guesses < 40) std::this_thread::yield();
  const double during = normal_requests();
  stop = true;
  for (std::thread& t : guessers) t.join();

  RecordProperty("idle_median_us", static_cast<int>(idle * 1000));
  RecordProperty("guessed_median_us", static_cast<int>(during * 1000));
  EXPECT_LE(during, 3 * std::max(idle, kLatencyFloorMs)) << "idle median " << idle << " ms, " << guesses << " guesses";
  EXPECT_GT(limited, 0) << "of " << guesses << " guesses none was limited";
  EXPECT_LT(limited, guesses);
}

// A body over the cap, sent whole before the client reads: the client still gets its 413.
TEST_F(ProgramBoundsTest, AClientThatSendsBeforeItReadsSeesItsRefusal) {
  const int fd = connect_to(port_);
  ASSERT_GE(fd, 0);
  const std::size_t body = 10u << 20;
  const std::string head =
      "POST " + route_of("create-hosted-session") +
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/edn\r\nContent-Length: " + std::to_string(body) +
      "\r\n\r\n";
  bool sent = send_all(fd, head);
  const std::string chunk(1 << 20, 'x');
  for (std::size_t done = 0; sent && done < body; done += chunk.size()) sent = send_all(fd, chunk);
  EXPECT_TRUE(sent) << "the connection was reset while the body was sent";
  const std::string reply = read_to_end(fd);
  ::close(fd);
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 413") << reply.substr(0, 80);
}

// --- in the test process ---------------------------------------------------------------------------

class BoundsTest : public HardeningTest {
 protected:
  // A member's own session stream, opened by hand, and what it received.
  struct Member {
    std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
    std::string credential;
    std::vector<Value> got;
    bool disconnected = false;
    std::vector<Value> of_type(const Value& type) const {
      std::vector<Value> out;
      for (const Value& m : got)
        if (m.get("message-type"_kw) == type) out.push_back(m);
      return out;
    }
  };
  std::unique_ptr<Member> member_stream(const Account& a) {
    auto m = std::make_unique<Member>();
    Member* raw = m.get();
    QObject::connect(m->socket.get(), &QWebSocket::disconnected, [raw] { raw->disconnected = true; });
    QObject::connect(m->socket.get(), &QWebSocket::textMessageReceived,
                     [raw](const QString& t) { raw->got.push_back(read_frame(t.toStdString())); });
    m->credential = backend().identity().open_auth_session(a);
    const std::string query = "?access_token=" + token_of(a) + "&zorva_session=" +
                              QUrl::toPercentEncoding(QString::fromStdString(m->credential)).toStdString();
    m->socket->open(QUrl(
        QString::fromStdString("ws://127.0.0.1:" + std::to_string(backend().port()) + "/v1/sessions/stream" + query)));
    pump_until([raw] { return !raw->of_type("authentication-ack"_kw).empty(); });
    return m;
  }
};

// A member's provisional and final lines reach every member as they come, at most at the
// stream's rate.
TEST_F(BoundsTest, EveryMembersLiveLinesAreRelayed) {
  backend().sessions().set_session_intents(true);
  backend().add_account(user_);
  backend().add_account(bo_);
  backend().add_account(cy_);
  const std::string id = backend().sessions().host_session(user_, "Den");
  backend().sessions().place(bo_, id);
  backend().sessions().place(cy_, id);
  auto ada = member_stream(user_);
  auto bo = member_stream(bo_);
  auto cy = member_stream(cy_);

  ada->socket->sendTextMessage(QString::fromStdString(transcript_frame("transcript-partial", "We go", "seg-1")));
  ada->socket->sendTextMessage(QString::fromStdString(transcript_frame("transcript-final", "We go down.", "seg-1")));
  pump_until([&] {
    return bo->of_type("transcript-mini-sync"_kw).size() == 2 && cy->of_type("transcript-mini-sync"_kw).size() == 2;
  });
  const std::string stored(backend()
                               .sessions()
                               .snapshot(id)
                               .get("session/transcripts"_kw)
                               .nth(0)
                               .get("session-transcript/id"_kw)
                               .as_string());
  for (const Member* m : {bo.get(), cy.get()}) {
    const std::vector<Value> lines = m->of_type("transcript-mini-sync"_kw);
    EXPECT_EQ(lines[0].get("speaker-user-id"_kw), Value(user_.user_id));
    EXPECT_EQ(lines[0].get("session-id"_kw), Value(id));
    EXPECT_EQ(lines[0].get("segment-id"_kw), Value("seg-1"));
    EXPECT_EQ(lines[0].get("text"_kw), Value("We go"));
    EXPECT_EQ(lines[0].get("final?"_kw), Value(false));
    EXPECT_EQ(lines[1].get("text"_kw), Value("We go down."));
    EXPECT_EQ(lines[1].get("final?"_kw), Value(true));
    EXPECT_EQ(lines[1].get("transcript-id"_kw), Value(stored)) << "the final names the line it stored";
  }

  // A flood of provisional lines is relayed no faster than the stream may send.
  for (int i = 0; i < 400; ++i)
    ada->socket->sendTextMessage(
        QString::fromStdString(transcript_frame("transcript-partial", "word " + std::to_string(i), "seg-2")));
  ada->socket->sendTextMessage(QString::fromStdString(edn::print(Value::map({{"intent-key"_kw, "resync"_kw}}))));
  // The stream was read to its end once a request after it is answered.
  settle();
  EXPECT_EQ(post(backend().origin(), route_of("list-sessions"), "{}", token_of(bo_), "application/edn", bo->credential)
                .status,
            200);
  settle();
  const std::size_t relayed = bo->of_type("transcript-mini-sync"_kw).size() - 2;
  EXPECT_GT(relayed, 0u);
  EXPECT_LT(relayed, 200u) << "of 400 provisional lines at once";
  EXPECT_FALSE(bo->disconnected);
}

// A burst of stored lines pushes the whole snapshot a few times, not once per line; the sync
// that follows carries every line.
TEST_F(BoundsTest, ABurstOfLinesIsSyncedOnceItsRateAllows) {
  backend().add_account(user_);
  backend().add_account(bo_);
  const std::string id = backend().sessions().host_session(user_, "Den");
  backend().sessions().place(bo_, id);
  auto bo = member_stream(bo_);
  std::vector<Push> syncs;
  backend().sessions().intercept_pushes([&](Push p) {
    if (p.message.get("stage"_kw) == "session-sync"_kw) syncs.push_back(std::move(p));
  });
  for (int i = 0; i < 40; ++i) backend().sessions().add_transcript(id, user_, "line " + std::to_string(i));
  const std::size_t at_once = syncs.size();
  EXPECT_GT(at_once, 0u);
  EXPECT_LT(at_once, 20u) << "syncs for 40 lines";
  loop().advance(2s);
  ASSERT_GT(syncs.size(), at_once) << "the held lines are synced later";
  EXPECT_EQ(syncs.back().message.get("session-snapshot"_kw).get("session/transcripts"_kw).count(), 40u);
  EXPECT_EQ(syncs.back().message.get("session-snapshot"_kw).get("session/version"_kw),
            Value(backend().sessions().version(id)));
  backend().sessions().intercept_pushes(nullptr);
}

// Connections whose head or body never ends are cut after their time; meanwhile a normal
// request keeps within three times its idle median.
TEST_F(BoundsTest, HeadsAndBodiesThatNeverFinishTimeOut) {
  backend().add_account(user_);
  const std::string token = token_of(user_);
  const auto normal_requests = [&] {
    std::vector<double> ms;
    for (int i = 0; i < 15; ++i) {
      const Clock::time_point t = Clock::now();
      EXPECT_EQ(intent("list-sessions", Value::map(), token).status, 200);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    return median_ms(std::move(ms));
  };
  const double idle = normal_requests();
  std::vector<int> dripping;
  for (int i = 0; i < 100; ++i) {
    dripping.push_back(connect_to(backend().port()));
    send_all(dripping.back(), "P");
  }
  const int half_body = connect_to(backend().port());
  send_all(half_body,
           "POST " + route_of("list-sessions") +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/edn\r\nContent-Length: 100\r\n\r\n{");
  const double during = normal_requests();  // every connection above is accepted by now
  for (const int fd : dripping) send_all(fd, "O");
  settle();
  loop().advance(5s);
  for (const int fd : dripping) send_all(fd, "S");
  settle();
  EXPECT_FALSE(std::any_of(dripping.begin(), dripping.end(), cut_off)) << "cut too soon";
  loop().advance(6s);
  pump_until([&] { return std::all_of(dripping.begin(), dripping.end(), cut_off); });
  EXPECT_FALSE(cut_off(half_body)) << "a body has longer than a head";
  loop().advance(20s);
  pump_until([&] { return cut_off(half_body); });
  RecordProperty("idle_median_us", static_cast<int>(idle * 1000));
  RecordProperty("dripping_median_us", static_cast<int>(during * 1000));
  EXPECT_LE(during, 3 * std::max(idle, kLatencyFloorMs));
  for (const int fd : dripping) ::close(fd);
  ::close(half_body);
}

// A settings payload its request spec refuses is answered 400 and changes nothing.
TEST_F(BoundsTest, SettingsThatBreakTheirSpecAreRefused) {
  backend().sessions().set_session_intents(true);
  backend().add_account(user_);
  const std::string token = token_of(user_);
  const std::string id = backend().sessions().host_session(user_, "Den");
  auto ada = member_stream(user_);
  const Value before = backend().sessions().snapshot(id);
  const std::size_t heard = ada->got.size();
  const std::string route = route_of("update-session-settings");
  const std::string session = edn::print(Value(id));
  const struct {
    const char* what;
    std::string body;
  } refused[] = {
      {"a number past the doubles", "{:session-id " + session + " :prompt-mood-changes? 1e400}"},
      {"not a number", "{:session-id " + session + " :prompt-mood-changes? ##NaN}"},
      {"minus zero", "{:session-id " + session + " :prompt-location-changes? -0}"},
      {"text for a boolean", "{:session-id " + session + " :music-muted? \"yes\"}"},
      {"text for a number", "{:session-id " + session + " :music-volume \"loud\"}"},
      {"a session id that is no id", "{:session-id \"den\" :prompt-mood-changes? true}"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const Reply r = post(backend().origin(), route, c.body, token, "application/edn", ada->credential);
    EXPECT_EQ(r.status, 400) << r.text;
  }
  settle();
  EXPECT_EQ(backend().sessions().snapshot(id), before);
  EXPECT_EQ(ada->got.size(), heard) << "nothing was pushed";
  const Reply ok = post(backend().origin(), route, "{:session-id " + session + " :prompt-mood-changes? true}", token,
                        "application/edn", ada->credential);
  EXPECT_EQ(ok.status, 200) << ok.text;
  EXPECT_EQ(backend().sessions().snapshot(id).get("session-settings/prompt-mood-changes?"_kw), Value(true));
}

// An approval is kept with the membership it makes, in one save, before anyone hears of it.
TEST_F(BoundsTest, AJoinApprovalIsOneSaveBeforeItsPushes) {
  backend().add_account(user_);
  backend().add_account(bo_);
  SessionServer& sessions = backend().sessions();
  const std::string id = sessions.host_session(user_, "Den");
  auto ada = member_stream(user_);
  auto bo = member_stream(bo_);
  const std::string request = sessions.request_join(bo_, id);
  int saves = 0;
  sessions.on_changed([&] {
    ++saves;
    const Value kept = sessions.state();
    const bool approved = kept.get("join-request").get(request).get("status"_kw) == "approved"_kw;
    const bool member = to_edn(kept.get("member")).find(bo_.user_id) != std::string::npos;
    EXPECT_EQ(approved, member) << "a save between the approval and its membership";
  });
  std::vector<int> saves_at_push;
  sessions.intercept_pushes([&](Push) { saves_at_push.push_back(saves); });
  sessions.answer_join_request(request, "approved"_kw);
  sessions.intercept_pushes(nullptr);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(sessions.placement_of(bo_.user_id), id);
  EXPECT_GE(saves_at_push.size(), 3u) << "the answer, the pending list and the placement";
  for (const int at : saves_at_push) EXPECT_EQ(at, 1) << "a push before the save";
}

// An intent names its account's current auth session: one that a newer sign-in replaced is
// refused as the stream refuses it.
TEST_F(BoundsTest, IntentsOfAReplacedAuthSessionAreRefused) {
  backend().sessions().set_session_intents(true);
  backend().add_account(user_);
  const std::string token = token_of(user_);
  const std::string older = backend().identity().open_auth_session(user_);
  const std::string newer = backend().identity().open_auth_session(user_);
  const std::string route = route_of("list-sessions");
  const Reply replaced = post(backend().origin(), route, "{}", token, "application/edn", older);
  EXPECT_EQ(replaced.status, 401);
  EXPECT_EQ(replaced.body.get("error"_kw).get("code"_kw), "auth-session-replaced"_kw) << replaced.text;
  EXPECT_EQ(post(backend().origin(), route, "{}", token).status, 401) << "no auth session named";
  EXPECT_EQ(post(backend().origin(), route, "{}", token, "application/edn", newer).status, 200);
}

}  // namespace dev_backend_bounds_test
}  // namespace zorva::devbackend
