// The layers of the C++ tree (the `layers` file at the top) held against the tree itself: every
// `#include "dir/…"` in a source file of a folder in the table, and every link of our own
// targets (written by the build into layers-links.txt), must point into the file's own folder or
// into one its line allows. The sibling of the page's ui/src/layers.test.ts.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using Problems = std::vector<std::string>;

struct Layers {
  std::vector<std::string> folders;                      // in the table's order
  std::map<std::string, std::set<std::string>> may_use;  // each folder's own and everything below it
};

// Reads the table: one folder a line with the folders it uses, '#' to the end of a line a
// comment. A folder may name only folders on lines above its own, so no arrow can go round.
std::expected<Layers, std::string> read_layers(const std::string& text) {
  Layers layers;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string folder;
    if (!(words >> folder)) continue;
    if (layers.may_use.contains(folder)) return std::unexpected(fmt::format("layers:{}: {} has a line already", number, folder));
    std::set<std::string> allowed{folder};
    for (std::string used; words >> used;) {
      auto below = layers.may_use.find(used);
      if (below == layers.may_use.end())
        return std::unexpected(fmt::format("layers:{}: {} uses {}, which has no line above it", number, folder, used));
      allowed.insert(below->second.begin(), below->second.end());
    }
    layers.folders.push_back(folder);
    layers.may_use.emplace(folder, std::move(allowed));
  }
  return layers;
}

// The folder of the table that holds `path` (relative to the tree): the longest that is a
// prefix of it, so that src/lib/app.cpp is src/lib's and src/main.cpp is src's. Empty when none.
std::string layer_of(const Layers& layers, std::string_view path) {
  std::string best;
  for (const auto& f : layers.folders) {
    bool inside = path == f || (path.starts_with(f) && path.size() > f.size() && path[f.size()] == '/');
    if (inside && f.size() > best.size()) best = f;
  }
  return best;
}

// The folder an include names: by its first part, "quenwick_<name>/…" is libs/<name> and
// "<name>/…" is src/<name>; a relative one ("../text.hpp") is the folder of the file it reaches
// from `from_file`. Nothing for an include of a file beside the includer ("batch.hpp"); an empty
// text where the include names no folder of the table.
std::optional<std::string> included_folder(const Layers& layers, std::string_view from_file, std::string_view include) {
  if (include.starts_with("./") || include.starts_with("../")) {
    const fs::path reached = (fs::path(from_file).parent_path() / include).lexically_normal();
    return layer_of(layers, reached.generic_string());
  }
  auto slash = include.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view first = include.substr(0, slash);
  std::string folder = first.starts_with("quenwick_") ? "libs/" + std::string(first.substr(9)) : "src/" + std::string(first);
  return layers.may_use.contains(folder) ? folder : std::string();
}

bool is_source(const fs::path& p) {
  static const std::set<std::string> kinds = {".cpp", ".hpp", ".h", ".cc", ".in"};
  return kinds.contains(p.extension().string());
}

// The folders whose files are code of ours: libs/*, src/* and helpers/* and what is in them,
// and bench/. Fixtures (testdata) and packages (node_modules) are not.
std::vector<fs::path> code_roots(const fs::path& root) {
  std::vector<fs::path> roots;
  for (const char* top : {"libs", "src", "helpers", "bench"})
    if (fs::is_directory(root / top)) roots.push_back(root / top);
  return roots;
}

// Every source file of ours, relative to the tree and in the order of their paths.
std::vector<std::string> sources(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& top : code_roots(root)) {
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() && (name == "testdata" || name == "node_modules")) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && is_source(it->path())) files.push_back(fs::relative(it->path(), root).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The quoted include of a line, or nothing.
std::optional<std::string> quoted_include(std::string_view line) {
  auto hash = line.find_first_not_of(" \t");
  if (hash == std::string_view::npos || line[hash] != '#') return std::nullopt;
  auto word = line.find_first_not_of(" \t", hash + 1);
  if (word == std::string_view::npos || line.substr(word, 7) != "include") return std::nullopt;
  auto open = line.find_first_not_of(" \t", word + 7);
  if (open == std::string_view::npos || line[open] != '"') return std::nullopt;
  auto close = line.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(open + 1, close - open - 1));
}

