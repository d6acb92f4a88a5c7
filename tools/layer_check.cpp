// The layers' dependency check: reads every #include "..." under src/ and fails on
// one that runs from a module to a module of a higher layer, or to another module
// of the same layer that its line in cmake/layers.txt does not name after "uses".
// Every pattern is a folder ("src/git/"), so a path tells its module; a line that
// names anything else is refused. The executables' entries, the files named after
// "entries", belong to their line's module as they are.
// The allowed exceptions stand in cmake/layer-exceptions.txt, one per line:
//
//   src/including/file.cpp src/included/file.hpp: the reason, on the same line
//
// Usage: vorn_layer_check <source root>. Exit 0 when every include is allowed, 1 when
// one is not (each printed), 2 when the layer files cannot be read.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Module {
  std::string name;
  int layer = 0;
  std::string layer_name;
  std::vector<std::string> patterns;  // folders, each ending in '/'
  std::vector<std::string> entries;   // single files
  std::set<std::string> uses;
};

struct Layers {
  std::vector<Module> modules;
  std::vector<std::string> layer_names;
};

std::string strip(std::string s) {
  if (auto hash = s.find('#'); hash != std::string::npos) s.erase(hash);
  auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::optional<Layers> read_layers(const fs::path& file, std::ostream& err) {
  std::ifstream in(file);
  if (!in) {
    err << file.string() << ": cannot be read\n";
    return std::nullopt;
  }
  Layers layers;
  int number = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    std::string line = strip(raw);
    if (line.empty()) continue;
    std::vector<std::string> w = words(line);
    if (w.size() == 2 && w[0] == "layer") {
      layers.layer_names.push_back(w[1]);
      continue;
    }
    if (w.size() >= 2 && w[0].size() > 1 && w[0].back() == ':' && !layers.layer_names.empty()) {
      Module m;
      m.name = w[0].substr(0, w[0].size() - 1);
      m.layer = int(layers.layer_names.size()) - 1;
      m.layer_name = layers.layer_names.back();
      enum { patterns, entries, uses } part = patterns;
      for (std::size_t i = 1; i < w.size(); ++i) {
        if (w[i] == "uses") {
          part = uses;
        } else if (w[i] == "entries") {
          part = entries;
        } else if (part == uses) {
          m.uses.insert(w[i]);
        } else if (part == entries) {
          m.entries.push_back(w[i]);
        } else if (w[i].starts_with("src/") && w[i].size() > 5 && w[i].ends_with('/')) {
          m.patterns.push_back(w[i]);
        } else {
          err << file.string() << ":" << number << ": " << m.name << "'s pattern \"" << w[i]
              << "\" is not a folder under src/\n";
          return std::nullopt;
        }
      }
      layers.modules.push_back(std::move(m));
      continue;
    }
    err << file.string() << ":" << number << ": cannot read \"" << line << "\"\n";
    return std::nullopt;
  }
  return layers;
}

// The module of a path relative to the root ("src/git/cli.hpp"): the one naming it as
// an entry, else the longest folder that holds it.
const Module* module_of(const Layers& layers, const std::string& path) {
  const Module* best = nullptr;
  std::size_t best_length = 0;
  for (const Module& m : layers.modules) {
    if (std::find(m.entries.begin(), m.entries.end(), path) != m.entries.end()) return &m;
    for (const std::string& pattern : m.patterns) {
      if (path.starts_with(pattern) && pattern.size() > best_length) {
        best = &m;
        best_length = pattern.size();
      }
    }
  }
  return best;
}

struct Exception {
  std::string from, to;
  bool used = false;
};

std::optional<std::vector<Exception>> read_exceptions(const fs::path& file, std::ostream& err) {
  std::vector<Exception> out;
  std::ifstream in(file);
  if (!in) return out;  // no exceptions at all
  int number = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    std::string line = strip(raw);
    if (line.empty()) continue;
    auto colon = line.find(':');
    std::vector<std::string> w = words(line.substr(0, colon));
    std::string reason = colon == std::string::npos ? std::string() : strip(line.substr(colon + 1));
    if (w.size() != 2 || reason.empty()) {
      err << file.string() << ":" << number << ": an exception is \"<from> <to>: <reason>\"\n";
      return std::nullopt;
    }
    out.push_back({w[0], w[1]});
  }
  return out;
}

// The file name of an #include "..." line; nothing for any other line.
std::optional<std::string> quoted_include(std::string_view line) {
  auto skip = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip();
  if (!line.starts_with('#')) return std::nullopt;
  line.remove_prefix(1);
  skip();
  if (!line.starts_with("include")) return std::nullopt;
  line.remove_prefix(7);
  skip();
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  auto end = line.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(0, end));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vorn_layer_check <source root>\n";
    return 2;
  }
  const fs::path root = argv[1];
  auto layers = read_layers(root / "cmake/layers.txt", std::cerr);
  if (!layers) return 2;
  for (const Module& m : layers->modules) {
    for (const std::string& used : m.uses) {
      auto it = std::find_if(layers->modules.begin(), layers->modules.end(),
                             [&](const Module& other) { return other.name == used; });
      if (it == layers->modules.end() || it->layer != m.layer) {
        std::cerr << "cmake/layers.txt: " << m.name << " uses " << used << ", which is not a module of its layer\n";
        return 2;
      }
    }
  }
  auto exceptions = read_exceptions(root / "cmake/layer-exceptions.txt", std::cerr);
  if (!exceptions) return 2;

  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
    if (!entry.is_regular_file()) continue;
    auto ext = entry.path().extension();
    if (ext == ".cpp" || ext == ".hpp") files.push_back(fs::relative(entry.path(), root).generic_string());
  }
  std::sort(files.begin(), files.end());

  int problems = 0;
  std::size_t edges = 0;
  for (const std::string& file : files) {
    const Module* from = module_of(*layers, file);
    if (!from) {
      std::cout << file << ": belongs to no module of cmake/layers.txt\n";
      ++problems;
      continue;
    }
    std::ifstream in(root / file);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      auto included = quoted_include(line);
      if (!included) continue;
      std::string target = "src/" + *included;
      if (!fs::exists(root / target)) {
        // Relative to the including file, as the preprocessor tries first.
        target = (fs::path(file).parent_path() / *included).lexically_normal().generic_string();
        if (!fs::exists(root / target)) continue;  // generated or outside src/
      }
      const Module* to = module_of(*layers, target);
      if (!to || to == from) continue;
      ++edges;
      bool allowed = to->layer < from->layer || (to->layer == from->layer && from->uses.contains(to->name));
      if (allowed) continue;
      auto exception = std::find_if(exceptions->begin(), exceptions->end(),
                                    [&](const Exception& e) { return e.from == file && e.to == target; });
      if (exception != exceptions->end()) {
        exception->used = true;
        continue;
      }
      std::cout << file << ":" << number << ": includes " << target << " of " << to->name << " (layer "
                << to->layer_name << ") from " << from->name << " (layer " << from->layer_name << ")"
                << (to->layer > from->layer ? ", a higher layer" : ", which it does not declare it uses") << "\n";
      ++problems;
    }
  }
  for (const Exception& e : *exceptions) {
    if (e.used) continue;
    std::cout << "cmake/layer-exceptions.txt: " << e.from << " " << e.to << " is allowed already or gone\n";
    ++problems;
  }
  if (problems) {
    std::cout << problems << " include(s) against the layers of cmake/layers.txt\n";
    return 1;
  }
  std::cout << files.size() << " files, " << edges << " includes between modules, all along the layers\n";
  return 0;
}
