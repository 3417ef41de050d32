// Spans all of src/: every #include "..." under src/ points down the target order (core, then
// store and net; audio and platform on net; data, styles, the application services, ui, the shell;
// the host program on top; the speech library on its own). A new folder under src/ must be
// placed in the order before this test passes. Each feature folder of the application services
// (app/<feature>/, all of app/ but data and styles) shows a face, app/<feature>/face.h: a file outside
// the folder includes of it only the face and the headers the face lists. Inside the application
// services the feature folders depend one way too (feature_order()). A header named *_internal.h is
// included only from its own folder and those below it.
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

// The feature folders of the application services, upper to lower; a folder includes only
// itself and the folders after it. The user's actions sit on top of the session lifecycle's
// door; the playback and speech work drive the backend client, the catalog on disk reads
// through it, the client's streams hand what arrives to the sync queue, and the download count,
// the screens' scheduling and the store lie beneath them all.
const std::vector<std::string>& feature_order() {
  static const std::vector<std::string> order{"app/session", "app/action", "app/audio", "app/cache", "app/api",
                                              "app/sync",    "app/usage",  "app/async", "app/state"};
  return order;
}

// The place of a feature folder in feature_order(), or nullopt.
std::optional<std::size_t> feature_rank(const std::string& feature) {
  const auto& order = feature_order();
  const auto at = std::find(order.begin(), order.end(), feature);
  if (at == order.end()) return std::nullopt;
  return static_cast<std::size_t>(at - order.begin());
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

const std::regex& include_line() {
  static const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  return include;
}

// The feature folder of a path relative to src/ ("app/state" for app/state/queries.h), or nullopt
// for a path outside the application services.
std::optional<std::string> feature_of(const std::string& path) {
  if (layer_of(path) != std::optional<std::string>("services")) return std::nullopt;
  const std::size_t end = path.find('/', 4);
  if (end == std::string::npos) return std::nullopt;
  return path.substr(0, end);
}

// Each feature folder under `src` with the headers its face lists (the face itself among them);
// a folder without a face, or a face listing another folder's header, is reported.
std::map<std::string, std::set<std::string>> faces(const fs::path& src, std::vector<std::string>& wrong) {
  std::map<std::string, std::set<std::string>> out;
  if (!fs::is_directory(src / "app")) return out;
  for (const auto& entry : fs::directory_iterator(src / "app")) {
    if (!entry.is_directory()) continue;
    const std::string folder = "app/" + entry.path().filename().string();
    if (!feature_of(folder + "/x.h")) continue;
    const std::string face = folder + "/face.h";
    std::ifstream in(src / face);
    if (!in) {
      wrong.push_back(folder + " shows no face (" + face + ")");
      continue;
    }
    std::set<std::string>& listed = out[folder];
    listed.insert(face);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, include_line())) continue;
      const std::string target = m[1];
      if (feature_of(target) == folder) listed.insert(target);
    }
  }
  return out;
}

// Every include of the tree under `src` that points against the order, as "file:line (layer)
// includes path (layer)", or past a feature's face, as "file:line includes path, internal to
// folder"; a file in a folder without a place in the order is reported too.
std::vector<std::string> wrong_includes(const fs::path& src, int& files) {
  const std::regex& include = include_line();
  std::vector<std::string> wrong;
  const std::map<std::string, std::set<std::string>> face = faces(src, wrong);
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
    const std::optional<std::string> own = feature_of(rel);
    if (own && !feature_rank(*own)) {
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
      if (!to || target == kNativeAsrAbi) continue;
      if (allowed().at(*from).count(*to) == 0) {
        wrong.push_back(rel + ":" + std::to_string(number) + " (" + *from + ") includes " + target + " (" + *to + ")");
        continue;
      }
      // A header named *_internal.h belongs to its folder and the folders below it.
      const std::string target_dir = target.substr(0, target.rfind('/') + 1);
      if (target.ends_with("_internal.h") && !rel.starts_with(target_dir)) {
        wrong.push_back(rel + ":" + std::to_string(number) + " includes " + target + ", internal to " +
                        target_dir.substr(0, target_dir.size() - 1));
        continue;
      }
      const std::optional<std::string> feature = feature_of(target);
      if (own && feature && own != feature && feature_rank(*feature) && *feature_rank(*feature) < *feature_rank(*own)) {
        wrong.push_back(rel + ":" + std::to_string(number) + " (" + *own + ") includes " + target + " (" + *feature +
                        ")");
        continue;
      }
      if (!feature || feature_of(rel) == feature || !face.contains(*feature) || face.at(*feature).contains(target)) {
        continue;
      }
      wrong.push_back(rel + ":" + std::to_string(number) + " includes " + target + ", internal to " + *feature);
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
// folder of its own; inside the services, a feature folder including one above it and a feature
// folder outside the folder order.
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
  // Two features: one shows its queries and hides its transactions, the other shows no face.
  write("app/state/face.h", "#include \"app/state/queries.h\"\n#include \"core/a.h\"\n");
  write("app/state/queries.h", "#include \"app/state/tx.h\"\n");
  write("app/state/tx.h", "\n");
  write("app/state/deeper/e.h", "#include \"app/state/tx.h\"\n");
  write("app/sync/f.cpp",
        "#include \"app/state/face.h\"\n#include \"app/state/queries.h\"\n#include \"app/state/tx.h\"\n"
        "#include \"app/state/deeper/e.h\"\n");
  write("ui/g.cpp",
        "#include \"app/state/tx.h\"\n#include \"app/sync/f.h\"\n#include \"app/data/x.h\"\n"
        "#include \"ui/parts/h_internal.h\"\n");
  write("ui/parts/deeper/k.cpp", "#include \"ui/parts/h_internal.h\"\n");
  write("app/state/u.cpp", "#include \"app/state/tx.h\"\n#include \"app/sync/face.h\"\n");
  write("app/elsewhere/face.h", "#include \"app/state/face.h\"\n");
  int files = 0;
  std::vector<std::string> wrong = wrong_includes(root, files);
  std::sort(wrong.begin(), wrong.end());
  fs::remove_all(root);
  EXPECT_EQ(wrong, (std::vector<std::string>{"app/elsewhere/face.h lies in a folder that has no place in the order",
                                             "app/state/u.cpp:2 (app/state) includes app/sync/face.h (app/sync)",
                                             "app/sync shows no face (app/sync/face.h)",
                                             "app/sync/f.cpp:3 includes app/state/tx.h, internal to app/state",
                                             "app/sync/f.cpp:4 includes app/state/deeper/e.h, internal to app/state",
                                             "core/a.h:1 (core) includes app/data/x.h (app/data)",
                                             "elsewhere/d.h lies in a folder that has no place in the order",
                                             "store/b.cpp:2 (store) includes net/http_exchange.h (net)",
                                             "ui/g.cpp:1 includes app/state/tx.h, internal to app/state",
                                             "ui/g.cpp:4 includes ui/parts/h_internal.h, internal to ui/parts"}));
  EXPECT_EQ(files, 11);
}

}  // namespace include_order_test
