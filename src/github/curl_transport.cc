#include "github/curl_transport.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fmt/format.h>

#include "github/curl_api.h"
#include "util/text.h"

namespace vantle {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// How long to wait after a rate limit that names no time of its own.
constexpr std::int64_t k_secondary_wait_seconds = 60;

// Idle handles kept for reuse; each one holds its own keep-alive connection.
constexpr std::size_t k_max_idle_handles = 8;

// What one transfer collects through libcurl's callbacks.
struct Exchange {
  std::string body;
  HeaderList headers; // of the last response (a 100-continue or a proxy's answer comes first)
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  // libcurl's own size limit trusts Content-Length and never stops a
  // chunked body, so the limit is enforced here.
  if (exchange.body.size() + bytes > k_max_body_bytes) {
    exchange.too_large = true;
    return 0;
  }
  try {
    exchange.body.append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

bool is_ows(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  try {
    if (line.starts_with("HTTP/")) {
      exchange.headers.clear();
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && is_ows(value.front())) {
        value.remove_prefix(1);
      }
      while (!value.empty() && is_ows(value.back())) {
        value.remove_suffix(1);
      }
      exchange.headers.emplace_back(to_lower_ascii(line.substr(0, colon)), std::string(value));
    }
  } catch (...) {
    return 0;
  }
  return bytes;
}

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (to_lower_ascii(key) == name) {
      return &value;
    }
  }
  return nullptr;
}

// A signed decimal integer: an optional sign, then ASCII digits only.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') {
      return std::nullopt;
    }
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

