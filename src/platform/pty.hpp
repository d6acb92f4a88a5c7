#pragma once
// Pseudo terminals, in place of a pseudo console: a child program runs on the slave
// side as the leader of a new session whose controlling terminal is the slave; we
// keep the master, and read and write through duplicates of it.
//
// Dropping the master ends its readers: the master signals a hang-up event that each
// reader polls beside its duplicate, so a reader ends once nothing more is readable,
// even while a program left running in the background still holds the slave open
// (without the event, such a program would keep the reader waiting forever).
//
// Linux differs from a pseudo console once more: when the session leader exits, the
// terminal is hung up and its foreground process group gets SIGHUP. A program started
// in the background survives the leader's normal exit only when it ignores SIGHUP or
// runs as a job of its own (nohup, a shell's job control).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/io.hpp"

namespace vorn::platform::pty {

struct Size {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

// Reads the program's output through a duplicate of the master.
class Reader {
 public:
  Reader(io::UniqueFd fd, std::shared_ptr<const io::UniqueFd> hang_up) : fd_(std::move(fd)), hang_up_(std::move(hang_up)) {}
  // Blocks until output is there. Answers the byte count (at most the buffer's
  // size); 0 at the end of output: no slave left open, or the master was dropped and
  // nothing more is readable. An interrupted wait answers std::errc::interrupted,
  // which the caller retries.
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer);

 private:
  io::UniqueFd fd_;
  std::shared_ptr<const io::UniqueFd> hang_up_;
  bool draining_ = false;
  std::size_t drained_ = 0;
};

// Writes the program's input through a duplicate of the master.
class Writer {
 public:
  explicit Writer(io::UniqueFd fd) : fd_(std::move(fd)) {}
  // Writes every byte, going on after interruptions.
  std::error_code write_all(std::span<const std::uint8_t> data);

 private:
  io::UniqueFd fd_;
};

class Master {
 public:
  Master(io::UniqueFd fd, io::UniqueFd hang_up);
  // Signals the hang-up to the readers, then closes the master.
  ~Master();
  Master(Master&&) noexcept = default;
  Master& operator=(Master&&) noexcept = default;
  Master(const Master&) = delete;
  Master& operator=(const Master&) = delete;

  // The new size; the program on the slave gets SIGWINCH. Pixels are 0.
  std::error_code resize(Size size);
  std::expected<Reader, std::error_code> reader() const;
  std::expected<Writer, std::error_code> writer() const;

 private:
  void hang_up() noexcept;
  io::UniqueFd fd_;
  std::shared_ptr<io::UniqueFd> hang_up_;
};

struct Console {
  Master master;
  // The child's side; close it once the child has started.
  io::UniqueFd slave;
};

// A new pseudo terminal of that size (pixels 0).
std::expected<Console, std::error_code> open(Size size);

struct Command {
  // An absolute path; not looked up anywhere.
  std::string program;
  std::vector<std::string> args;
  // The child's whole environment, "NAME=value" entries; its PATH is given without
  // empty and relative entries, as every child's is.
  std::vector<std::string> environment;
  std::filesystem::path working_folder;
};

// Starts the program on the slave: the child leads a new session with the slave as
// its controlling terminal and its standard streams, has no other descriptor open,
// default signal dispositions and an empty mask. A failure of the program's start
// (exec included) is the answer; the child is then gone.
std::expected<pid_t, std::error_code> spawn(const io::UniqueFd& slave, const Command& command);

// Waits for the child to end and answers its exit code (the exit status, or 128 plus
// the signal) without reaping it: its pid, which is also its session's id, stays
// reserved until platform::reap.
std::expected<int, std::error_code> wait_unreaped(pid_t pid);

}  // namespace vorn::platform::pty
