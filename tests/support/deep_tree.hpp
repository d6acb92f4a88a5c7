#pragma once
// A tree nested as deep as asked, written as one pack straight into a repository's
// object folder: a git run per level would take minutes for the depths that show a
// reader recursing once per level, and as many loose files would take a while too.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/sha1dc.hpp"
#include "support/fixtures.hpp"

namespace vorn::test {

// A pack of tree objects, written as git's format has it, and indexed by git.
class TreePack {
 public:
  // Adds a tree of that body; answers its id's 20 bytes.
  std::string add(const std::string& body) {
    const std::string whole = "tree " + std::to_string(body.size()) + std::string(1, '\0') + body;
    sha1dc::Hasher hasher;
    hasher.update(whole);
    const sha1dc::Digest digest = hasher.finish().digest;
    // The entry's header: its type (2, a tree) and its size, seven bits a byte after the first four.
    std::size_t size = body.size();
    unsigned char c = static_cast<unsigned char>((2 << 4) | (size & 15));
    size >>= 4;
    while (size) {
      entries_.push_back(char(c | 0x80));
      c = static_cast<unsigned char>(size & 0x7f);
      size >>= 7;
    }
    entries_.push_back(char(c));
    uLongf packed = compressBound(uLong(body.size()));
    std::string out(packed, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &packed, reinterpret_cast<const Bytef*>(body.data()),
                  uLong(body.size()), Z_BEST_SPEED) != Z_OK)
      throw std::runtime_error("compress");
    entries_.append(out.data(), packed);
    ++count_;
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
  }

  // Writes the pack into the repository's object folder and has git index it.
  void write(const GitRepo& repo) const {
    std::string pack = "PACK";
    for (std::uint32_t word : {std::uint32_t(2), count_})
      for (int shift = 24; shift >= 0; shift -= 8) pack.push_back(char((word >> shift) & 0xff));
    pack += entries_;
    sha1dc::Hasher hasher;
    hasher.update(pack);
    const sha1dc::Digest digest = hasher.finish().digest;
    pack.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    const fs::path file = repo.path() / ".git" / "objects" / "pack" / "pack-nested.pack";
    fs::create_directories(file.parent_path());
    write_file(file, pack);
    repo.git({"index-pack", file.string()});
  }

 private:
  std::string entries_;
  std::uint32_t count_ = 0;
};

inline std::string hex_of(const std::string& raw) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// A root tree holding `depth` folders, each named `name` and holding only the next,
// the innermost empty; beside the outermost folder the root holds `files` (name to
// blob id in hexadecimal, names sorting after `name`). Written into the repository as
// one pack; answers the root's id in hexadecimal.
inline std::string write_nested_trees(const GitRepo& repo, std::size_t depth, const std::string& name = "d",
                                      const std::map<std::string, std::string>& files = {}) {
  TreePack pack;
  std::string raw = pack.add("");
  for (std::size_t level = 1; level < depth; ++level) raw = pack.add("40000 " + name + std::string(1, '\0') + raw);
  std::string root = "40000 " + name + std::string(1, '\0') + raw;
  for (const auto& [file, id] : files) {
    std::string bytes;
    for (std::size_t i = 0; i < 40; i += 2) bytes.push_back(char(std::stoi(id.substr(i, 2), nullptr, 16)));
    root += "100644 " + file + std::string(1, '\0') + bytes;
  }
  const std::string id = hex_of(pack.add(root));
  pack.write(repo);
  return id;
}

// The repository's index written anew by git without a cache-tree, then given one whose
// folders nest `depth` deep, sealed with the checksum git would write.
inline void give_deep_cache_tree(const GitRepo& repo, std::size_t depth) {
  const std::string entries = repo.git({"ls-files", "-s"});
  const fs::path index = repo.path() / ".git" / "index";
  fs::remove(index);
  auto listed = run({"git", "update-index", "--index-info"}, repo.path(), {}, entries);
  if (listed.status != 0) throw std::runtime_error("update-index: " + listed.err);
  std::string bytes = read_file(index);
  bytes.resize(bytes.size() - 20);
  std::string tree = std::string("\0", 1) + "-1 1\n";
  for (std::size_t level = 1; level < depth; ++level) tree += std::string("d\0", 2) + "-1 1\n";
  tree += std::string("d\0", 2) + "-1 0\n";
  bytes += "TREE";
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char((tree.size() >> shift) & 0xff));
  bytes += tree;
  sha1dc::Hasher hasher;
  hasher.update(bytes);
  const sha1dc::Digest digest = hasher.finish().digest;
  bytes.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  write_file(index, bytes);
}

}  // namespace vorn::test
