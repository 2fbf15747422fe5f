#include "support/fake_github.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include "support/fake_github_answers.h"
#include "support/fake_github_changes.h"
#include "util/text.h"
#include "util/time.h"

namespace vantle::test {
namespace {

constexpr int k_poll_slice_ms = 50;
constexpr int k_io_timeout_ms = 5000;
constexpr int k_keep_alive_ms = 5000;
constexpr std::size_t k_keep_alive_requests = 1000;
constexpr std::size_t k_worker_threads = 32;
constexpr std::size_t k_chunk = 64 * 1024;
constexpr std::int64_t k_default_reset = 1893456000; // 2030-01-01T00:00:00Z, the default resetAt

double unix_now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeout_ms);
    if (n >= 0) {
      return n > 0;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

void fill_address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (rc != 0 || address.ss_family != AF_INET) {
    return;
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(v4->sin_port);
}

// One client connection. Every byte handed to the HTTP parser is logged, so
// the request head can be recorded exactly as sent (the parser's own header
// map forgets the order); a dropped connection refuses every write.
class Connection final : public httplib::Stream {
public:
  explicit Connection(int fd) : m_fd(fd), m_id(++s_connections) {}

  bool is_readable() const override { return m_pos < m_buffer.size() || wait_for(m_fd, POLLIN, k_io_timeout_ms); }
  bool is_writable() const override { return !m_dropped && wait_for(m_fd, POLLOUT, k_io_timeout_ms); }

  ssize_t read(char* out, size_t size) override {
    if (m_pos == m_buffer.size()) {
      if (!wait_for(m_fd, POLLIN, k_io_timeout_ms)) {
        return -1;
      }
      char chunk[4096];
      const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        return n;
      }
      m_buffer.assign(chunk, static_cast<std::size_t>(n));
      m_pos = 0;
    }
    const std::size_t count = std::min(size, m_buffer.size() - m_pos);
    std::memcpy(out, m_buffer.data() + m_pos, count);
    m_log.append(m_buffer, m_pos, count);
    m_pos += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* data, size_t size) override {
    if (m_dropped || !wait_for(m_fd, POLLOUT, k_io_timeout_ms)) {
      return -1;
    }
    int flags = 0;
#ifdef MSG_NOSIGNAL
    flags = MSG_NOSIGNAL;
#endif
    return ::send(m_fd, data, size, flags);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { fill_address(m_fd, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { fill_address(m_fd, false, ip, port); }
  socket_t socket() const override { return m_fd; }

  std::size_t id() const { return m_id; }
  bool has_buffered() const { return m_pos < m_buffer.size(); }
  void start_request() { m_log.clear(); }
  const std::string& log() const { return m_log; }
  void drop() { m_dropped = true; }
  bool dropped() const { return m_dropped; }

private:
  static inline std::atomic<std::size_t> s_connections{0};

  int m_fd;
  std::size_t m_id;
  std::string m_buffer;
  std::size_t m_pos = 0;
  std::string m_log;
  bool m_dropped = false;
};

thread_local Connection* t_connection = nullptr;

// The header lines of a raw request head, in order.
HeaderPairs parse_head(const std::string& log) {
  HeaderPairs headers;
  const std::size_t end = log.find("\r\n\r\n");
  std::size_t pos = log.find("\r\n");
  while (pos != std::string::npos && pos < end) {
    const std::size_t start = pos + 2;
    const std::size_t next = log.find("\r\n", start);
    const std::string line = log.substr(start, next - start);
    if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      headers.emplace_back(line.substr(0, colon), value);
    }
    pos = next;
  }
  return headers;
}

// httplib's server with connections of our own: the parser and the router
// are httplib's, the socket loop is ours, so requests are seen as raw bytes.
class RecordingServer final : public httplib::Server {
public:
  std::atomic<bool> stopping{false};

private:
  bool process_and_close_socket(socket_t sock) override {
    // Headers and body leave in separate writes: without this, each answer
    // waits for the client's delayed acknowledgement.
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Connection connection(sock);
    bool ok = false;
    for (std::size_t served = 0; served < k_keep_alive_requests && wait_for_request(connection); ++served) {
      connection.start_request();
      bool closed = false;
      t_connection = &connection;
      ok = process_request(connection, served + 1 == k_keep_alive_requests || stopping, closed, nullptr);
      t_connection = nullptr;
      if (!ok || closed || connection.dropped()) {
        break;
      }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  bool wait_for_request(const Connection& connection) const {
    for (int waited = 0; waited < k_keep_alive_ms; waited += k_poll_slice_ms) {
      if (stopping || svr_sock_ == INVALID_SOCKET) {
        return false;
      }
      if (connection.has_buffered() || wait_for(connection.socket(), POLLIN, k_poll_slice_ms)) {
        return true;
      }
    }
    return false;
  }
};

} // namespace

class FakeGitHub::Impl {
public:
  Impl(Json scenario, int port) : m_scenario(std::move(scenario)) {
    m_server.new_task_queue = [] { return new httplib::ThreadPool(k_worker_threads); };
    m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      handle(request, std::string(), response);
    });
    // A request without Content-Length has no body; httplib would wait for
    // the connection to close instead, so bodies are read here.
    const auto with_body = [this](const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& reader) {
      std::string body;
      if (request.has_header("Content-Length") ||
          request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) {
        reader([&body](const char* data, size_t length) {
          body.append(data, length);
          return true;
        });
      }
      handle(request, std::move(body), response);
    };
    m_server.Post(".*", with_body).Put(".*", with_body).Delete(".*", with_body);
    m_port =
        port == 0 ? m_server.bind_to_any_port("127.0.0.1") : (m_server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (m_port <= 0) {
      throw std::runtime_error("the fake GitHub cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() is ignored until the server runs: wait for it.
    for (int i = 0; i < 5000 && !m_server.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ~Impl() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_changed.notify_all();
    m_server.stopping = true;
    m_server.stop();
    m_thread.join();
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  int port() const { return m_port; }

  void set_scenario(Json scenario) {
    std::lock_guard lock(m_mutex);
    m_scenario = std::move(scenario);
  }
  void update_scenario(const std::function<void(Json&)>& change) {
    std::lock_guard lock(m_mutex);
    change(m_scenario);
  }
  Json scenario() const {
    std::lock_guard lock(m_mutex);
    return m_scenario;
  }
  void fail(FailRule rule) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back(std::move(rule));
  }
  void clear_failures() {
    std::lock_guard lock(m_mutex);
    m_rules.clear();
  }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  void clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
  }
  void wait_for_quit() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_quit || m_stopping; });
  }

private:
  // Which host a request is for: an Enterprise Server's paths begin with
  // /api/ ("/api/graphql", "/api/v3/repos/..."), github.com's do not. The
  // path is given in github.com's layout.
  struct Route {
    bool enterprise = false;
    std::string path;
  };
  static Route route_of(const httplib::Request& request) {
    if (request.path == "/api/graphql") {
      return {true, "/graphql"};
    }
    if (request.path.starts_with("/api/v3/")) {
      return {true, request.path.substr(7)};
    }
    return {false, request.path};
  }
  // The scenario that answers a route.
  Json scenario_for(const Route& route) const {
    const Json whole = scenario();
    if (!route.enterprise) {
      return whole;
    }
    const Json& own = json_at(whole, {"enterprise"});
    return own.is_object() ? own : Json::object();
  }

  void handle(const httplib::Request& request, std::string body, httplib::Response& response) {
    if (request.path.starts_with("/_fake/")) {
      control(request, body, response);
      return;
    }
    RecordedRequest record{request.method, request.target, {}, body, unix_now(), 0};
    if (t_connection != nullptr) {
      record.headers = parse_head(t_connection->log());
      record.connection = t_connection->id();
    }
    std::optional<FailRule> rule;
    std::size_t index = 0;
    {
      std::lock_guard lock(m_mutex);
      index = m_requests.size();
      m_requests.push_back(std::move(record));
      rule = take_rule(request, body);
    }
    if (rule && rule->delay > 0) {
      pause(rule->delay);
    }
    if (rule && rule->kind != FailRule::Kind::slow) {
      apply(*rule, response);
    } else {
      answer(request, body, response);
    }
    add_budget_headers(request, rule ? rule->headers : HeaderPairs{}, response);
    std::lock_guard lock(m_mutex);
    if (index < m_requests.size()) {
      m_requests[index].status = response.status;
    }
  }

  // GitHub names the hourly budget on every answer, failures included; a
  // failure rule's own headers replace these.
  void add_budget_headers(const httplib::Request& request, const HeaderPairs& given, httplib::Response& response) {
    const Route route = route_of(request);
    const Json rate = json_at(scenario_for(route), {"rate"});
    const Json& remaining = json_at(rate, {"remaining"});
    const Json& reset_at = json_at(rate, {"resetAt"});
    const std::int64_t reset =
        reset_at.is_string() ? parse_time(reset_at.get<std::string>()).value_or(k_default_reset) : k_default_reset;
    const std::int64_t left = remaining.is_number_integer() ? remaining.get<std::int64_t>() : 4999;
    const HeaderPairs budget = {{"x-ratelimit-limit", "5000"},
                                {"x-ratelimit-remaining", std::to_string(left)},
                                {"x-ratelimit-reset", std::to_string(reset)},
                                {"x-ratelimit-used", std::to_string(5000 - left)},
                                {"x-ratelimit-resource", route.path == "/graphql" ? "graphql" : "core"}};
    for (const auto& [name, value] : budget) {
      const bool replaced = std::any_of(given.begin(), given.end(),
                                        [&name](const auto& header) { return to_lower_ascii(header.first) == name; });
      if (!replaced) {
        response.set_header(name, value);
      }
    }
  }

  // The first rule that matches, used up by one when it counts.
  std::optional<FailRule> take_rule(const httplib::Request& request, const std::string& body) {
    const Route route = route_of(request);
    const bool graphql = request.method == "POST" && route.path == "/graphql";
    const bool rest = route.path.starts_with("/repos/");
    for (auto it = m_rules.begin(); it != m_rules.end(); ++it) {
      const bool matches = (it->match == FailRule::Match::any || (it->match == FailRule::Match::graphql && graphql) ||
                            (it->match == FailRule::Match::rest && rest)) &&
                           (it->layout == "any" || (it->layout == "enterprise") == route.enterprise);
      if (!matches || (!it->contains.empty() && body.find(it->contains) == std::string::npos)) {
        continue;
      }
      FailRule rule = *it;
      if (it->times && --*it->times <= 0) {
        m_rules.erase(it);
      }
      return rule;
    }
    return std::nullopt;
  }

  void answer(const httplib::Request& request, const std::string& body, httplib::Response& response) {
    const Route route = route_of(request);
    const Json scenario = scenario_for(route);
    FakeAnswer result{404, R"({"message":"Not Found"})"};
    if (request.method == "POST" && route.path == "/graphql") {
      result = answer_graphql(scenario, body);
    } else if (request.method == "GET") {
      if (std::optional<FakeAnswer> change =
              answer_change_check(scenario, route.path, request.get_param_value("sha"))) {
        answer_conditionally(request, scenario, *change, response);
        return;
      }
      result = answer_rest(scenario, route.path);
    }
    response.status = result.status;
    response.set_content(result.body, "application/json; charset=utf-8");
  }

  // As GitHub answers the reads that carry an ETag: the ETag with every
  // full answer, and 304 with no body when If-None-Match names the answer's
  // own. With "etags": false in the scenario (a server that sends none) the
  // answer is always full and carries no ETag.
  static void answer_conditionally(const httplib::Request& request, const Json& scenario, const FakeAnswer& answer,
                                   httplib::Response& response) {
    const bool etags = !json_at(scenario, {"etags"}).is_boolean() || json_at(scenario, {"etags"}).get<bool>();
    if (etags && answer.status == 200) {
      const std::string etag = fake_etag(answer.body);
      response.set_header("ETag", etag);
      if (request.get_header_value("If-None-Match") == etag) {
        response.status = 304;
        return;
      }
    }
    response.status = answer.status;
    response.set_content(answer.body, "application/json; charset=utf-8");
  }

  static void apply(const FailRule& rule, httplib::Response& response) {
    using Kind = FailRule::Kind;
    response.status = 200;
    switch (rule.kind) {
    case Kind::status:
      response.status = rule.status;
      response.set_content(rule.body, "application/json; charset=utf-8");
      break;
    case Kind::graphql_errors: {
      Json body{{"errors", rule.errors}};
      if (rule.data) {
        body["data"] = *rule.data;
      }
      response.set_content(body.dump(), "application/json; charset=utf-8");
      break;
    }
    case Kind::malformed:
      response.set_content(rule.body.empty() ? std::string(R"({"data": {"rateLimit": )") : rule.body,
                           "application/json; charset=utf-8");
      break;
    case Kind::oversized:
      response.set_content(std::string(rule.size, 'x'), "application/json; charset=utf-8");
      break;
    case Kind::oversized_chunked:
      response.set_chunked_content_provider("application/json",
                                            [size = rule.size](size_t offset, httplib::DataSink& sink) {
                                              if (offset >= size) {
                                                sink.done();
                                                return true;
                                              }
                                              const std::string chunk(std::min(k_chunk, size - offset), 'x');
                                              return sink.write(chunk.data(), chunk.size());
                                            });
      break;
    case Kind::drop:
      if (t_connection != nullptr) {
        t_connection->drop();
      }
      break;
    case Kind::slow:
      break;
    }
    for (const auto& [name, value] : rule.headers) {
      response.set_header(name, value);
    }
  }

  void pause(double seconds) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_stopping; });
  }

  void control(const httplib::Request& request, const std::string& body, httplib::Response& response) {
    const std::string what = request.method + " " + request.path;
    std::string answer = "{}";
    if (what == "PUT /_fake/scenario") {
      Json scenario = Json::parse(body, nullptr, false);
      if (scenario.is_discarded()) {
        response.status = 400;
        answer = R"({"message":"the scenario is not JSON"})";
      } else {
        set_scenario(std::move(scenario));
      }
    } else if (what == "GET /_fake/scenario") {
      answer = scenario().dump();
    } else if (what == "POST /_fake/fail") {
      std::optional<FailRule> rule = FailRule::from_json(Json::parse(body, nullptr, false));
      if (!rule) {
        response.status = 400;
        answer = R"({"message":"not a failure rule"})";
      } else {
        fail(std::move(*rule));
      }
    } else if (what == "DELETE /_fake/fail") {
      clear_failures();
    } else if (what == "GET /_fake/requests") {
      Json all = Json::array();
      for (const RecordedRequest& recorded : requests()) {
        all.push_back(recorded.to_json());
      }
      answer = all.dump();
    } else if (what == "DELETE /_fake/requests") {
      clear_requests();
    } else if (what == "POST /_fake/quit") {
      {
        std::lock_guard lock(m_mutex);
        m_quit = true;
      }
      m_changed.notify_all();
    } else {
      response.status = 404;
      answer = R"({"message":"no such control endpoint"})";
    }
    response.set_content(answer, "application/json");
  }

  RecordingServer m_server;
  std::thread m_thread;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  Json m_scenario;
  std::deque<FailRule> m_rules;
  std::vector<RecordedRequest> m_requests;
  bool m_quit = false;
  bool m_stopping = false;
};

FakeGitHub::FakeGitHub(Json scenario, int port) : m_impl(std::make_unique<Impl>(std::move(scenario), port)) {}
FakeGitHub::~FakeGitHub() = default;

std::string FakeGitHub::base_url() const { return "http://127.0.0.1:" + std::to_string(m_impl->port()); }
int FakeGitHub::port() const { return m_impl->port(); }
void FakeGitHub::set_scenario(Json scenario) { m_impl->set_scenario(std::move(scenario)); }
void FakeGitHub::update_scenario(const std::function<void(Json&)>& change) { m_impl->update_scenario(change); }
Json FakeGitHub::scenario() const { return m_impl->scenario(); }
void FakeGitHub::fail(FailRule rule) { m_impl->fail(std::move(rule)); }
void FakeGitHub::clear_failures() { m_impl->clear_failures(); }
std::vector<RecordedRequest> FakeGitHub::requests() const { return m_impl->requests(); }
void FakeGitHub::clear_requests() { m_impl->clear_requests(); }
void FakeGitHub::wait_for_quit() { m_impl->wait_for_quit(); }

} // namespace vantle::test
