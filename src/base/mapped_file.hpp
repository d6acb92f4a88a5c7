#pragma once
// A whole regular file for reading, mapped read-only so that only the pages a reader
// touches are ever loaded.
//
// A mapped file that someone cuts short on disk (a copy written over it in place)
// would end the process at the next touch of a page past its new end. The pages of a
// guarded mapping are caught instead: such a page reads as zeros from then on, so a
// reader that checks every value it takes from the bytes goes on safely, with wrong
// answers at worst until it opens the file again. Where the system will not map the
// file, or too many guarded mappings are open at once, its bytes are read into memory
// as they are at opening.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

namespace vorn::io {

class MappedFile {
 public:
  enum class Mode {
    map,   // mapped and guarded, read into memory when it cannot be
    read,  // always read into memory
  };

  // The file at the path; none when it cannot be opened, is not a regular file, or
  // cannot be read whole.
  static std::shared_ptr<const MappedFile> open(const std::filesystem::path& path, Mode mode = Mode::map);

  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // What tells a file apart from another, or from itself after a change in place:
  // its device and inode, its size and its times of change as they were at opening.
  struct Identity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;
    bool operator==(const Identity&) const = default;
  };
  const Identity& identity() const { return identity_; }

  std::size_t size() const { return size_; }
  bool mapped() const { return mapped_; }
  std::span<const unsigned char> bytes() const { return {data_, size_}; }
  // Exactly `count` bytes at `offset`; none when they do not lie inside the file.
  std::optional<std::span<const unsigned char>> range(std::uint64_t offset, std::uint64_t count) const;

 private:
  MappedFile() = default;
  Identity identity_;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  int guard_ = -1;  // the guard's slot of a mapping
  std::unique_ptr<unsigned char[]> copy_;
};

}  // namespace vorn::io
