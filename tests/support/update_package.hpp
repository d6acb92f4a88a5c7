#pragma once
// Update packages for the updater's tests: gzip'd ustar archives built in memory from
// a list of entries, including the ones the updater must refuse (links, names that
// climb out, absolute names).

#include <string>
#include <vector>

namespace vorn::test {

struct TarEntry {
  std::string name;  // as stored, e.g. "2.0.0/vorn"
  std::string data;
  unsigned mode = 0644;
  char type = '0';  // '0' file, '5' folder, '2' symbolic link
  std::string link;
};

std::string ustar(const std::vector<TarEntry>& entries);
std::string gzip(const std::string& data);
// A package for `version`: its folder, a `vorn` script that records its process id and
// arguments in `record` ($1 of the script's environment VORN_TEST_RECORD), and extra files.
std::string release_package(const std::string& version, const std::vector<TarEntry>& extra = {});

}  // namespace vorn::test
