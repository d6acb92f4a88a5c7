/*
 * Sends GET, JSON POST and streaming requests through libcurl, which is opened on first use. An
 * Agent checks the URL, gives a fresh handle its options through common_options and blocks in
 * easy_perform, while callbacks collect the reply in a Transfer or hand chunks to a sink. The
 * callbacks also record why they stopped a transfer, since libcurl's result code alone does not
 * tell. Agents share a Pool of connections, DNS entries and TLS sessions. Plain http needs the
 * process-wide loopback switch, tested on the URL and again before each request is sent.
 */
#include "http/client.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/panic.hpp"
#include "base/text.hpp"

namespace vorn::http {
namespace {

// libcurl and what it links (TLS, Kerberos, LDAP, IDN, ...) are some two dozen
// libraries, most of the program's start-up linking: they load at the first use of
// the HTTP client, not at every start.
struct Curl {
  // decltype does not evaluate its operand, so these declarations use curl.h without making the
  // program link against libcurl.
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  // Variadic, so arguments are not converted to the type an option reads: a long option needs 1L,
  // not 1.
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url) url = nullptr;
};

const Curl& libcurl() {
  // A local static is initialised once even when threads race to the first call; the others wait
  // until the table is full.
  static const Curl loaded = [] {
    // RTLD_NOW resolves the library's functions here rather than in the middle of a transfer. The
    // handle is not closed, as the table points into the library.
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) panic::raise("the HTTP client could not start");
    Curl api;
    // The pointer type comes from the field and the address from the string. The compiler cannot
    // check that the two match, so each pair below must name the same function.
    const auto bind = [library]<class F>(F& slot, const char* name) {
      slot = reinterpret_cast<F>(::dlsym(library, name));
      if (!slot) panic::raise("the HTTP client could not start");
    };
    bind(api.global_init, "curl_global_init");
    bind(api.easy_init, "curl_easy_init");
    bind(api.easy_cleanup, "curl_easy_cleanup");
    bind(api.easy_setopt, "curl_easy_setopt");
    bind(api.easy_getinfo, "curl_easy_getinfo");
    bind(api.easy_perform, "curl_easy_perform");
    bind(api.free, "curl_free");
    bind(api.share_init, "curl_share_init");
    bind(api.share_setopt, "curl_share_setopt");
    bind(api.share_cleanup, "curl_share_cleanup");
    bind(api.slist_append, "curl_slist_append");
    bind(api.slist_free_all, "curl_slist_free_all");
    bind(api.url_cleanup, "curl_url_cleanup");
    bind(api.url_get, "curl_url_get");
    bind(api.url_set, "curl_url_set");
    bind(api.url, "curl_url");
    // Once, before any other call and before a second thread can use the library.
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) panic::raise("the HTTP client could not start");
    return api;
  }();
  return loaded;
}

// Atomic because transfers on other threads read it while it may be changed.
std::atomic<bool> loopback_http{false};


std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // libcurl hands over header lines with their line end, so CR and LF are trimmed here as well.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Only literal addresses count; a name such as localhost does not. The URL parser keeps the
// brackets around an IPv6 host, unlike the address seen in before_request.
bool loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "[::1]"; }

