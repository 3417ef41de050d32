// zorva-devbackend: the development backend as a program, on the real clock, for `make run`.
#include <QCoreApplication>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/config_defaults.h"
#include "core/log.h"
#include "core/qtloop/qt_loop.h"
#include "devbackend/dev_backend.h"
#include "devbackend/persistence.h"
#include "devbackend/proposals.h"

namespace {

// A printf format: usage() fills in the port for %d and then the folder for %s, so their order
// must stay, and a literal percent sign would have to be doubled.
constexpr const char* kUsage =
    "Usage: zorva-devbackend [options]\n"
    "\n"
    "A local stand-in for the backend and the identity service: HTTP and both WebSocket\n"
    "streams on one loopback port (127.0.0.1).\n"
    "\n"
    "Options:\n"
    "  --port N               Port to listen on (default: the build's development port, %d;\n"
    "                         0 picks a free one).\n"
    "  --account E:P[:admin]  Adds a test account with e-mail E and password P (repeatable;\n"
    "                         \":admin\" makes it an administrator). Without any, the accounts\n"
    "                         dev@zorva.test:devpassword and admin@zorva.test:adminpassword:admin.\n"
    "                         Accounts kept in the data folder from earlier runs stay.\n"
    "  --token-lifetime S     Lifetime of the ID tokens it hands out, in seconds (default 3600).\n"
    "  --data-dir DIR         Folder of the state file that keeps accounts, auth sessions and\n"
    "                         sessions across restarts (default: %s).\n"
    "  --whisper-model FILE   A whisper.cpp model (ggml format) to recognise the speech stream\n"
    "                         with; it is also served as the on-device speech model. Without\n"
    "                         one, listening is refused and no on-device model is offered.\n"
    "  --quiet                Does not log requests.\n"
    "  --help                 Shows this text.\n";

void usage(std::FILE* out) {
  const std::string dir = zorva::devbackend::default_data_dir();
  std::fprintf(out, kUsage, zorva::api::config::defaults::kDevBackendPort,
               dir.empty() ? "none: $XDG_DATA_HOME and $HOME are unset" : dir.c_str());
}

// Exits with 2, apart from the 1 of a backend that fails to start. std::exit does not destroy
// main's locals, so it is called only before the application and the backend exist.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "zorva-devbackend: %s\n\n", why.c_str());
  usage(stderr);
  std::exit(2);
}

zorva::devbackend::Account parse_account(std::string_view spec, int serial) {
  const std::size_t colon = spec.find(':');
  if (colon == std::string_view::npos || colon == 0) fail("--account wants E-MAIL:PASSWORD[:admin].");
  zorva::devbackend::Account a;
  a.email = std::string(spec.substr(0, colon));
  std::string_view rest = spec.substr(colon + 1);
  // The size is checked first because it is unsigned: with fewer than 6 characters the subtraction
  // would wrap and substr() would throw.
  if (rest.size() >= 6 && rest.substr(rest.size() - 6) == ":admin") {
    a.admin = true;
    rest.remove_suffix(6);
  }
  a.password = std::string(rest);
  // Only a proposal, which kept_identity() may replace.
  a.user_id = "dev-user-" + std::to_string(serial);
  return a;
}

// An account known from an earlier run keeps its user id, which its sessions name; a new one
// takes its proposed id unless an account kept under another e-mail has it.
zorva::devbackend::Account kept_identity(const zorva::devbackend::Identity& identity, zorva::devbackend::Account a) {
  if (const zorva::devbackend::Account* known = identity.find_by_email(a.email)) {
    a.user_id = known->user_id;
    return a;
  }
  const std::string proposed = a.user_id;
  // If dev-user-1 is taken, tries dev-user-1-2, then dev-user-1-3, until an id is free.
  for (int n = 2; identity.find_by_id(a.user_id); ++n) a.user_id = proposed + "-" + std::to_string(n);
  return a;
}

