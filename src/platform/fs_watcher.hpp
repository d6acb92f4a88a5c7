#pragma once
// A recursive file-system change watcher over inotify: one watch per folder of the
// trees it is given, watches added for folders that appear later (and reports for
// what they already hold) and dropped for folders that go. Reports reach the
// handler one by one on the watcher's own thread. A lost queue (the kernel's event
// buffer overflowed) is one report with the rescan flag, after the trees were walked
// again for folders made meanwhile.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/io.hpp"

namespace vorn::platform {

struct FsReport {
  enum class Kind : std::uint8_t { access, create, modify, remove, other, unspecified };
  enum class Item : std::uint8_t { unknown, file, folder };
  Kind kind = Kind::unspecified;
  Item item = Item::unknown;  // said only by create and remove
  std::vector<std::filesystem::path> paths;
  bool rescan = false;  // reports were lost; everything may have changed
};

// A report, or an error of the watcher (a folder that could not be watched).
using FsResult = std::expected<FsReport, std::error_code>;
using FsHandler = std::function<void(FsResult)>;

class FsWatcher {
 public:
  // The inotify instance and the reading thread; the handler is released when the
  // watcher is destroyed, after its thread ended. `watch_limit` lets a test meet the
  // system's limit of watches (ENOSPC) without lowering it for everyone.
  static std::expected<std::unique_ptr<FsWatcher>, std::error_code> create(
      FsHandler handler, std::size_t watch_limit = std::numeric_limits<std::size_t>::max());
  ~FsWatcher();
  FsWatcher(const FsWatcher&) = delete;
  FsWatcher& operator=(const FsWatcher&) = delete;

  // Watches the folder and every folder below it (links are not followed). Folders
  // that vanish during the walk are passed over; any other failure is the answer,
  // ENOSPC when the system's limit of watches is reached.
  // Folders whose reports were lost in an overflow are found again by walking the
  // trees once more.
  std::error_code watch_recursive(const std::filesystem::path& root);
  // How many folders are watched now.
  std::size_t watched() const;

  // Test seams. inject() hands raw inotify records to the reading thread, which
  // decodes them as if it had read them; sync() returns once every change made
  // before the call has been read and handed to the handler.
  void inject(std::string records);
  void sync();

 private:
  FsWatcher(io::UniqueFd inotify, io::UniqueFd wake, FsHandler handler, std::size_t watch_limit);
  struct Pending;
  void run();
  void drain();
  void decode(const char* data, std::size_t size);
  std::error_code add_tree(const std::string& root, std::vector<std::string>* found);
  void forget_tree(const std::string& folder);
  void forget(int wd);

  io::UniqueFd inotify_;
  io::UniqueFd wake_;
  FsHandler handler_;
  const std::size_t watch_limit_;
  mutable std::mutex mutex_;  // the two maps and the pending list
  std::unordered_map<int, std::string> folders_;
  std::map<std::string, int> by_path_;
  std::vector<std::string> roots_;
  std::vector<std::unique_ptr<Pending>> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vorn::platform
