/*
 * Unpacks a gzip'd tar in memory and turns it into a list of entries, or refuses it whole. The
 * bytes are inflated under a size cap, then walked header by header in 512-byte blocks. Once the
 * walk has reached the end marker, the top folder's name, duplicate paths and the program's
 * presence are judged, so a caller gets a complete Package or a Failure. Entries keep offsets into
 * the unpacked archive instead of copies of their data.
 */
#include "update/package.hpp"

#include <zlib.h>

#include <set>

namespace vorn::update {
namespace {

std::expected<std::string, Failure> gunzip(std::string_view in, std::uint64_t limit) {
  z_stream z{};
  // Adding 16 makes zlib expect a gzip header and trailer; a bare zlib stream is refused.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(Failure::other);
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  int rc = Z_OK;
  char buffer[1 << 16];
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - z.avail_out);
    // Tested after each piece of at most 64 KiB, so the output passes the limit by no more than
    // one buffer. The code set here only has to differ from Z_STREAM_END.
    if (out.size() > limit) {
      rc = Z_MEM_ERROR;
      break;
    }
    // Room left in the buffer means zlib has nothing more to give without input. A full buffer may
    // hide pending output, so then the loop goes on.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // input ended early
  }
  // Bytes left over after the gzip trailer, a second gzip member included, also fail the package.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::unexpected(Failure::other);
  return out;
}

// Blanks and NULs before the first digit are skipped and the first one after a digit ends the
// number: "0000644" and a NUL give 420. A field without digits gives none.
std::optional<std::uint64_t> octal(std::string_view field) {
  std::uint64_t v = 0;
  bool any = false;
  for (char c : field) {
    if (c == '\0' || c == ' ') {
      if (any) break;
      continue;
    }
    if (c < '0' || c > '7') return std::nullopt;
    v = v * 8 + std::uint64_t(c - '0');
    any = true;
    // Checked after each digit, so v cannot overflow however long the field is.
    if (v > (std::uint64_t(1) << 40)) return std::nullopt;
  }
  return any ? std::optional(v) : std::nullopt;
}

std::string_view field(std::string_view block, std::size_t at, std::size_t length) {
  std::string_view f = block.substr(at, length);
  return f.substr(0, f.find('\0'));
}

bool checksum_ok(std::string_view block) {
  auto stored = octal(block.substr(148, 8));
  if (!stored) return false;
  std::uint64_t sum = 0;
  // The tar checksum is taken with its own eight bytes counted as blanks.
  for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
  return sum == *stored;
}

// The name's components; none when one is empty, "." or "..", or the name is absolute.
std::optional<std::vector<std::string>> components(std::string_view name, bool folder) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  // Just one slash is dropped: "1.2.0/" reads as one component, while "1.2.0//" leaves an empty
  // one and is refused.
  if (folder && name.ends_with('/')) name.remove_suffix(1);
  std::vector<std::string> out;
  for (;;) {
    auto at = name.find('/');
    std::string_view part = name.substr(0, at);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    out.emplace_back(part);
    if (at == std::string_view::npos) return out;
    name.remove_prefix(at + 1);
  }
}

}  // namespace

std::expected<Package, Failure> read_package(std::string_view gzipped, std::string_view version, std::uint64_t limit) {
  auto tar = gunzip(gzipped, limit);
  if (!tar) return std::unexpected(tar.error());
  Package package;
  package.tar = std::move(*tar);
  const std::string_view all = package.tar;

  struct Raw {
    std::vector<std::string> parts;
    PackageEntry entry;
  };
  std::vector<Raw> raws;
  std::size_t at = 0;
  bool ended = false;
  while (at + 512 <= all.size()) {
    std::string_view block = all.substr(at, 512);
    // An all-zero block ends the archive and nothing after it is read. Running out of data without
    // one leaves ended false, which is refused below.
    if (block.find_first_not_of('\0') == std::string_view::npos) {
      ended = true;
      break;
    }
    // The field is cut at its NUL, so the GNU variant, with a blank as sixth byte, does not match.
    if (field(block, 257, 6) != "ustar" || !checksum_ok(block)) return std::unexpected(Failure::other);
    const char type = block[156];
    const bool folder = type == '5';
    // '0' and NUL both mark a regular file. Links, devices and extended headers are refused here.
    if (!folder && type != '0' && type != '\0') return std::unexpected(Failure::other);
    auto size = octal(block.substr(124, 12));
    auto mode = octal(block.substr(100, 8));
    if (!size || !mode) return std::unexpected(Failure::other);
    // ustar splits a long name in two: the prefix field comes first and is joined with a slash.
    std::string name(field(block, 345, 155));
    if (!name.empty()) name += '/';
    name += field(block, 0, 100);
    auto parts = components(name, folder);
    if (!parts) return std::unexpected(Failure::other);
    const std::size_t data = at + 512;
    if (folder ? *size != 0 : data + *size > all.size()) return std::unexpected(Failure::other);
    Raw raw{std::move(*parts), {}};
    raw.entry.folder = folder;
    raw.entry.executable = (*mode & 0100) != 0;
    raw.entry.offset = data;
    raw.entry.size = std::size_t(*size);
    raws.push_back(std::move(raw));
    // Data is padded to whole blocks: 513 bytes take 1024, and 0 bytes take none.
    at = data + (std::size_t(*size) + 511) / 512 * 512;
  }
  if (!ended || raws.empty()) return std::unexpected(Failure::other);

  // A top folder other than the announced version reads as a package for another release.
  for (const auto& raw : raws)
    if (raw.parts.front() != version) return std::unexpected(Failure::signature);

  std::set<std::string> seen;
  bool has_program = false;
  for (auto& raw : raws) {
    std::string path;
    for (std::size_t i = 1; i < raw.parts.size(); ++i) path += (i > 1 ? "/" : "") + raw.parts[i];
    // Folders have lost their trailing slash by now, so a folder and a file of the same name
    // collide as well.
    if (!seen.insert(path).second) return std::unexpected(Failure::other);
    if (path.empty()) {
      if (!raw.entry.folder) return std::unexpected(Failure::other);
      continue;  // the top folder itself
    }
    // Only a file directly below the top folder counts; "bin/vorn" would not.
    if (path == "vorn" && !raw.entry.folder) has_program = true;
    raw.entry.path = std::move(path);
    package.entries.push_back(raw.entry);
  }
  if (!has_program) return std::unexpected(Failure::other);
  return package;
}

}  // namespace vorn::update