// The whole text has to be a number: strtol stops at the first character it cannot use, so "80x"
// leaves `end` short of the terminator and is refused, as are an empty text and a negative number.
long parse_number(const char* option, const char* text) {
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an older ERANGE would look like one of
  // its own.
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  // Ten years bounds every count of seconds or port it reads, so sums with the clock cannot overflow.
  if (!text[0] || *end || n < 0 || errno == ERANGE || n > 10L * 365 * 24 * 3600)
    fail(std::string(option) + " wants a number.");
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  zorva::devbackend::DevBackend::Options options;
  options.port = static_cast<quint16>(zorva::api::config::defaults::kDevBackendPort);
  std::vector<zorva::devbackend::Account> accounts;
  long token_lifetime = 3600;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves `i` on to the value, so that the loop does not read it again as an option. The next
    // argument is taken whatever it looks like, even with leading dashes.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) fail(std::string(arg) + " wants a value.");
      return argv[++i];
    };
    // Acts as soon as it is reached: a mistake in an earlier option is reported first, and later
    // ones are not looked at.
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else if (arg == "--port") {
      const long port = parse_number("--port", value());
      // Checked before the cast to 16 bits, which would turn 65536 into 0 and so ask for a free
      // port.
      if (port > 65535) fail("--port wants a port number.");
      options.port = static_cast<quint16>(port);
    } else if (arg == "--account") {
      // Numbered by position among the --account options: the first proposes dev-user-1.
      accounts.push_back(parse_account(value(), static_cast<int>(accounts.size()) + 1));
    } else if (arg == "--token-lifetime") {
      token_lifetime = parse_number("--token-lifetime", value());
    } else if (arg == "--data-dir") {
      options.data_dir = value();
      // An empty value is refused here, since further down an empty folder means that the option
      // was not given.
      if (options.data_dir.empty()) fail("--data-dir wants a folder.");
    } else if (arg == "--whisper-model") {
      // Made absolute and checked now, so that a mistyped path ends the program before any state
      // is opened.
      options.whisper_model = std::filesystem::absolute(value()).string();
      if (!std::filesystem::is_regular_file(options.whisper_model))
        fail("--whisper-model: no such file " + options.whisper_model + ".");
    } else if (arg == "--quiet") {
      options.log_requests = false;
    } else {
      fail("unknown option " + std::string(arg) + ".");
    }
  }
  if (accounts.empty()) {
    accounts.push_back({"dev@zorva.test", "devpassword", "dev-user-1", false});
    accounts.push_back({"admin@zorva.test", "adminpassword", "dev-admin-1", true});
  }

  if (options.data_dir.empty()) options.data_dir = zorva::devbackend::default_data_dir();
  if (options.data_dir.empty()) fail("no data folder: give --data-dir.");

  options.speech = zorva::devbackend::DevBackend::Options::Speech::recognised;

  // Declared before the loop and the backend, so it is there when they are made and outlives them:
  // the backend goes first, then the loop, then the application.
  QCoreApplication app(argc, argv);
  zorva::async::QtLoop loop;
  std::unique_ptr<zorva::devbackend::DevBackend> backend;
  try {
    backend = std::make_unique<zorva::devbackend::DevBackend>(options);
    // Each account is matched against the identity just before it is added, so the free-id search
    // sees the kept accounts and the ones added ahead of it.
    for (auto& a : accounts) backend->add_account(kept_identity(backend->identity(), std::move(a)));
    backend->identity().set_token_lifetime(std::chrono::seconds(token_lifetime));
    backend->sessions().set_home_sessions(true);
    backend->sessions().set_session_intents(true);
    backend->sessions().set_transcript_analysis(zorva::devbackend::proposals::keyword_analysis(backend->catalog()));
    // Comes last, when the accounts, the token lifetime and the session switches are in place.
    backend->start();
  } catch (const std::exception& e) {
    // A failure in setup is no mistake in the options, so the usage text is left out.
    std::fprintf(stderr, "zorva-devbackend: %s\n", e.what());
    return 1;
  }
  zorva::log::line("[DEVBACKEND] listening",
                   zorva::Value::map({{zorva::Value::keyword("origin"), backend->origin()},
                                      {zorva::Value::keyword("whisper-model"), options.whisper_model}}));
  return app.exec();
}
