// A stand-in for the AI command-line tools and the GitHub CLI, linked as "claude",
// "copilot" and "gh" into a folder that a test puts first on PATH. It never reaches
// the network. The folder named by VORN_FAKE_AI holds what it answers, per tool and
// per start ("<tool>.<n>.<what>" before "<tool>.<what>", n counting from 1):
//   out, err      bytes for standard output and standard error (err written first)
//   code          the exit code (0 when absent)
//   errticks      "<count> <ms>": that many lines on standard error, one every <ms>
//   outticks      "<count> <ms>": the same on standard output, before "out"
//   grandchild    present: a child in the same process group sleeps; its pid goes to
//                 "<tool>.<n>.grandchild"
//   hang          present: after answering it sleeps until it is killed
//   interactive   present: as a tool in a terminal, it records its start first and then
//                 appends its input to "<tool>.<n>.stdin" as each piece arrives, until
//                 the input ends
// Every start appends one JSON line (argv, cwd, the environment) to "<tool>.log" and
// writes its exact standard input to "<tool>.<n>.stdin", then makes
// "<tool>.<n>.started".

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

std::string folder;
std::string tool;
int start_number = 1;

std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_whole(const std::string& path, const std::string& bytes, bool append = false) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << bytes;
}

std::optional<std::string> scenario(const std::string& what) {
  if (auto own = read_whole(folder + "/" + tool + "." + std::to_string(start_number) + "." + what)) return own;
  return read_whole(folder + "/" + tool + "." + what);
}

void put(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += std::size_t(n);
  }
}

void ticks(const std::string& what, int fd) {
  auto spec = scenario(what);
  if (!spec) return;
  std::istringstream in(*spec);
  long count = 0, ms = 0;
  in >> count >> ms;
  for (long k = 0; k < count; ++k) {
    put(fd, "tick " + std::to_string(k) + "\n");
    ::usleep(useconds_t(ms * 1000));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* env_folder = std::getenv("VORN_FAKE_AI");
  if (!env_folder) return 99;
  folder = env_folder;
  tool = argv[0];
  if (auto slash = tool.rfind('/'); slash != std::string::npos) tool = tool.substr(slash + 1);

  // The start's number, from a counter file that only this tool's starts touch.
  const std::string counter = folder + "/" + tool + ".count";
  if (auto seen = read_whole(counter)) start_number = std::atoi(seen->c_str()) + 1;
  write_whole(counter, std::to_string(start_number));
  const std::string prefix = folder + "/" + tool + "." + std::to_string(start_number);

  const bool interactive = scenario("interactive").has_value();
  std::string input;
  char buffer[65536];
  auto read_input = [&] {
    for (;;) {
      ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      input.append(buffer, std::size_t(n));
      if (interactive) write_whole(prefix + ".stdin", std::string(buffer, std::size_t(n)), true);
    }
  };
  if (!interactive) {
    read_input();
    write_whole(prefix + ".stdin", input);
  }

  nlohmann::json record;
  record["argv"] = nlohmann::json::array();
  for (int k = 1; k < argc; ++k) record["argv"].push_back(argv[k]);
  char cwd[4096];
  record["cwd"] = ::getcwd(cwd, sizeof cwd) ? cwd : "";
  record["env"] = nlohmann::json::object();
  for (char** entry = environ; *entry; ++entry) {
    std::string line(*entry);
    auto eq = line.find('=');
    if (eq != std::string::npos) record["env"][line.substr(0, eq)] = line.substr(eq + 1);
  }
  write_whole(folder + "/" + tool + ".log",
              record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", true);

  if (scenario("grandchild")) {
    pid_t child = ::fork();
    if (child == 0) {
      for (;;) ::pause();
    }
    write_whole(prefix + ".grandchild", std::to_string(child));
  }
  write_whole(prefix + ".started", "");
  if (interactive) {
    write_whole(prefix + ".stdin", "");
    read_input();
  }

  ticks("errticks", 2);
  if (auto err = scenario("err")) put(2, *err);
  ticks("outticks", 1);
  if (auto out = scenario("out")) put(1, *out);
  if (scenario("hang")) {
    for (;;) ::pause();
  }
  auto code = scenario("code");
  return code ? std::atoi(code->c_str()) : 0;
}
