/*
 * Inflates a loose object in two steps, first a small block that holds the header, then the rest
 * of the body into the caller's buffer, and returns its kind only when the hash agrees with the
 * id. The constructor sets up one zlib stream that read resets for each object, and the compressed
 * bytes and the hasher are members too, so a reader serves one call at a time. A failed check
 * gives none, and the buffer may by then hold partial bytes.
 */
#include "git/objects/loose_object.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>

#include "base/io.hpp"

namespace vorn::git::objects {

namespace {

// Larger objects are the library's: a damaged header must not make a huge allocation.
constexpr std::size_t largest_loose = std::size_t{1} << 30;
// A header ("commit 123\0") fits in far fewer bytes.
constexpr std::size_t loose_header_room = 32;

// Kind::other is left out of the list: its name is empty and would match a header that begins with
// a space.
std::optional<Kind> loose_kind(std::string_view name) {
  for (Kind kind : {Kind::commit, Kind::tree, Kind::blob, Kind::tag})
    if (kind_name(kind) == name) return kind;
  return std::nullopt;
}

}  // namespace

LooseReader::LooseReader(std::filesystem::path objects_folder)
    : folder_(std::move(objects_folder)), zip_(std::make_unique<z_stream_s>()) {
  zip_ready_ = inflateInit(zip_.get()) == Z_OK;
}

LooseReader::~LooseReader() {
  if (zip_ready_) inflateEnd(zip_.get());
}

std::optional<Kind> LooseReader::read(const ObjectId& id, std::string& buffer) {
  if (!zip_ready_ || folder_.empty()) return std::nullopt;
  const std::string hex = id.hex();
  const std::filesystem::path file = folder_ / hex.substr(0, 2) / hex.substr(2);
  // O_NONBLOCK keeps the open from waiting on a pipe found in the object's place; fstat then
  // refuses whatever is not a regular file.
  io::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || std::size_t(st.st_size) > largest_loose)
    return std::nullopt;
  auto bytes = io::read_up_to(fd.get(), std::size_t(st.st_size), std::size_t(st.st_size));
  if (!bytes || bytes->size() != std::size_t(st.st_size)) return std::nullopt;
  compressed_ = std::move(*bytes);

  z_stream& zip = *zip_;
  if (inflateReset(&zip) != Z_OK || compressed_.size() > UINT_MAX) return std::nullopt;
  zip.next_in = reinterpret_cast<Bytef*>(compressed_.data());
  zip.avail_in = static_cast<uInt>(compressed_.size());
  // The header first: "<kind> <size>\0", then exactly that many bytes.
  char header[loose_header_room];
  zip.next_out = reinterpret_cast<Bytef*>(header);
  zip.avail_out = sizeof header;
  // A small object can end within this first block, as "blob 5\0hello" does with 12 bytes; the
  // second inflate is then skipped.
  int code = ::inflate(&zip, Z_SYNC_FLUSH);
  if (code != Z_OK && code != Z_STREAM_END) return std::nullopt;
  const std::size_t got = sizeof header - zip.avail_out;
  const auto* nul = static_cast<const char*>(std::memchr(header, '\0', got));
  if (!nul) return std::nullopt;
  const std::size_t header_size = std::size_t(nul + 1 - header);
  const std::string_view head(header, header_size - 1);
  const std::size_t space = head.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto kind = loose_kind(head.substr(0, space));
  const std::string_view digits = head.substr(space + 1);
  std::size_t size = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (!kind || digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || size > largest_loose)
    return std::nullopt;
  // What came past the header, then the rest, with one spare byte that shows a stream
  // longer than its header says.
  const std::size_t past = got - header_size;
  // For "blob 100\0" the header takes 9 of the 32 bytes, so 23 body bytes are already here and 78
  // remain to offer, the spare one included.
  if (past > size) return std::nullopt;
  buffer.resize(size + 1);
  std::memcpy(buffer.data(), nul + 1, past);
  if (code != Z_STREAM_END) {
    zip.next_out = reinterpret_cast<Bytef*>(buffer.data() + past);
    zip.avail_out = static_cast<uInt>(size + 1 - past);
    code = ::inflate(&zip, Z_FINISH);
  }
  // total_out counts both inflate calls since the reset, hence the header in the sum.
  if (code != Z_STREAM_END || zip.total_out != header_size + size) return std::nullopt;
  buffer.resize(size);
  if (!hasher_.matches(id, *kind, buffer)) return std::nullopt;
  return kind;
}

}  // namespace vorn::git::objects
