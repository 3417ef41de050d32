// Spans main.cpp, the zorva program.
// The program itself under Xvfb: it shows its window, and closing the window
// (as a window manager would) ends it with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace main_test {

using Clock = std::chrono::steady_clock;

// Waits for `fd` to become readable within what is left until `deadline`.
bool readable(int fd, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(left)) > 0;
}

class Child {
 public:
  Child() = default;
  ~Child() { stop(); }
  pid_t pid = -1;
  void stop() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
};

std::string programPath() {
  // Test programs and the program itself are built into the same bin/.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zorva").string();
}

std::string windowName(xcb_connection_t* c, xcb_window_t w) {
  xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(xcb_get_property_reply(c, cookie, nullptr), &free);
  if (!reply) return "";
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     xcb_get_property_value_length(reply.get()));
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr), &free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

TEST(ZorvaWindowTest, ShowsItsWindowAndClosingItEndsTheProgramWithStatusZero) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  char tmpl[] = "/tmp/zorva-window-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;

  // Xvfb writes its display number to -displayfd once it accepts clients.
  int displayPipe[2];
  ASSERT_EQ(pipe(displayPipe), 0);
  Child xvfb;
  xvfb.pid = fork();
  if (xvfb.pid == 0) {
    close(displayPipe[0]);
    std::string fd = std::to_string(displayPipe[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1600x1200x24",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(displayPipe[1]);
  std::string display;
  char ch;
  while (readable(displayPipe[0], deadline) && read(displayPipe[0], &ch, 1) == 1 && ch != '\n') display += ch;
  close(displayPipe[0]);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  display = ":" + display;

  xcb_connection_t* x = xcb_connect(display.c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(x), 0);
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> xGuard(x, &xcb_disconnect);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(x);

  Child zorva;
  zorva.pid = fork();
  if (zorva.pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    // No sound server and no buses here: the program must run without them.
    setenv("PULSE_SERVER", ("unix:" + dir + "/no-pulse").c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir + "/no-system-bus").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::string path = programPath();
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  // The window: a top-level window named "Zorva" that gets mapped.
  xcb_window_t window = XCB_WINDOW_NONE;
  while (window == XCB_WINDOW_NONE && readable(xcb_get_file_descriptor(x), deadline)) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(x)) {
      if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
        auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
        if (windowName(x, map->window) == "Zorva") window = map->window;
      }
      free(e);
    }
  }
  ASSERT_NE(window, XCB_WINDOW_NONE) << "no window named Zorva was shown";

  // Close it as a window manager does: WM_DELETE_WINDOW.
  xcb_client_message_event_t close{};
  close.response_type = XCB_CLIENT_MESSAGE;
  close.format = 32;
  close.window = window;
  close.type = atom(x, "WM_PROTOCOLS");
  close.data.data32[0] = atom(x, "WM_DELETE_WINDOW");
  close.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
  xcb_flush(x);

  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, zorva.pid, 0));
  ASSERT_GE(pidfd, 0);
  ASSERT_TRUE(readable(pidfd, deadline)) << "the program did not end after its window closed";
  ::close(pidfd);
  int status = 0;
  ASSERT_EQ(waitpid(zorva.pid, &status, 0), zorva.pid);
  zorva.pid = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace main_test
