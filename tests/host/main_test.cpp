// Spans main.cpp and single_instance.cpp, the zorva program.
// The program itself under Xvfb: it shows its window, and closing the window
// (as a window manager would) ends it with status 0; a second start with the same
// home folder brings the first window forward and ends; without a display it says
// so in one line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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

// Starts Xvfb under `xvfb`; its display name (":N"), or empty when it did not start in time.
std::string startXvfb(Child& xvfb, Clock::time_point deadline) {
  // Xvfb writes its display number to -displayfd once it accepts clients.
  int displayPipe[2];
  if (pipe(displayPipe) != 0) return "";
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
  return display.empty() ? display : ":" + display;
}

// Starts the program with `dir` as its home (display empty: none at all); its standard error goes
// to the file `errPath` when one is given.
void startZorva(Child& zorva, const std::string& display, const std::string& dir, const std::string& errPath = "") {
  zorva.pid = fork();
  if (zorva.pid == 0) {
    if (!errPath.empty()) {
      const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) _exit(126);
      dup2(fd, 2);
    }
    if (display.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("WAYLAND_DISPLAY");
    // No sound server and no buses here: the program must run without them.
    setenv("PULSE_SERVER", ("unix:" + dir + "/no-pulse").c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir + "/no-system-bus").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::string path = programPath();
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits for the child to end; its wait status, or -1 when it is still running at the deadline.
int waitEnd(Child& child, Clock::time_point deadline) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
  if (pidfd < 0) return -1;
  const bool ended = readable(pidfd, deadline);
  ::close(pidfd);
  if (!ended) return -1;
  int status = 0;
  if (waitpid(child.pid, &status, 0) != child.pid) return -1;
  child.pid = -1;
  return status;
}

// The next top-level window named "Zorva" that gets mapped.
xcb_window_t waitForZorvaWindow(xcb_connection_t* x, Clock::time_point deadline) {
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
  return window;
}

// The root's children from bottom to top.
std::vector<xcb_window_t> stacking(xcb_connection_t* x, xcb_window_t root) {
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
      xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr), &free);
  if (!tree) return {};
  xcb_window_t* children = xcb_query_tree_children(tree.get());
  return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

std::string makeHome() {
  char tmpl[] = "/tmp/zorva-window-XXXXXX";
  return mkdtemp(tmpl) ? std::string(tmpl) : std::string();
}

TEST(ZorvaWindowTest, ShowsItsWindowAndClosingItEndsTheProgramWithStatusZero) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  const std::string dir = makeHome();
  ASSERT_FALSE(dir.empty());
  Child xvfb;
  const std::string display = startXvfb(xvfb, deadline);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  xcb_connection_t* x = xcb_connect(display.c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(x), 0);
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> xGuard(x, &xcb_disconnect);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(x);

  Child zorva;
  startZorva(zorva, display, dir);

  // The window: a top-level window named "Zorva" that gets mapped.
  xcb_window_t window = waitForZorvaWindow(x, deadline);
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

// A second start with the same home folder leaves the first one's window as the only one, in
// front, and ends on its own with one line; without a display the program says so in one line and
// ends with a plain status instead of aborting.
TEST(ZorvaStartTest, ASecondStartWithTheSameHomeBringsTheFirstForwardAndEnds) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  const std::string dir = makeHome();
  ASSERT_FALSE(dir.empty());
  Child xvfb;
  const std::string display = startXvfb(xvfb, deadline);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  xcb_connection_t* x = xcb_connect(display.c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(x), 0);
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> xGuard(x, &xcb_disconnect);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
  const xcb_window_t root = screen->root;
  uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(x);

  Child first;
  startZorva(first, display, dir);
  const xcb_window_t window = waitForZorvaWindow(x, deadline);
  ASSERT_NE(window, XCB_WINDOW_NONE) << "the first start showed no window";

  // Another window covers it, as another program's would. The start-up brings its own window
  // forward once, so the cover goes on top until it has stayed there for a moment.
  const xcb_window_t cover = xcb_generate_id(x);
  xcb_create_window(x, XCB_COPY_FROM_PARENT, cover, root, 0, 0, 1600, 1200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  xcb_map_window(x, cover);
  xcb_flush(x);
  bool covered = false;
  while (!covered && Clock::now() < deadline) {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(x, cover, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(x);
    const auto quiet = Clock::now() + std::chrono::milliseconds(700);
    while (readable(xcb_get_file_descriptor(x), quiet))
      while (xcb_generic_event_t* e = xcb_poll_for_event(x)) free(e);
    const std::vector<xcb_window_t> order = stacking(x, root);
    covered = !order.empty() && order.back() == cover;
  }
  ASSERT_TRUE(covered) << "the cover never stayed on top";

  Child second;
  const std::string errPath = dir + "/second.err";
  startZorva(second, display, dir, errPath);
  const int status = waitEnd(second, Clock::now() + std::chrono::seconds(20));
  ASSERT_NE(status, -1) << "the second start is still running";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string said = fileText(errPath);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("already running"), std::string::npos) << said;

  // The first comes forward; the second never mapped a window of its own.
  bool raised = false;
  while (!raised && Clock::now() < deadline) {
    const std::vector<xcb_window_t> order = stacking(x, root);
    raised = !order.empty() && order.back() == window;
    if (!raised) readable(xcb_get_file_descriptor(x), Clock::now() + std::chrono::milliseconds(50));
    while (xcb_generic_event_t* e = xcb_poll_for_event(x)) {
      if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
        auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
        EXPECT_FALSE(map->window != window && windowName(x, map->window) == "Zorva") << "a second window was shown";
      }
      free(e);
    }
  }
  EXPECT_TRUE(raised) << "the first window was not brought forward";
  first.stop();

  // Once the first has gone, a start with that home folder runs again.
  Child third;
  startZorva(third, display, dir);
  EXPECT_NE(waitForZorvaWindow(x, deadline), XCB_WINDOW_NONE) << "a start after the first ended showed no window";
  third.stop();

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(ZorvaStartTest, WithoutADisplayItSaysSoInOneLineAndEndsWithStatusOne) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  const std::string dir = makeHome();
  ASSERT_FALSE(dir.empty());
  for (const std::string display : {std::string(), std::string(":4093")}) {
    SCOPED_TRACE(display.empty() ? "DISPLAY unset" : "DISPLAY names no server");
    Child zorva;
    const std::string errPath = dir + "/run.err";
    startZorva(zorva, display, dir, errPath);
    const int status = waitEnd(zorva, deadline);
    ASSERT_NE(status, -1) << "still running";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string said = fileText(errPath);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("no display"), std::string::npos) << said;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace main_test
