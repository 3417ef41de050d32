// Spans tests/: every test file mirrors the path of its source. tests/<folder>/<name>_test.cpp
// tests src/<folder>/<name>.{h,cpp}, or one aspect of it (<name>_<aspect>_test.cpp); a test that
// spans several sources names them in its first line ("// Spans a.cpp and b.cpp."), each found
// beside the test's mirror folder, under src/ or from the tree's root; tests/tools/ and
// tests/devbackend/ mirror the build's programs in tools/ and the development backend. Flows across the application
// (e2e), fixtures (support) and the installed tree (install) have no single source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace test_mirror_test {

namespace fs = std::filesystem;

const std::set<std::string>& folders_without_sources() {
  static const std::set<std::string> folders{"e2e", "support", "install"};
  return folders;
}

bool has_source(const fs::path& dir, const std::string& stem) {
  return fs::exists(dir / (stem + ".h")) || fs::exists(dir / (stem + ".cpp"));
}

// Whether `name` (a file name, a path below src/, or a stem; one * matches any run of
// characters) is a source in `dir`, its top folder, `src` or the tree's root (devbackend/..., tools/...).
bool names_a_source(const fs::path& src, const fs::path& dir, const std::string& name) {
  const std::size_t star = name.find('*');
  const fs::path root = src.parent_path();
  const fs::path below = fs::relative(dir, src);
  const bool in_src = !below.empty() && *below.begin() != "..";
  const fs::path top = in_src ? src / *below.begin() : root / *fs::relative(dir, root).begin();
  for (const fs::path& base : {dir, top, src, root}) {
    const fs::path p = base / name;
    if (star == std::string::npos) {
      if (fs::is_regular_file(p) || has_source(p.parent_path(), p.filename().string())) return true;
      continue;
    }
    const fs::path folder = p.parent_path();
    const std::string pattern = p.filename().string();
    const std::string head = pattern.substr(0, pattern.find('*'));
    const std::string tail = pattern.substr(pattern.find('*') + 1);
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string f = entry.path().filename().string();
      if (f.size() >= head.size() + tail.size() && f.rfind(head, 0) == 0 &&
          f.compare(f.size() - tail.size(), tail.size(), tail) == 0) {
        return true;
      }
    }
  }
  return false;
}

// The sources a first line "// Spans a.cpp, b and c.h ..." names: a list of words joined by
// commas and a final "and"; whatever follows the list is prose.
std::vector<std::string> spanned(const std::string& first_line) {
  static const std::string lead = "// Spans ";
  std::vector<std::string> names;
  if (first_line.rfind(lead, 0) != 0) return names;
  std::vector<std::string> words;
  std::string rest = first_line.substr(lead.size());
  for (std::size_t at = 0; at < rest.size();) {
    std::size_t end = rest.find(' ', at);
    if (end == std::string::npos) end = rest.size();
    if (end > at) words.push_back(rest.substr(at, end - at));
    at = end + 1;
  }
  const auto bare = [](std::string w) {
    while (!w.empty() && (w.back() == ',' || w.back() == ':' || w.back() == '.')) w.pop_back();
    return w;
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    names.push_back(bare(words[i]));
    if (words[i].back() == ',') continue;
    if (i + 2 < words.size() && words[i + 1] == "and") {
      names.push_back(bare(words[i + 2]));
    }
    break;
  }
  return names;
}