// Owns a parsed URL for one check. The handle may be null, which callers test before use, and the
// object must not be copied, since each copy would free the same handle.
struct CurlUrl {
  CURLU* handle = libcurl().url();
  ~CurlUrl() { libcurl().url_cleanup(handle); }
  std::optional<std::string> part(CURLUPart which) const {
    char* out = nullptr;
    if (libcurl().url_get(handle, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    // The text belongs to libcurl's allocator, so it is copied out and given back through
    // curl_free.
    std::string value(out);
    libcurl().free(out);
    return value;
  }
};

// What one transfer collects; the callbacks write here.
struct Transfer {
  RawResponse response;
  // Starts again at each status line, so the limit applies to each response of a redirect chain,
  // not to their sum.
  std::size_t header_bytes = 0;
  std::size_t body_limit = json_body_limit;
  bool image = false;
  bool image_full = false;  // the image read stopped on purpose
  bool over_limit = false;  // a header or JSON body limit was passed
};

// Called with one header line at a time. Returning fewer bytes than were given makes libcurl fail
// the transfer with a write error.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  // Every response of a redirect chain passes here: only the final one counts.
  if (line.starts_with("HTTP/")) {
    t.response.headers.clear();
    t.header_bytes = 0;
  }
  // The status line counts towards the limit too.
  t.header_bytes += n;
  if (t.header_bytes > header_limit) {
    t.over_limit = true;
    return 0;
  }
  // The blank line that ends the headers has no colon and is passed over; a status line is kept
  // out even if it has one.
  auto colon = line.find(':');
  if (colon != std::string_view::npos && !line.starts_with("HTTP/"))
    t.response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Cannot wrap, as the stored body never grows past the limit. With a limit of 100 and 90 bytes
  // stored, a chunk of 25 finds room for 10.
  const std::size_t room = t.body_limit - t.response.body.size();
  if (n <= room) {
    t.response.body.append(data, n);
    return n;
  }
  // An image keeps the part that fits and still counts as a success in send(). A cut JSON body
  // would be useless, so that request fails.
  if (t.image) {
    t.response.body.append(data, room);
    t.image_full = true;
  } else {
    t.over_limit = true;
  }
  return 0;  // stops the transfer
}

// Before each request of a redirect chain is sent: plain http only to this machine.
int before_request(void* user, char* primary_ip, char*, int, int) {
  // libcurl calls this once the connection is up, so the address is the one really in use,
  // whatever the host name resolved to.
  auto* curl = static_cast<CURL*>(user);
  char* scheme = nullptr;
  if (libcurl().easy_getinfo(curl, CURLINFO_SCHEME, &scheme) != CURLE_OK || !scheme) return CURL_PREREQFUNC_ABORT;
  if (text::ascii_iequal(scheme, "https")) return CURL_PREREQFUNC_OK;
  std::string_view ip(primary_ip ? primary_ip : "");
  if (loopback_http.load() && (ip == "127.0.0.1" || ip == "::1")) return CURL_PREREQFUNC_OK;
  return CURL_PREREQFUNC_ABORT;
}

// Each transfer's options that do not depend on what it reads.
void common_options(CURL* curl, const std::string& target, CURLSH* share, std::chrono::milliseconds limit) {
  // The same list goes to the first request and to redirects, so a redirect cannot switch to
  // another protocol.
  const char* protocols = loopback_http.load() ? "http,https" : "https";
  libcurl().easy_setopt(curl, CURLOPT_URL, target.c_str());
  libcurl().easy_setopt(curl, CURLOPT_SHARE, share);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  libcurl().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  libcurl().easy_setopt(curl, CURLOPT_USERAGENT, "Vorn");
  // Covers the whole transfer, redirects included. libcurl takes 0 as no limit at all.
  libcurl().easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(limit.count()));
  libcurl().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  libcurl().easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  libcurl().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  libcurl().easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // A redirect to another host never carries the Authorization header.
  libcurl().easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
  libcurl().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names the host being contacted.
  libcurl().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  libcurl().easy_setopt(curl, CURLOPT_PREREQFUNCTION, before_request);
  // The handle itself is the callback's data, because before_request asks it for the scheme.
  libcurl().easy_setopt(curl, CURLOPT_PREREQDATA, curl);
}

// What one streaming transfer needs in its callbacks.
struct Stream {
  CURL* curl = nullptr;
  Transfer head;  // the final response's header lines
  const Agent::ChunkSink* sink = nullptr;
  const std::atomic<bool>* stop = nullptr;
  // Empty when the response has no usable content-length; the sink gets it with every chunk.
  std::optional<std::uint64_t> total;
  bool started = false;
  // This flag and the two below tell stream() which callback ended the transfer.
  bool refused_status = false;
  bool sink_stopped = false;
  bool stopped = false;
};

std::optional<std::uint64_t> decimal(std::optional<std::string> text) {
  // The largest number of 19 digits, 9999999999999999999, still fits in 64 bits, so the sum below
  // cannot overflow.
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
  }
  return v;
}

std::size_t on_stream_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& s = *static_cast<Stream*>(user);
  const std::size_t n = size * count;
  // The headers are complete when the first chunk arrives, so status and length are looked up
  // once, here.
  if (!s.started) {
    s.started = true;
    long status = 0;
    libcurl().easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &status);
    // The body of an error response must not reach the sink, which would take it for the content
    // asked for.
    if (status < 200 || status > 299) {
      s.refused_status = true;
      return 0;
    }
    s.total = decimal(header_value(s.head.response.headers, "content-length"));
  }
  if (!(*s.sink)(std::string_view(data, n), s.total)) {
    s.sink_stopped = true;
    return 0;
  }
  return n;
}

