#pragma once
// An update package: a gzip'd POSIX ustar archive whose entries all lie under one top
// folder named exactly the release's version, holding only folders and regular files,
// with a regular file "vorn" at the top. It is read whole and checked before anything
// is written.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "update/facility.hpp"

namespace vorn::update {

inline constexpr std::uint64_t unpacked_limit = std::uint64_t(1) << 30;

struct PackageEntry {
  std::string path;  // below the top folder, '/'-separated; never empty
  bool folder = false;
  bool executable = false;  // the archive gives the owner the execute bit
  std::size_t offset = 0;   // of the data in the unpacked archive
  std::size_t size = 0;
};

struct Package {
  std::string tar;  // the unpacked archive
  std::vector<PackageEntry> entries;
  std::string_view data(const PackageEntry& e) const { return std::string_view(tar).substr(e.offset, e.size); }
};

// Failure::signature when the top folder names another version; Failure::other for
// anything else the rules refuse.
std::expected<Package, Failure> read_package(std::string_view gzipped, std::string_view version,
                                             std::uint64_t limit = unpacked_limit);

}  // namespace vorn::update