// Every test file under `tests` that does not mirror a source, with the reason.
std::vector<std::string> unmirrored(const fs::path& tests, const fs::path& src, int& checked) {
  std::vector<std::string> wrong;
  for (const auto& entry : fs::recursive_directory_iterator(tests)) {
    const std::string file = entry.path().filename().string();
    static const std::string suffix = "_test.cpp";
    if (!entry.is_regular_file() || file.size() <= suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const fs::path rel = fs::relative(entry.path(), tests);
    const std::string folder = rel.parent_path().generic_string();
    if (folder.empty() || folders_without_sources().count(folder.substr(0, folder.find('/'))) != 0) continue;
    ++checked;
    // The build's own programs (tools/, devbackend/) are mirrored as the product's sources are.
    const std::string top = folder.substr(0, folder.find('/'));
    const bool tool = top == "tools" || top == "devbackend";
    const fs::path dir = (tool ? src.parent_path() : src) / rel.parent_path();
    const std::string shown = (tool ? "" : "src/") + folder;
    if (!fs::is_directory(dir)) {
      wrong.push_back(rel.generic_string() + ": " + shown + " does not exist");
      continue;
    }
    // The source itself, or one aspect of it: the longest stem before an underscore that is one.
    std::string stem = file.substr(0, file.size() - suffix.size());
    bool found = false;
    for (std::string s = stem; !s.empty() && !found;) {
      found = has_source(dir, s);
      const std::size_t cut = s.rfind('_');
      s = cut == std::string::npos ? std::string() : s.substr(0, cut);
    }
    if (found) continue;
    std::ifstream in(entry.path());
    std::string first;
    std::getline(in, first);
    const std::vector<std::string> names = spanned(first);
    if (names.empty()) {
      wrong.push_back(rel.generic_string() + ": no source " + shown + "/" + stem +
                      ".{h,cpp} and no \"// Spans ...\" first line");
      continue;
    }
    for (const std::string& n : names) {
      // A braced alternative ("a_{b,c}.cpp") is taken on trust; every other name must exist.
      if (n.find('{') != std::string::npos) continue;
      if (!names_a_source(src, dir, n)) wrong.push_back(rel.generic_string() + ": spans " + n + ", which is no source");
    }
  }
  return wrong;
}

TEST(TestMirror, EveryTestFileMirrorsItsSourceOrNamesWhatItSpans) {
  const fs::path root = ZORVA_SOURCE_DIR;
  int checked = 0;
  const std::vector<std::string> wrong = unmirrored(root / "tests", root / "src", checked);
  EXPECT_GT(checked, 100) << "the walk found too few test files; is ZORVA_SOURCE_DIR right?";
  for (const std::string& w : wrong) ADD_FAILURE() << w;
}

// The rule itself on a small tree: a mirrored test, an aspect of a source, a spanning test with
// existing and missing names, and a test whose folder has no source folder.
TEST(TestMirror, TheRuleOnASmallTree) {
  const fs::path root = fs::temp_directory_path() / ("zorva_test_mirror_" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto write = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  };
  write("src/a/thing.cpp", "");
  write("src/a/other.h", "");
  write("src/b/far.cpp", "");
  write("tests/a/thing_test.cpp", "// x\n");
  write("tests/a/thing_edges_test.cpp", "// x\n");
  write("tests/a/both_test.cpp", "// Spans thing.cpp, other.h and b/far.cpp: all three.\n");
  write("tests/a/stray_test.cpp", "// A test of nothing in particular.\n");
  write("tests/a/ghost_test.cpp", "// Spans thing.cpp and missing.cpp.\n");
  write("tests/c/lost_test.cpp", "// x\n");
  write("tests/e2e/flow_test.cpp", "// x\n");
  int checked = 0;
  std::vector<std::string> wrong = unmirrored(root / "tests", root / "src", checked);
  fs::remove_all(root);
  std::sort(wrong.begin(), wrong.end());
  EXPECT_EQ(checked, 6);
  ASSERT_EQ(wrong.size(), 3u) << ::testing::PrintToString(wrong);
  EXPECT_NE(wrong[0].find("a/ghost_test.cpp: spans missing.cpp"), std::string::npos) << wrong[0];
  EXPECT_NE(wrong[1].find("a/stray_test.cpp: no source"), std::string::npos) << wrong[1];
  EXPECT_NE(wrong[2].find("c/lost_test.cpp: src/c does not exist"), std::string::npos) << wrong[2];
}

}  // namespace test_mirror_test
