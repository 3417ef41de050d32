// Spans command_line.cpp and main.cpp, the zorva program run with no display at all: --help and
// --version answer on standard output and end with status 0 before any window is tried.
#include "host/command_line.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/data/config_defaults.h"

extern char** environ;

namespace command_line_test {

struct Finished {
  int status = -1;  // the wait status
  std::string out, err;
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// Runs the built program with `args` in an environment that names no display and no platform,
// with a home of its own; waits for it to end.
Finished run_without_display(const std::vector<std::string>& args, const std::string& home) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" || name == "HOME" ||
        name.rfind("XDG_", 0) == 0)
      continue;
    env_text.push_back(entry);
  }
  env_text.push_back("HOME=" + home);
  env_text.push_back("XDG_RUNTIME_DIR=" + home);
  const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zorva").string();
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  Finished r;
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    return r;
  }
  // Small answers: standard error fits in its pipe while standard output is read to its end.
  r.out = drain(out[0]);
  r.err = drain(err[0]);
  waitpid(pid, &r.status, 0);
  return r;
}

TEST(CommandLine, HelpAndVersionAnswerWithoutADisplayAndEndWithStatusZero) {
  char tmpl[] = "/tmp/zorva-command-line-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string home = tmpl;
  const std::string version = std::string("zorva ") + zorva::api::config::defaults::kAppVersion + "\n";
  const struct {
    std::vector<std::string> args;
    std::string out_starts;  // the answer's beginning
    bool whole;              // the answer is exactly that
  } cases[] = {
      {{"--help"}, "Usage: zorva [--help | --version]\n", false},
      {{"--version"}, version, true},
      // The first of them answers; Qt's own options before them do not matter.
      {{"-platform", "xcb", "--version", "--help"}, version, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " ... (" + std::to_string(c.args.size()) + " arguments)");
    const Finished r = run_without_display(c.args, home);
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status << "; said: " << r.err;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.whole)
      EXPECT_EQ(r.out, c.out_starts);
    else
      EXPECT_EQ(r.out.substr(0, c.out_starts.size()), c.out_starts) << r.out;
  }
  // The help names both options.
  const Finished help = run_without_display({"--help"}, home);
  EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

TEST(CommandLine, AnythingElseIsLeftToTheWindow) {
  const struct {
    std::vector<const char*> argv;
  } cases[] = {
      {{"zorva"}}, {{"zorva", "-platform", "offscreen"}}, {{"zorva", "--", "--help"}}, {{"zorva", "--helpful"}}};
  for (const auto& c : cases) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(zorva::host::answer_command_line(static_cast<int>(c.argv.size()), c.argv.data(), out), std::nullopt)
        << c.argv.back();
    std::fclose(out);
    EXPECT_EQ(size, 0u) << text;
    free(text);
  }
}

}  // namespace command_line_test