bool is_loopback_host(std::string_view host) {
  if (to_lower_ascii(host) == "localhost") {
    return true;
  }
  const std::string text(host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// A parsed URL that owns its libcurl handle; the request is sent from this
// very parse, so the host checked is the host contacted.
class Url {
public:
  explicit Url(const CurlApi& api) : m_api(api), m_handle(api.url_init()) {}
  ~Url() {
    if (m_handle != nullptr) {
      m_api.url_cleanup(m_handle);
    }
  }
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;

  CURLU* handle() const { return m_handle; }
  bool parse(const std::string& text) {
    return m_handle != nullptr && m_api.url_set(m_handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  }
  std::string part(CURLUPart which) const {
    char* text = nullptr;
    if (m_api.url_get(m_handle, which, &text, 0) != CURLUE_OK || text == nullptr) {
      return {};
    }
    std::string result(text);
    m_api.free_memory(text);
    return result;
  }

private:
  const CurlApi& m_api;
  CURLU* m_handle;
};

// Decides whether the token may travel to this URL: over https anywhere,
// over plain http only to this machine. Returns whether the host is loopback.
Result<bool, std::string> check_url(const Url& url) {
  const std::string scheme = to_lower_ascii(url.part(CURLUPART_SCHEME));
  const std::string host = url.part(CURLUPART_HOST);
  const bool loopback = is_loopback_host(host);
  if (scheme == "https") {
    return loopback;
  }
  if (scheme != "http") {
    return fail("cannot send a request over '" + scheme + "': use an https URL");
  }
  if (!loopback) {
    return fail("refusing to send the GitHub token over plain http to '" + host +
                "': use https (plain http is allowed only to this machine)");
  }
  return true;
}

class HeaderSlist {
public:
  explicit HeaderSlist(const CurlApi& api) : m_api(api) {}
  ~HeaderSlist() { m_api.slist_free_all(m_list); }
  HeaderSlist(const HeaderSlist&) = delete;
  HeaderSlist& operator=(const HeaderSlist&) = delete;
  bool add(const std::string& line) {
    curl_slist* next = m_api.slist_append(m_list, line.c_str());
    if (next == nullptr) {
      return false;
    }
    m_list = next;
    return true;
  }
  curl_slist* get() const { return m_list; }

private:
  const CurlApi& m_api;
  curl_slist* m_list = nullptr;
};

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Everything one transfer needs, alive until libcurl is done with it.
struct Request {
  std::string_view method;
  const Url* url;
  bool loopback;
  const std::optional<std::string>* body;
  curl_slist* headers;
  CURLSH* share;
  long deadline_ms;
  Exchange* exchange;
  char* error_text;
};

bool build_headers(HeaderSlist& list, const std::string& token, const HttpHeaders& extra, bool with_body) {
  const auto is_accept = [](const auto& header) { return to_lower_ascii(header.first) == "accept"; };
  const auto accept = std::find_if(extra.begin(), extra.end(), is_accept);
  bool ok =
      list.add("Authorization: bearer " + token) && list.add("User-Agent: vantle") &&
      list.add("Accept: " + (accept == extra.end() ? std::string("application/vnd.github+json") : accept->second));
  for (const auto& header : extra) {
    if (!is_accept(header)) {
      ok = ok && list.add(header.first + ": " + header.second);
    }
  }
  if (with_body) {
    ok = ok && list.add("Content-Type: application/json");
  }
  // No "Expect: 100-continue" round trip before a large body.
  return ok && list.add("Expect:");
}

// Keeps the first option libcurl refuses.
class Options {
public:
  void operator()(CURLcode code) {
    if (m_first == CURLE_OK) {
      m_first = code;
    }
  }
  CURLcode result() const { return m_first; }

private:
  CURLcode m_first = CURLE_OK;
};

// Where the request goes and how: the parsed URL, the shared caches, the
// deadline, no redirects, verified TLS, and no proxy for this machine.
void set_connection(const CurlApi& api, CURL* h, const Request& r, Options& set) {
  set(api.set_pointer(h, CURLOPT_CURLU, r.url->handle()));
  set(api.set_pointer(h, CURLOPT_SHARE, r.share));
  set(api.set_pointer(h, CURLOPT_ERRORBUFFER, r.error_text));
  set(api.set_long(h, CURLOPT_NOSIGNAL, 1L));
  set(api.set_long(h, CURLOPT_TIMEOUT_MS, r.deadline_ms));
  set(api.set_long(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(api.set_long(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(api.set_long(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(api.set_text(h, CURLOPT_NOPROXY, r.loopback ? "*" : nullptr));
}

// What is sent and how the answer is collected.
void set_exchange(const CurlApi& api, CURL* h, const Request& r, Options& set) {
  set(api.set_pointer(h, CURLOPT_HTTPHEADER, r.headers));
  set(api.set_offset(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(k_max_body_bytes)));
  set(api.set_callback(h, CURLOPT_WRITEFUNCTION, &on_body));
  set(api.set_pointer(h, CURLOPT_WRITEDATA, r.exchange));
  set(api.set_callback(h, CURLOPT_HEADERFUNCTION, &on_header));
  set(api.set_pointer(h, CURLOPT_HEADERDATA, r.exchange));
  if (r.body->has_value()) {
    const std::string& body = **r.body;
    set(api.set_offset(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
    set(api.set_pointer(h, CURLOPT_POSTFIELDS, const_cast<char*>(body.data())));
  } else if (r.method == "GET") {
    set(api.set_long(h, CURLOPT_HTTPGET, 1L));
  }
  if (r.method != "POST" && (r.method != "GET" || r.body->has_value())) {
    set(api.set_text(h, CURLOPT_CUSTOMREQUEST, std::string(r.method).c_str()));
  }
}

std::string failure_text(const CurlApi& api, CURLcode code, const Exchange& exchange, const char* error_text) {
  if (exchange.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fmt::format("the response body is larger than {} bytes (10 MiB)", k_max_body_bytes);
  }
  std::string text = error_text;
  while (!text.empty() && is_ows(text.back())) {
    text.pop_back();
  }
  return text.empty() ? std::string(api.easy_strerror(code)) : text;
}

// The token goes into a header line: a line break inside it would start a
// header of its own.
bool is_header_safe(const std::string& token) {
  return token.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// One transfer on a checked-out handle. The handle is reset afterwards, so it
// keeps no pointer into this call's memory; its connection stays open.
SendResult perform(const CurlApi& api, CURL* handle, Request request) {
  Exchange exchange;
  char error_text[CURL_ERROR_SIZE] = {};
  request.exchange = &exchange;
  request.error_text = error_text;
  Options set;
  set_connection(api, handle, request, set);
  set_exchange(api, handle, request, set);
  CURLcode code = set.result();
  if (code == CURLE_OK) {
    code = api.easy_perform(handle);
  }
  const long status = api.response_code(handle);
  api.easy_reset(handle);
  if (code != CURLE_OK) {
    return fail(failure_text(api, code, exchange, error_text));
  }
  HttpResponse response;
  response.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
  response.reset = rate_limit_reset(exchange.headers, unix_now());
  response.body = to_valid_utf8(exchange.body);
  if (const std::string* etag = find_header(exchange.headers, "etag"); etag != nullptr && !etag->empty()) {
    response.etag = *etag;
  }
  return response;
}

} // namespace

std::string rate_limit_reset(const HeaderList& headers, std::int64_t now) {
  // GitHub sends x-ratelimit-reset on every answer, also when a secondary
  // limit refuses a request while the hourly budget is far from spent: the
  // hourly reset counts only once that budget is.
  if (const std::string* retry = find_header(headers, "retry-after"); retry != nullptr) {
    const std::optional<std::int64_t> seconds = parse_signed(trim_unicode(*retry));
    std::int64_t at = 0;
    if (seconds && !__builtin_add_overflow(now, *seconds, &at)) {
      return std::to_string(at);
    }
  }
  const std::string* remaining = find_header(headers, "x-ratelimit-remaining");
  const std::string* reset = find_header(headers, "x-ratelimit-reset");
  if (remaining != nullptr && trim_unicode(*remaining) == "0" && reset != nullptr && !reset->empty()) {
    return *reset;
  }
  return std::to_string(now + k_secondary_wait_seconds);
}

// Easy handles checked out by one request at a time: libcurl cannot share a
// connection cache between threads that run at once, so each handle keeps its
// own connections; only the DNS and TLS-session caches are shared.
class CurlTransport::Pool {
public:
  explicit Pool(const CurlApi& api) : m_api(api), m_share(api.share_init()) {
    if (m_share != nullptr) {
      m_api.share_pointer(m_share, CURLSHOPT_USERDATA, this);
      m_api.share_lock(m_share, &Pool::lock);
      m_api.share_unlock(m_share, &Pool::unlock);
      m_api.share_long(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      m_api.share_long(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }
  ~Pool() {
    for (CURL* handle : m_idle) {
      m_api.easy_cleanup(handle);
    }
    if (m_share != nullptr) {
      m_api.share_cleanup(m_share);
    }
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // One handle checked out for one request, handed back however it ends.
  class Lease {
  public:
    explicit Lease(Pool& pool) : m_pool(pool), m_handle(pool.checkout()) {}
    ~Lease() {
      if (m_handle != nullptr) {
        m_pool.give_back(m_handle);
      }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return m_handle; }

  private:
    Pool& m_pool;
    CURL* m_handle;
  };

  const CurlApi& api() const { return m_api; }
  CURLSH* share() const { return m_share; }

  CURL* checkout() {
    {
      std::lock_guard lock(m_mutex);
      if (!m_idle.empty()) {
        CURL* handle = m_idle.back();
        m_idle.pop_back();
        return handle;
      }
    }
    return m_api.easy_init();
  }

  void give_back(CURL* handle) {
    {
      std::lock_guard lock(m_mutex);
      if (m_idle.size() < k_max_idle_handles) {
        m_idle.push_back(handle);
        return;
      }
    }
    m_api.easy_cleanup(handle);
  }

private:
  static std::size_t slot(curl_lock_data data) {
    const auto index = static_cast<std::size_t>(data);
    return index < CURL_LOCK_DATA_LAST ? index : 0;
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->m_locks[slot(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Pool*>(user)->m_locks[slot(data)].unlock(); }

  const CurlApi& m_api;
  CURLSH* m_share;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks;
  std::mutex m_mutex;
  std::vector<CURL*> m_idle;
};

CurlTransport::CurlTransport(std::chrono::milliseconds deadline, const std::string& library) : m_deadline(deadline) {
  Result<const CurlApi*, std::string> api = load_curl(library);
  if (!api) {
    m_unavailable = api.error();
    return;
  }
  m_pool = std::make_unique<Pool>(**api);
  if (m_pool->share() == nullptr) {
    m_unavailable = "cannot initialise libcurl: out of memory";
  }
}

CurlTransport::~CurlTransport() = default;

std::string CurlTransport::default_library() { return default_curl_library(); }

SendResult CurlTransport::send_request(std::string_view method, const std::string& url, const std::string& token,
                                       const std::optional<std::string>& body, const HttpHeaders& extra) {
  if (!m_unavailable.empty()) {
    return fail(m_unavailable);
  }
  const CurlApi& api = m_pool->api();
  if (!is_header_safe(token)) {
    return fail(std::string("the GitHub token holds a line break: run `gh auth login` again"));
  }
  Url parsed(api);
  if (!parsed.parse(url)) {
    return fail("cannot send a request to '" + url + "': not a valid URL");
  }
  Result<bool, std::string> loopback = check_url(parsed);
  if (!loopback) {
    return fail(loopback.error());
  }
  if (!std::all_of(extra.begin(), extra.end(), [](const auto& h) { return is_header_safe(h.first + h.second); })) {
    return fail(std::string("cannot send a header that holds a line break"));
  }
  HeaderSlist headers(api);
  if (!build_headers(headers, token, extra, body.has_value())) {
    return fail(std::string("cannot build the request headers: out of memory"));
  }
  Pool::Lease lease(*m_pool);
  if (lease.get() == nullptr) {
    return fail(std::string("cannot create a libcurl handle: out of memory"));
  }
  return perform(api, lease.get(),
                 Request{method, &parsed, *loopback, &body, headers.get(), m_pool->share(),
                         static_cast<long>(m_deadline.count()), nullptr, nullptr});
}

} // namespace vantle
