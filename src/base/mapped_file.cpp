#include "base/mapped_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "base/io.hpp"

namespace vorn::io {

namespace {

// The guarded mappings, read by the fault handler without locks: a slot is claimed
// through `taken`, and its range is visible only while `begin` is not 0.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
};
constexpr int slot_count = 128;
Slot slots[slot_count];

struct sigaction previous_bus {};
std::once_flag handler_installed;
bool handler_ready = false;

// A fault inside a guarded mapping: the file was cut short under it. The page becomes
// a page of zeros and the reading instruction runs again. Anything else goes where it
// went before the guard.
void on_bus(int signal, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& slot : slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= slot.end.load(std::memory_order_acquire)) continue;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(at & ~(page - 1));
    const int saved = errno;
    const bool replaced =
        ::mmap(start, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
    errno = saved;
    if (replaced) return;
    break;
  }
  if (previous_bus.sa_flags & SA_SIGINFO) {
    previous_bus.sa_sigaction(signal, info, context);
  } else if (previous_bus.sa_handler != SIG_DFL && previous_bus.sa_handler != SIG_IGN) {
    previous_bus.sa_handler(signal);
  } else {
    // The fault repeats on return and ends the process as it would have unguarded.
    ::signal(SIGBUS, SIG_DFL);
  }
}

void install_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_bus;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  handler_ready = ::sigaction(SIGBUS, &action, &previous_bus) == 0;
}

int guard(const void* data, std::size_t size) {
  std::call_once(handler_installed, install_handler);
  if (!handler_ready) return -1;
  for (int i = 0; i < slot_count; ++i) {
    bool expected = false;
    if (!slots[i].taken.compare_exchange_strong(expected, true)) continue;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    slots[i].end.store(begin + size, std::memory_order_release);
    slots[i].begin.store(begin, std::memory_order_release);
    return i;
  }
  return -1;
}

void unguard(int i) {
  slots[i].begin.store(0, std::memory_order_release);
  slots[i].end.store(0, std::memory_order_release);
  slots[i].taken.store(false, std::memory_order_release);
}

}  // namespace

std::shared_ptr<const MappedFile> MappedFile::open(const std::filesystem::path& path, Mode mode) {
  // Without blocking: a FIFO put where a file belongs must not hold the reader for ever.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return nullptr;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return nullptr;
  std::shared_ptr<MappedFile> file(new MappedFile());
  file->size_ = static_cast<std::size_t>(info.st_size);
  file->identity_ = Identity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino),   std::uint64_t(info.st_size),
                             info.st_mtim.tv_sec,        info.st_mtim.tv_nsec,         info.st_ctim.tv_sec,
                             info.st_ctim.tv_nsec};
  if (file->size_ == 0) return file;
  if (mode == Mode::map) {
    void* data = ::mmap(nullptr, file->size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data != MAP_FAILED) {
      file->guard_ = guard(data, file->size_);
      if (file->guard_ >= 0) {
        file->data_ = static_cast<const unsigned char*>(data);
        file->mapped_ = true;
        return file;
      }
      ::munmap(data, file->size_);
    }
  }
  file->copy_ = std::make_unique_for_overwrite<unsigned char[]>(file->size_);
  for (std::size_t done = 0; done < file->size_;) {
    const ssize_t n = ::pread(fd.get(), file->copy_.get() + done, file->size_ - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;  // cut short while being read
    done += std::size_t(n);
  }
  file->data_ = file->copy_.get();
  return file;
}

MappedFile::~MappedFile() {
  if (!mapped_) return;
  unguard(guard_);
  ::munmap(const_cast<unsigned char*>(data_), size_);
}

std::optional<std::span<const unsigned char>> MappedFile::range(std::uint64_t offset, std::uint64_t count) const {
  if (offset > size_ || count > size_ - offset) return std::nullopt;
  return std::span<const unsigned char>(data_ + offset, std::size_t(count));
}

}  // namespace vorn::io
