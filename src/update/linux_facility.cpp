/*
 * Turns a release manifest into an Answer, fetches the package it names and hands a verified
 * package to install_into. The Answer carries the address, signature and version from check to
 * download and install, which take it as an argument rather than from the object. Both later steps
 * verify the signature against the configured public key. Manifest fields are validated in a fixed
 * order, and that order decides which Failure a faulty manifest reports.
 */
#include "update/linux_facility.hpp"

#include <sys/utsname.h>

#include <charconv>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"

namespace vorn::update {
namespace {

// A failed uname gives an empty name, for which platform_key has no key.
std::string this_machine() {
  utsname u{};
  return ::uname(&u) == 0 ? std::string(u.machine) : std::string();
}

// Reads exactly `n` decimal digits from `at`. On failure `out` may hold a partial number, so
// callers must give up on false.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table; parse_published tests the month first and
// relies on short-circuit evaluation.
int days_in(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// An absolute https address (loopback http under test addresses).
std::optional<Failure> address_fault(const std::string& url) {
  // Parsing is tested first so that a malformed address reports urlParse, and a well-formed but
  // disallowed one reports other.
  if (!http::url_parses(url)) return Failure::urlParse;
  if (!http::url_allowed(url)) return Failure::other;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> platform_key(std::string_view machine) {
  if (machine == "x86_64" || machine == "aarch64") return "linux-" + std::string(machine);
  return std::nullopt;
}

std::optional<PublishedAt> parse_published(std::string_view s) {
  PublishedAt at;
  // Nineteen characters of date and time plus at least one for the zone make 20; the size test
  // also guards the fixed indexes after it.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  if (!digits(s, 0, 4, at.year) || !digits(s, 5, 2, at.month) || !digits(s, 8, 2, at.day) ||
      !digits(s, 11, 2, at.hour) || !digits(s, 14, 2, at.minute) || !digits(s, 17, 2, at.second))
    return std::nullopt;
  // Second 60 is accepted for leap seconds.
  if (at.month < 1 || at.month > 12 || at.day < 1 || at.day > days_in(at.year, at.month) || at.hour > 23 ||
      at.minute > 59 || at.second > 60)
    return std::nullopt;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    std::uint64_t frac = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are read but dropped, so the fraction is cut, not rounded. A shorter
      // one is padded: ".25" gives 25, then seven multiplications by ten make 250000000
      // nanoseconds.
      if (i - start < 9) frac = frac * 10 + std::uint64_t(s[i] - '0');
      ++i;
    }
    if (i == start) return std::nullopt;
    for (std::size_t k = i - start; k < 9; ++k) frac *= 10;
    at.nanos = std::uint32_t(frac);
  }
  // The fraction may have run to the end of the text, leaving no zone to read.
  if (i >= s.size()) return std::nullopt;
  if ((s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) return at;
  int h = 0, m = 0;
  if ((s[i] != '+' && s[i] != '-') || i + 6 != s.size() || s[i + 3] != ':' || !digits(s, i + 1, 2, h) ||
      !digits(s, i + 4, 2, m) || h > 23 || m > 59)
    return std::nullopt;
  // "+05:30" gives 19800 and "-08:00" gives -28800. The other fields keep their local values and
  // are not shifted to UTC.
  at.offset_seconds = (s[i] == '-' ? -1 : 1) * (h * 3600 + m * 60);
  return at;
}

LinuxFacility::LinuxFacility(FacilityConfig config) : config_(std::move(config)) {
  if (config_.machine.empty()) config_.machine = this_machine();
}

std::expected<std::optional<Answer>, Failure> LinuxFacility::check(const std::atomic<bool>& stop) {
  if (config_.endpoint.empty()) return std::unexpected(Failure::emptyEndpoints);
  if (!http::url_allowed(config_.endpoint)) return std::unexpected(Failure::other);
  std::string body;
  bool too_long = false;
  auto got = http::agent().with_time_limit(config_.time_limit).stream(
      config_.endpoint,
      [&](std::string_view chunk, std::optional<std::uint64_t>) {
        // Tested before the append, so `body` never grows past the limit.
        if (body.size() + chunk.size() > http::json_body_limit) {
          too_long = true;
          return false;
        }
        body.append(chunk);
        return true;
      },
      stop);
  if (!got) return std::unexpected(Failure::network);
  if (*got < 200 || *got > 299) return std::unexpected(Failure::releaseNotFound);

  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(Failure::serialization);
  // Separates three cases: a missing or null key gives an empty optional, a value of another type
  // is an error, and a string is returned. Callers therefore unwrap twice.
  auto text = [&](const nlohmann::json& obj, const char* key) -> std::expected<std::optional<std::string>, Failure> {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(Failure::serialization);
    return it->get<std::string>();
  };
  auto version = text(doc, "version");
  if (!version) return std::unexpected(version.error());
  if (!*version) return std::unexpected(Failure::serialization);
  auto release = parse_semver(**version);
  auto running = parse_semver(config_.running_version);
  if (!release || !running) return std::unexpected(Failure::semver);
  auto notes = text(doc, "notes");
  auto date = text(doc, "pub_date");
  // Notes and date are checked before the versions are compared, so a malformed date fails the
  // check even when the release is not newer.
  if (!notes || !date) return std::unexpected(Failure::serialization);
  Answer answer{**version, *notes, std::nullopt, {}, {}};
  if (*date) {
    answer.date = parse_published(**date);
    if (!answer.date) return std::unexpected(Failure::serialization);
  }
  // An equal or older release ends here with no answer, so an unsupported machine is reported only
  // when there is something newer to install.
  if (compare_precedence(*release, *running) <= 0) return std::optional<Answer>();

  auto key = platform_key(config_.machine);
  if (!key) return std::unexpected(Failure::unsupportedArch);
  const nlohmann::json* target = nullptr;
  if (auto platforms = doc.find("platforms"); platforms != doc.end() && platforms->is_object()) {
    if (auto entry = platforms->find(*key); entry != platforms->end()) {
      if (!entry->is_object()) return std::unexpected(Failure::serialization);
      target = &*entry;
    }
  }
  // A manifest without an entry for this platform may carry the address and signature at its top
  // level.
  if (!target && (doc.contains("url") || doc.contains("signature"))) target = &doc;
  if (!target) return std::unexpected(Failure::targetNotFound);
  auto url = text(*target, "url");
  auto signature = text(*target, "signature");
  if (!url || !signature) return std::unexpected(Failure::serialization);
  if (!*url || !*signature) return std::unexpected(Failure::targetNotFound);
  if (auto fault = address_fault(**url)) return std::unexpected(*fault);
  answer.url = std::move(**url);
  answer.signature = std::move(**signature);
  return std::optional<Answer>(std::move(answer));
}

std::expected<std::string, Failure> LinuxFacility::download(const Answer& answer, const ChunkFn& chunk,
                                                            const std::atomic<bool>& cancel) {
  if (auto fault = address_fault(answer.url)) return std::unexpected(*fault);
  std::string package;
  auto got = http::agent().with_time_limit(config_.time_limit).stream(
      answer.url,
      [&](std::string_view data, std::optional<std::uint64_t> total) {
        // The announced size allows an early refusal; the running sum still holds the limit when
        // no size was given or more data arrives than announced.
        if ((total && *total > config_.package_limit) || package.size() + data.size() > config_.package_limit)
          return false;
        // Reserved after the limit test, so an announced size cannot ask for more memory than the
        // package limit.
        if (package.empty() && total) package.reserve(std::size_t(*total));
        package.append(data);
        chunk(data.size(), total);
        return true;
      },
      cancel);
  if (!got) return std::unexpected(got.error() == http::Agent::StreamFailure::stopped ? Failure::stopped : Failure::network);
  // The status is tested before the signature, so an error page is reported as a network failure
  // and not as a bad signature.
  if (*got < 200 || *got > 299) return std::unexpected(Failure::network);
  if (!minisign_verify(config_.public_key, answer.signature, package)) return std::unexpected(Failure::signature);
  return package;
}

std::expected<void, Failure> LinuxFacility::install(const Answer& answer, const std::string& package) {
  // The package has been in the caller's hands since download, so its bytes are verified again
  // before read_package parses them.
  if (!minisign_verify(config_.public_key, answer.signature, package)) return std::unexpected(Failure::signature);
  auto checked = read_package(package, answer.version);
  if (!checked) return std::unexpected(checked.error());
  // Calling an empty std::function would throw; an unset `layout` is treated like a program
  // outside a release layout, and nothing is installed.
  auto layout = config_.layout ? config_.layout() : std::nullopt;
  if (!layout) return std::unexpected(Failure::other);
  return install_into(*layout, *checked, answer.version);
}

}  // namespace vorn::update
