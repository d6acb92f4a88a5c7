// The back end's "one place" rules, read off the sources under src/: each rule names
// what only its home may write, and every other file that writes it is reported with
// its line. A file a rule allows elsewhere stands in the rule's list with its reason.
//
//   system-error texts  errno turned into an error code, or strerror, outside base/
//                       (io::last_error, CommandError::from_errno)
//   decoder texts       a request decoder's failure text outside base/fields
//   renames             a rename outside the replace-a-file helper and the named swaps
//   file streams        std::ifstream / std::ofstream outside base/io
//   module size         a module of git over 3,000 lines of source
//
// Usage: vorn_source_rules <source root>. Exit 0 when every rule holds, 1 when one
// does not (each finding printed), 2 when src/ cannot be read.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Allowed {
  const char* path;  // a file, or a folder ending in '/'
  const char* reason;
};

struct LineRule {
  const char* name;
  std::regex pattern;
  std::vector<Allowed> allowed;
  const char* remedy;
};

bool matches(const std::string& path, const Allowed& allowed) {
  const std::string place = allowed.path;
  return place.ends_with('/') ? path.starts_with(place) : path == place;
}

// The line without a comment that starts it or ends it ("//" outside a string).
std::string code_of(const std::string& line) {
  bool quoted = false;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] == '\\' && quoted) {
      ++i;
      continue;
    }
    if (line[i] == '"') quoted = !quoted;
    if (!quoted && line[i] == '/' && line[i + 1] == '/') return line.substr(0, i);
  }
  return line;
}

std::vector<LineRule> line_rules() {
  return {
      {"system-error texts",
       std::regex(R"(strerror\s*\(|errno\s*,\s*std::(generic|system)_category\s*\(\))"),
       {{"src/base/", "the error model and the file helpers are where the texts are made"}},
       "use io::last_error() or CommandError::from_errno"},
      {"decoder texts",
       std::regex(R"raw("[^"]*(unknown variant (of )?`|invalid type (for|in) `|missing field `|` must be |invalid length ))raw"),
       {{"src/base/fields.cpp", "the field reader writes the decoders' texts"},
        {"src/base/fields.hpp", "the field reader writes the decoders' texts"}},
       "take the text from base/fields"},
      {"renames",
       std::regex(R"((^|[^\w:])(::)?rename(at2?)?\s*\(|filesystem::rename\s*\(|fs::rename\s*\()"),
       {{"src/base/replace_file.cpp", "the replace-a-file helper"},
        {"src/update/layout.cpp", "the update swaps its versioned folders whole"},
        {"src/app/cli/launcher.cpp", "the command-line link is swapped whole"},
        {"src/base/logging.cpp", "the log rotates its full file aside under a dated name"}},
       "replace a file through io::replace_file or io::Replacement"},
      {"file streams",
       std::regex(R"(std::(i|o)?fstream\b)"),
       {{"src/base/io.cpp", "the file helpers"},
        {"src/shell/first_frame.cpp", "the first frame is a module of its own that links GTK alone"}},
       "read and write files through base/io"},
  };
}

// A module of git (src/git/<name>/) that grows past this is split by what its files hold.
constexpr std::size_t module_limit = 3000;

bool source_file(const fs::path& p) { return p.extension() == ".cpp" || p.extension() == ".hpp"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vorn_source_rules <source root>\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::error_code ec;
  if (!fs::is_directory(root / "src", ec)) {
    std::cerr << "vorn_source_rules: no folder " << (root / "src").string() << "\n";
    return 2;
  }
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root / "src", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() && source_file(it->path())) files.push_back(fs::relative(it->path(), root).string());
  std::sort(files.begin(), files.end());

  const std::vector<LineRule> rules = line_rules();
  std::vector<std::string> findings;
  std::map<std::string, std::size_t> module_lines;
  for (const std::string& path : files) {
    std::ifstream in(root / path);
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      const std::string code = code_of(line);
      for (const LineRule& rule : rules) {
        if (!std::regex_search(code, rule.pattern)) continue;
        if (std::any_of(rule.allowed.begin(), rule.allowed.end(), [&](const Allowed& a) { return matches(path, a); }))
          continue;
        findings.push_back(path + ":" + std::to_string(number) + ": " + rule.name + ": " + rule.remedy);
      }
    }
    if (path.starts_with("src/git/")) {
      const std::string module = path.substr(0, path.find('/', std::string("src/git/").size()) + 1);
      if (module.size() > std::string("src/git/").size()) module_lines[module] += number;
    }
  }
  for (const auto& [module, lines] : module_lines) {
    if (lines <= module_limit) continue;
    findings.push_back(module + ": module size: " + std::to_string(lines) + " lines, over " +
                       std::to_string(module_limit) + ": split it by what its files hold");
  }

  for (const std::string& finding : findings) std::cout << finding << "\n";
  if (!findings.empty()) return 1;
  std::cout << "every one-place rule holds in " << files.size() << " files\n";
  return 0;
}
