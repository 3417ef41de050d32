// Spans all of src/: every #include "..." under src/ points down the target order (core, then
// store and net; audio and platform on net; data, styles, the application services, ui, the shell;
// the host program on top; the speech library on its own). A new folder under src/ must be
// placed in the order before this test passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace include_order_test {

namespace fs = std::filesystem;

// Each layer with every layer it may include (its own included).
const std::map<std::string, std::set<std::string>>& allowed() {
  static const std::map<std::string, std::set<std::string>> table = [] {
    std::map<std::string, std::set<std::string>> t;
    t["core"] = {"core"};
    t["store"] = {"core", "store"};
    t["net"] = {"core", "net"};
    t["audio"] = {"core", "net", "audio"};
    t["platform"] = {"core", "net", "platform"};
    t["app/data"] = {"core", "net", "platform", "app/data"};
    t["app/styles"] = {"core", "net", "platform", "app/data", "app/styles"};
    t["services"] = {"core", "store", "net", "audio", "platform", "app/data", "app/styles", "services"};
    t["ui"] = t["services"];
    t["ui"].insert("ui");
    t["shell"] = t["ui"];
    t["shell"].insert("shell");
    t["host"] = t["shell"];
    t["host"].insert("host");
    t["native_asr"] = {"native_asr"};
    return t;
  }();
  return table;
}

// The speech library's C ABI header is the one file of it the others may include.
constexpr const char* kNativeAsrAbi = "native_asr/zorva_native_asr.h";

// The layer of a path relative to src/ (a source file or an include path); nullopt for a path
// outside our folders (a system or generated header of another project).
std::optional<std::string> layer_of(const std::string& path) {
  const std::string top = path.substr(0, path.find('/'));
  if (top == "app") {
    const std::string rest = path.substr(4);
    const std::string second = rest.substr(0, rest.find('/'));
    if (second == "data" || second == "styles") return "app/" + second;
    return "services";
  }
  if (allowed().count(top) != 0) return top;
  return std::nullopt;
}

// Every include of the tree under `src` that points against the order, as "file:line (layer)
// includes path (layer)"; a file in a folder without a place in the order is reported too.
std::vector<std::string> wrong_includes(const fs::path& src, int& files) {
  const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::string> wrong;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".inc") continue;
    const std::string rel = fs::relative(entry.path(), src).generic_string();
    const std::optional<std::string> from = layer_of(rel);
    if (!from) {
      wrong.push_back(rel + " lies in a folder that has no place in the order");
      continue;
    }
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string target = m[1];
      const std::optional<std::string> to = layer_of(target);
      if (!to || allowed().at(*from).count(*to) != 0 || target == kNativeAsrAbi) continue;
      wrong.push_back(rel + ":" + std::to_string(number) + " (" + *from + ") includes " + target + " (" + *to + ")");
    }
  }
  return wrong;
}

TEST(IncludeOrder, EveryIncludeUnderSrcPointsDownTheTargetOrder) {
  const fs::path src = fs::path(ZORVA_SOURCE_DIR) / "src";
  int files = 0;
  for (const std::string& w : wrong_includes(src, files)) ADD_FAILURE() << w;
  EXPECT_GT(files, 100) << "the source tree was not found at " << src;
}

// The check itself: a small tree with one include upwards, one sideways, one allowed, and a
// folder of its own.
TEST(IncludeOrder, ReportsIncludesAgainstTheOrderAndFoldersOutsideIt) {
  const fs::path root = fs::temp_directory_path() / ("zorva_include_order_" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto write = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  };
  write("core/a.h", "#include \"app/data/x.h\"\n#include <vector>\n");
  write("store/b.cpp", "#include \"core/a.h\"\n  #  include \"net/http_exchange.h\"\n");
  write("app/state/c.cpp", "#include \"app/data/x.h\"\n#include \"native_asr/zorva_native_asr.h\"\n");
  write("elsewhere/d.h", "\n");
  int files = 0;
  std::vector<std::string> wrong = wrong_includes(root, files);
  std::sort(wrong.begin(), wrong.end());
  fs::remove_all(root);
  EXPECT_EQ(wrong, (std::vector<std::string>{"core/a.h:1 (core) includes app/data/x.h (app/data)",
                                             "elsewhere/d.h lies in a folder that has no place in the order",
                                             "store/b.cpp:2 (store) includes net/http_exchange.h (net)"}));
  EXPECT_EQ(files, 3);
}

}  // namespace include_order_test
