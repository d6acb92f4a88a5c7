/*
 * Builds packages wholly in memory: entries become 512-byte tar blocks, and the finished archive
 * is compressed in one pass. Names, links and types are not vetted, so a test can describe entries
 * an unpacker must refuse. Owner and time are fixed, so equal entries give equal tar bytes.
 */
#include "support/update_package.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vorn::test {
namespace {

// The field's width less one in octal digits, then its NUL; a value that does not
// fit is the test's own fault.
void octal(char* field, std::size_t width, unsigned long long value) {
  // Digits are filled from the right: 0755 in a field of 8 becomes "0000755" and a NUL. Bits still
  // left in the value mean it did not fit.
  for (std::size_t i = width - 1; i-- > 0; value >>= 3) field[i] = char('0' + (value & 7));
  if (value != 0) throw std::invalid_argument("a value too large for its tar field");
  field[width - 1] = '\0';
}

}  // namespace

std::string ustar(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    char block[512] = {};
    std::string name = e.name, prefix;
    if (name.size() > 100) {
      // The search starts before the last character so that a folder's trailing slash is not taken
      // as the split. The slash at the cut is stored in neither field.
      auto cut = name.rfind('/', name.size() - 2);
      prefix = name.substr(0, cut);
      name = name.substr(cut + 1);
    }
    std::memcpy(block, name.data(), std::min<std::size_t>(name.size(), 100));
    octal(block + 100, 8, e.mode);
    octal(block + 108, 8, 0);
    octal(block + 116, 8, 0);
    octal(block + 124, 12, e.type == '0' ? e.data.size() : 0);
    octal(block + 136, 12, 1700000000);
    block[156] = e.type;
    std::memcpy(block + 157, e.link.data(), std::min<std::size_t>(e.link.size(), 100));
    std::memcpy(block + 257, "ustar", 6);
    std::memcpy(block + 263, "00", 2);
    std::memcpy(block + 345, prefix.data(), std::min<std::size_t>(prefix.size(), 155));
    // The checksum counts its own field as eight spaces, so this must follow every other header
    // write and precede the sum.
    std::memset(block + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : block) sum += c;
    std::snprintf(block + 148, 8, "%06o", sum);
    block[155] = ' ';
    out.append(block, 512);
    if (e.type == '0') {
      out += e.data;
      // Pads to a full block: 10 bytes get 502 more, while 0 or 512 get none thanks to the outer
      // modulo.
      out.append((512 - e.data.size() % 512) % 512, '\0');
    }
  }
  out.append(1024, '\0');
  return out;
}

std::string gzip(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("gzip");
  // Room for the worst case lets a single Z_FINISH call complete the stream.
  std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("gzip");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string release_package(const std::string& version, const std::vector<TarEntry>& extra) {
  std::vector<TarEntry> entries{
      {version + "/", "", 0755, '5', ""},
      {version + "/vorn",
       "#!/bin/sh\n# Records how it was started, for the test that restarted into it.\n"
       "printf '%s\\n' \"$$\" \"$@\" > \"$VORN_TEST_RECORD\"\n",
       0755, '0', ""},
      {version + "/README", "release " + version + "\n", 0644, '0', ""},
  };
  entries.insert(entries.end(), extra.begin(), extra.end());
  return gzip(ustar(entries));
}

}  // namespace vorn::test