// Every include of a folder in the table that points where its line doesn't allow.
Problems include_problems(const Layers& layers, const fs::path& root) {
  Problems problems;
  for (const auto& rel : sources(root)) {
    const std::string from = layer_of(layers, rel);
    if (from.empty()) continue;  // an unplaced folder: placement_problems names it
    std::ifstream in(root / rel);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      auto include = quoted_include(line);
      if (!include) continue;
      // A path inside the folder's own tree ("vendor/sdks.hpp" of helpers/vedezad) is its own.
      if (!include->starts_with(".") && fs::exists(root / from / *include)) continue;
      auto to = included_folder(layers, rel, *include);
      if (!to) continue;
      if (to->empty()) {
        problems.push_back(fmt::format("{}:{}: #include \"{}\": names no folder of layers", rel, number, *include));
      } else if (!layers.may_use.at(from).contains(*to)) {
        problems.push_back(fmt::format("{}:{}: #include \"{}\": {} -> {} is not allowed by layers", rel, number, *include, from, *to));
      }
    }
  }
  return problems;
}

// Every folder of code that has no line, and every line whose folder isn't there.
Problems placement_problems(const Layers& layers, const fs::path& root) {
  Problems problems;
  for (const auto& top : code_roots(root)) {
    const std::string rel_top = fs::relative(top, root).generic_string();
    std::vector<std::string> folders;
    if (rel_top == "bench") {
      folders.push_back(rel_top);
    } else {
      for (const auto& entry : fs::directory_iterator(top))
        if (entry.is_directory()) folders.push_back(fs::relative(entry.path(), root).generic_string());
    }
    for (const auto& f : folders)
      if (!layers.may_use.contains(f)) problems.push_back(fmt::format("{}: has no line in layers", f));
  }
  for (const auto& f : layers.folders)
    if (!fs::is_directory(root / f)) problems.push_back(fmt::format("layers names {}, which isn't there", f));
  std::sort(problems.begin(), problems.end());
  return problems;
}

// Every link of the build's list ("<folder> <target> <linked folder> <linked target>" a line)
// that the table doesn't allow. Targets of the top folder itself (this test) stand outside the
// table.
Problems link_problems(const Layers& layers, const std::string& links) {
  Problems problems;
  std::istringstream in(links);
  std::string from_dir, target, to_dir, linked;
  while (in >> from_dir >> target >> to_dir >> linked) {
    if (from_dir == ".") continue;
    const std::string from = layer_of(layers, from_dir);
    const std::string to = layer_of(layers, to_dir);
    if (from.empty()) {
      problems.push_back(fmt::format("{} ({}): is in no folder of layers", target, from_dir));
    } else if (to.empty()) {
      problems.push_back(fmt::format("{} ({}) links {} ({}), which is in no folder of layers", target, from_dir, linked, to_dir));
    } else if (!layers.may_use.at(from).contains(to)) {
      problems.push_back(
          fmt::format("{} ({}) links {} ({}): {} -> {} is not allowed by layers", target, from_dir, linked, to_dir, from, to));
    }
  }
  return problems;
}

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string lines(const Problems& problems) {
  std::string out;
  for (const auto& p : problems) out += p + "\n";
  return out;
}

TEST(Layers, TheTreeKeepsItsTable) {
  const fs::path root = QUENWICK_SOURCE_DIR;
  auto layers = read_layers(text_of(root / "layers"));
  ASSERT_TRUE(layers) << layers.error();
  EXPECT_EQ(lines(placement_problems(*layers, root)), "");
  EXPECT_EQ(lines(include_problems(*layers, root)), "");
  const std::string links = text_of(QUENWICK_LAYERS_LINKS);
  ASSERT_NE(links.find("quenwick_lib"), std::string::npos) << "the build wrote no links to " << QUENWICK_LAYERS_LINKS;
  EXPECT_EQ(lines(link_problems(*layers, links)), "");
}

