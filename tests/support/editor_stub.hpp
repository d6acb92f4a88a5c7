#pragma once
// A fake editor: an executable script that records each start (working folder,
// arguments, environment, process and session ids) as one block of its record file,
// written whole only at the end. With a gate it then waits until the test opens it.

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::test {

struct EditorStart {
  std::string cwd;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  pid_t pid = -1;
  pid_t sid = -1;
};

class EditorStub {
 public:
  // The script `name` in `folder` (made when missing).
  EditorStub(const fs::path& folder, const std::string& name, bool gated = false)
      : program_(folder / name), record_(folder / (name + ".starts")), gate_(folder / (name + ".gate")) {
    fs::create_directories(folder);
    std::string body =
        "t=\"" + record_.string() + ".$$\"\n"
        "{ echo \"cwd $(pwd -P)\"; for a; do printf 'arg %s\\n' \"$a\"; done\n"
        "  env | sed 's/^/env /'\n"
        "  echo \"pid $$\"; echo \"sid $(cut -d' ' -f6 /proc/$$/stat)\"; echo end; } > \"$t\"\n"
        "cat \"$t\" >> \"" + record_.string() + "\"; rm -f \"$t\"\n";
    if (gated) {
      ::mkfifo(gate_.c_str(), 0600);
      body += "read x < \"" + gate_.string() + "\"\n";
    }
    write_script(program_, body);
  }
  const fs::path& program() const { return program_; }
  // Lets a gated editor end.
  void open_gate() const { std::ofstream(gate_) << "go\n"; }

  // The recorded starts once there are `count` of them (or after ten seconds).
  std::vector<EditorStart> starts(std::size_t count = 1) const {
    std::vector<EditorStart> out;
    eventually([&] { return (out = read()).size() >= count; }, std::chrono::seconds(10));
    return out;
  }
  std::vector<EditorStart> read() const {
    std::vector<EditorStart> out;
    std::ifstream in(record_);
    EditorStart s;
    for (std::string line; std::getline(in, line);) {
      auto space = line.find(' ');
      std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
      if (key == "end") {
        out.push_back(std::move(s));
        s = {};
      } else if (key == "cwd") {
        s.cwd = value;
      } else if (key == "arg") {
        s.args.push_back(value);
      } else if (key == "env") {
        auto eq = value.find('=');
        if (eq != std::string::npos) s.env[value.substr(0, eq)] = value.substr(eq + 1);
      } else if (key == "pid") {
        s.pid = std::stoi(value);
      } else if (key == "sid") {
        s.sid = std::stoi(value);
      }
    }
    return out;
  }

 private:
  fs::path program_, record_, gate_;
};

}  // namespace vorn::test