// libcurl calls this also while no data arrives, so a stop request works on a stalled transfer. A
// result other than 0 aborts it.
int on_stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& s = *static_cast<Stream*>(user);
  if (s.stop->load()) {
    s.stopped = true;
    return 1;
  }
  return 0;
}

}  // namespace

struct Agent::Pool {
  // One lock for each kind of shared data, indexed by libcurl's own number for that kind.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Pool() = default;
  // Without a request there is no share handle, and the test keeps the destructor from loading
  // libcurl just to free nothing.
  ~Pool() {
    if (share_) libcurl().share_cleanup(share_);
  }
  // libcurl holds this object's address as callback data, so the object must stay where it is.
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Made at the first request, so that a run that sends none never loads libcurl.
  CURLSH* share() {
    // Threads making their first requests together get the same handle, and none sees it before
    // its locks are set.
    std::call_once(made_, [this] {
      share_ = libcurl().share_init();
      if (!share_) panic::raise("the HTTP client could not start");
      libcurl().share_setopt(share_, CURLSHOPT_USERDATA, this);
      // The access kind is ignored: readers lock exclusively too, which lets the unlock callback
      // work without knowing the kind.
      libcurl().share_setopt(share_, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Pool*>(user)->locks[std::size_t(data)].lock();
      });
      libcurl().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
        static_cast<Pool*>(user)->locks[std::size_t(data)].unlock();
      });
      libcurl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      libcurl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      libcurl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    });
    return share_;
  }

 private:
  std::once_flag made_;
  CURLSH* share_ = nullptr;
};

// The first header of that name decides. If its value has a byte outside printable ASCII and tab,
// the result is empty, even if a later header of the same name would do.
std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (!text::ascii_iequal(key, name)) continue;
    for (unsigned char c : value)
      if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

HttpReply read_reply(RawResponse response) {
  HttpReply reply;
  reply.status = response.status;
  reply.link = header_value(response.headers, "link");
  reply.sso = header_value(response.headers, "x-github-sso");
  reply.body = std::move(response.body);
  return reply;
}

void allow_loopback_http(bool allowed) { loopback_http.store(allowed); }
bool loopback_http_allowed() { return loopback_http.load(); }