TEST(Layers, ATableOnlyLooksDown) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"libs/base\nsrc/lib libs/base src/shell\nsrc/shell src/lib\n", "layers:2: src/lib uses src/shell, which has no line above it"},
      {"libs/base\nsrc/lib src/lib\n", "layers:2: src/lib uses src/lib, which has no line above it"},
      {"# the order\nlibs/base\n\nlibs/base  # again\n", "layers:4: libs/base has a line already"},
  };
  for (const auto& c : cases) {
    auto layers = read_layers(c.text);
    ASSERT_FALSE(layers) << c.text;
    EXPECT_EQ(layers.error(), c.error);
  }
}

TEST(Layers, EveryArrowTheTableDoesntAllowIsNamed) {
  quenwick_base::testing::TempDir tree("layers");
  auto layers = read_layers(
      "libs/base\n"
      "libs/offload  libs/base\n"
      "src/platform  libs/base\n"
      "src/lib       src/platform\n"
      "src/shell     src/lib\n"
      "src/gone      src/lib\n");
  ASSERT_TRUE(layers) << layers.error();
  quenwick_base::testing::write_file(tree / "src/lib/app.cpp",
                                     "#include \"lib/app.hpp\"\n"
                                     "#include <gtest/gtest.h>\n"
                                     "#include \"platform/folders.hpp\"\n"
                                     "#include \"quenwick_base/files.hpp\"  // through src/platform\n"
                                     "#include \"batch.hpp\"\n"
                                     "  #  include \"shell/registry.hpp\"\n"
                                     "#include \"nowhere/thing.hpp\"\n"
                                     "// #include \"shell/run.hpp\" is only a comment\n");
  quenwick_base::testing::write_file(tree / "src/platform/desktop.hpp", "#include \"lib/app.hpp\"\n");
  quenwick_base::testing::write_file(tree / "src/lib/photo/scan.cpp",
                                     "#include \"../app.hpp\"\n#include \"../../shell/run.hpp\"\n#include \"photo/scan.hpp\"\n");
  quenwick_base::testing::write_file(tree / "src/lib/photo/scan.hpp", "");
  quenwick_base::testing::write_file(tree / "src/lib/testdata/fixture.cpp", "#include \"shell/run.hpp\"\n");
  quenwick_base::testing::write_file(tree / "src/stray/stray.cpp", "#include \"shell/run.hpp\"\n");
  quenwick_base::testing::write_file(tree / "libs/base/include/quenwick_base/files.hpp", "#include \"quenwick_offload/io.hpp\"\n");
  quenwick_base::testing::write_file(tree / "libs/offload/src/io.cpp", "#include \"quenwick_offload/io.hpp\"\n");
  quenwick_base::testing::write_file(tree / "src/shell/run.cpp", "#include \"lib/app.hpp\"\n#include \"quenwick_base/fd.hpp\"\n");

  EXPECT_EQ(lines(include_problems(*layers, tree.path())),
            "libs/base/include/quenwick_base/files.hpp:1: #include \"quenwick_offload/io.hpp\": libs/base -> libs/offload is not allowed by layers\n"
            "src/lib/app.cpp:6: #include \"shell/registry.hpp\": src/lib -> src/shell is not allowed by layers\n"
            "src/lib/app.cpp:7: #include \"nowhere/thing.hpp\": names no folder of layers\n"
            "src/lib/photo/scan.cpp:2: #include \"../../shell/run.hpp\": src/lib -> src/shell is not allowed by layers\n"
            "src/platform/desktop.hpp:1: #include \"lib/app.hpp\": src/platform -> src/lib is not allowed by layers\n");
  EXPECT_EQ(lines(placement_problems(*layers, tree.path())),
            "layers names src/gone, which isn't there\n"
            "src/stray: has no line in layers\n");
  EXPECT_EQ(lines(link_problems(*layers,
                                "src/lib quenwick_lib src/platform quenwick_platform\n"
                                "src/platform quenwick_platform_test libs/offload quenwick_offload_testing\n"
                                "src/lib quenwick_lib tools quenwick_tool\n"
                                ". quenwick_layers_test libs/base quenwick_base_testing\n")),
            "quenwick_platform_test (src/platform) links quenwick_offload_testing (libs/offload): src/platform -> libs/offload "
            "is not allowed by layers\n"
            "quenwick_lib (src/lib) links quenwick_tool (tools), which is in no folder of layers\n");
}

}  // namespace
