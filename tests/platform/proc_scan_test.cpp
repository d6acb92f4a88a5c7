// The run's mark as the job's end reads it from a process's environment in /proc.

#include "platform/proc_scan.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/spawn.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace vorn::platform {
namespace {

// The mark read from a sleeping child started with exactly `environment`.
void read_mark_of_child(const std::vector<std::string>& environment, procfs::Mark* mark) {
  SpawnRequest req;
  req.program = "/bin/sleep";
  req.args = {"1000"};
  req.environment = environment;
  auto child = spawn(req);
  if (!child) {
    ADD_FAILURE() << child.error().error.message();
    return;
  }
  char text[16];
  procfs::pid_text(child->pid, text);
  // The start answers once the child has let go of this process's memory, a moment
  // before its new program's environment is in place: until then it reads as empty.
  const std::string environ_file = std::string("/proc/") + text + "/environ";
  const bool ready =
      test::eventually([&] { return !test::read_file(environ_file).empty(); }, std::chrono::seconds(30));
  if (ready) *mark = procfs::read_mark(text);
  kill_group(child->pid);
  [[maybe_unused]] auto reaped = reap(child->pid);
  EXPECT_TRUE(ready) << "the child's environment never appeared";
}

TEST(RunMark, IsReadFromTheEnvironmentWhereverItStands) {
  // Just short of the reader's 4096-byte pieces, so that the mark's entry is cut
  // apart by the end of the first piece.
  const std::string padding = "PAD=" + std::string(4080, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    long program;
    std::uint32_t run;
  };
  const Case cases[] = {
      {"alone", {"VORN_JOB_RUN=123.45"}, 123, 45},
      {"after others", {"A=1", "B=VORN_JOB_RUN=9.9", "VORN_JOB_RUN=77.8"}, 77, 8},
      {"across a piece's end", {padding, "VORN_JOB_RUN=4242.4242"}, 4242, 4242},
      {"none", {"A=1"}, 0, 0},
      {"a longer name", {"VORN_JOB_RUNS=1.2"}, 0, 0},
      {"a name that ends with it", {"XVORN_JOB_RUN=1.2"}, 0, 0},
      {"no run", {"VORN_JOB_RUN=12"}, 0, 0},
      {"no program", {"VORN_JOB_RUN=.12"}, 0, 0},
      {"not a number", {"VORN_JOB_RUN=12.x3"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    procfs::Mark mark;
    read_mark_of_child(c.environment, &mark);
    EXPECT_EQ(mark.program, c.program);
    EXPECT_EQ(mark.run, c.run);
  }
}

}  // namespace
}  // namespace vorn::platform