bool url_allowed(std::string_view url) {
  // c_str() would end at a zero byte, and the check would then judge a shorter URL than the one
  // given.
  if (url.find('\0') != std::string_view::npos) return false;
  CurlUrl u;
  if (!u.handle || libcurl().url_set(u.handle, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  auto scheme = u.part(CURLUPART_SCHEME);
  auto host = u.part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return false;
  if (text::ascii_iequal(*scheme, "https")) return true;
  return text::ascii_iequal(*scheme, "http") && loopback_http.load() && loopback_host(*host);
}

// Asks only whether libcurl can parse the URL and finds a host. Neither the https rule nor the
// loopback switch matters here, so a true result does not mean that a request would be sent.
bool url_parses(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return false;
  CurlUrl u;
  if (!u.handle || libcurl().url_set(u.handle, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  auto host = u.part(CURLUPART_HOST);
  return host && !host->empty();
}

// True for https as well and whatever the loopback switch says; it classifies the address and
// permits nothing.
bool loopback_url(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return false;
  CurlUrl u;
  if (!u.handle || libcurl().url_set(u.handle, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  auto scheme = u.part(CURLUPART_SCHEME);
  auto host = u.part(CURLUPART_HOST);
  return scheme && host && (text::ascii_iequal(*scheme, "http") || text::ascii_iequal(*scheme, "https")) && loopback_host(*host);
}

// Line breaks and other control characters are refused so that a value cannot begin a header line
// of its own. Bytes from 128 up pass in a value, but not in a name.
bool header_allowed(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    // strchr also finds the string's closing zero byte, so a zero in the name needs its own test.
    if (!token || c == 0) return false;
  }
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

// Borrows the process-wide agent's pool. agent() itself must use the constructor that takes a
// pool, or the two would call each other.
Agent::Agent(std::chrono::milliseconds time_limit) : pool_(agent().pool_), time_limit_(time_limit) {}

Agent Agent::with_time_limit(std::chrono::milliseconds time_limit) const { return Agent(pool_, time_limit); }

const Agent& agent() {
  // Allocated once and not freed, so it still exists while static objects are destroyed at exit.
  static const Agent* shared = new Agent(std::make_shared<Agent::Pool>(), default_time_limit);
  return *shared;
}

Result<HttpReply> Agent::get(std::string_view url, const Headers& headers, bool image) const {
  return send(url, headers, nullptr, image);
}

Result<HttpReply> Agent::post_json(std::string_view url, const Headers& headers, std::string_view body) const {
  // send() hands libcurl a pointer to the body, not a copy, so this string has to live until
  // send() returns.
  std::string owned(body);
  return send(url, headers, &owned, false);
}

std::expected<std::uint16_t, Agent::StreamFailure> Agent::stream(std::string_view url, const ChunkSink& sink,
                                                                 const std::atomic<bool>& stop) const {
  if (!url_allowed(url)) return std::unexpected(StreamFailure::refused);
  CURL* curl = libcurl().easy_init();
  if (!curl) return std::unexpected(StreamFailure::refused);
  Stream s;
  s.curl = curl;
  s.sink = &sink;
  s.stop = &stop;
  s.head.body_limit = 0;
  const std::string target(url);
  common_options(curl, target, pool_->share(), time_limit_);
  libcurl().easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  // on_header casts its data to a Transfer, so it must get the head member and not the Stream.
  libcurl().easy_setopt(curl, CURLOPT_HEADERDATA, &s.head);
  libcurl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_stream_body);
  libcurl().easy_setopt(curl, CURLOPT_WRITEDATA, &s);
  // Progress callbacks are off by default; without this line the stop flag would go unread during
  // the transfer.
  libcurl().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  libcurl().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_stream_progress);
  libcurl().easy_setopt(curl, CURLOPT_XFERINFODATA, &s);

  CURLcode code = libcurl().easy_perform(curl);
  long status = 0;
  // The status has to be read before the cleanup, which ends the handle's life.
  libcurl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  libcurl().easy_cleanup(curl);

  // The order of these tests matters: the callbacks' own reasons come before the code, which would
  // show them as plain write or abort errors. A stop request wins even over a transfer that
  // finished.
  if (s.stopped || stop.load()) return std::unexpected(StreamFailure::stopped);
  // A status such as 404 is returned as a value, not as a failure, so the caller must look at it.
  if (s.refused_status) return std::uint16_t(status);
  if (s.sink_stopped) return std::unexpected(StreamFailure::sinkStopped);
  if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected(StreamFailure::timedOut);
  if (code != CURLE_OK || s.head.over_limit || status < 100 || status > 999) return std::unexpected(StreamFailure::transport);
  return std::uint16_t(status);
}

Result<HttpReply> Agent::send(std::string_view url, const Headers& headers, const std::string* post_body,
                              bool image) const {
  const auto refused = std::unexpected(CommandError(ErrorKind::networkFailed));
  // Both checks come before the handle is made, so these returns have nothing to free.
  if (!url_allowed(url)) return refused;
  for (const auto& [name, value] : headers)
    if (!header_allowed(name, value)) return refused;

  CURL* curl = libcurl().easy_init();
  if (!curl) return refused;
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = libcurl().slist_append(list, line.c_str());
  }

  Transfer t;
  t.image = image;
  t.body_limit = image ? image_body_limit : json_body_limit;
  const std::string target(url);
  common_options(curl, target, pool_->share(), time_limit_);
  libcurl().easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  libcurl().easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  libcurl().easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  libcurl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  libcurl().easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  if (post_body) {
    // Setting this turns the request into a POST. libcurl keeps only the pointer, so the size is
    // given separately and the body may contain zero bytes.
    libcurl().easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->data());
    libcurl().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(post_body->size()));
  }

  CURLcode code = libcurl().easy_perform(curl);
  long status = 0;
  libcurl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  libcurl().easy_cleanup(curl);
  // The handle refers to the list, so the list is freed after it.
  libcurl().slist_free_all(list);

  // on_body's deliberate stop at the image limit shows up as a write error; the bytes kept so far
  // are the result.
  if (code == CURLE_WRITE_ERROR && t.image_full) code = CURLE_OK;
  if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected(CommandError(ErrorKind::timedOut));
  if (code != CURLE_OK || t.over_limit || status < 100 || status > 999) return refused;
  // Fits in 16 bits, as the line above has limited it to 100 to 999.
  t.response.status = std::uint16_t(status);
  return read_reply(std::move(t.response));
}

}  // namespace vorn::http
