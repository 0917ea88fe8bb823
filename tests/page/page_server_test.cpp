// The host page's server from outside, as a browser or an attacker on this
// computer would reach it: raw HTTP over a loopback connection.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "page/page_server.h"
#include "platform/socket.h"
#include "tests/support/test_support.h"

namespace ms::page {
namespace {

// Each wait for an answer or a close gives up after 10 seconds.
constexpr int kTimeoutMs = 10000;

// Sends `request` as it is and reads the answer until the server closes
// the connection (it keeps none open); "" when it answers nothing.
std::string Exchange(std::uint16_t port, const std::string& request) {
  // When no connection can be made, the text "no connection" is returned, which StatusOf reads as
  // status 0.
  platform::SocketHandle s = test::ConnectLoopback(port);
  if (s == platform::kInvalidSocket) return "no connection";
  test::SendAll(s, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  for (;;) {
    std::uint8_t ready = 0;
    // A timeout or a wait error ends the read, as does a receive of 0 or less below.
    if (platform::WaitReadable(&s, 1, &ready, kTimeoutMs) <= 0) break;
    const int n = platform::ReceiveSocket(s, buffer, sizeof(buffer));
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  platform::CloseSocket(s);
  return answer;
}

// True when the server closes the connection within `timeoutMs` (after an
// answer of its own, if any).
bool ClosedByServer(platform::SocketHandle s, int timeoutMs) {
  // Reads and throws away the server's answer until the socket reports a close or error. A wait
  // with no data for timeoutMs counts as not closed.
  char buffer[4096];
  for (;;) {
    std::uint8_t ready = 0;
    if (platform::WaitReadable(&s, 1, &ready, timeoutMs) <= 0) return false;
    if (platform::ReceiveSocket(s, buffer, sizeof(buffer)) <= 0) return true;
  }
}

int StatusOf(const std::string& answer) {
  // Returns 0 when the answer starts with no HTTP/1.x status line, for example when it is empty.
  // Otherwise atoi reads the digits after it, so "HTTP/1.1 401 Unauthorized" gives 401.
  if (answer.compare(0, 9, "HTTP/1.1 ") != 0 && answer.compare(0, 9, "HTTP/1.0 ") != 0) return 0;
  return std::atoi(answer.c_str() + 9);
}

std::string BodyOf(const std::string& answer) {
  // Only text after the first blank line counts as body, and an answer with no blank line gives
  // "".
  const std::size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

class PageServerTest : public ::testing::Test {
 protected:
  // Each desk callback counts into reads_ or changes_, or records into lines_, so a test can prove
  // that no handler ran. The counters are atomic because the server's own threads call the
  // handlers.
  void SetUp() override {
    platform::StartSockets();
    port_ = test::FreePorts(1)[0];
    pageDesk_t& desk = server_.desk;
    // Every snapshot holds one player, "Stayer", on map 1220, and the tests look for that name in
    // answers.
    desk.snapshot = [this] {
      ++reads_;
      auto s = std::make_shared<worldSnapshot_t>();
      s->people.push_back({"Stayer", "player", 1220, false, 3, 80, 100, 1.5f, 2, 3.5f, 100});
      s->maps.emplace_back(1220, "town");
      return std::shared_ptr<const worldSnapshot_t>(s);
    };
    desk.postLine = [this](const std::string& line) {
      lines_.push_back(line);
      return true;
    };
    desk.characters = [this](std::vector<pageCharacter_t>* out, std::string*) {
      ++reads_;
      out->push_back({"Stayer", "player", 1, 3, 1220});
      return true;
    };
    desk.exportCharacter = [this](const std::string& name, std::string* file, std::string*) {
      ++reads_;
      *file = "{\"name\":\"" + name + "\"}";
      return true;
    };
    desk.backups = [this](std::vector<pageBackup_t>*, std::string*) {
      ++reads_;
      return true;
    };
    desk.backUpNow = [this](std::string*) {
      ++changes_;
      return true;
    };
    desk.accountsShown = true;
    desk.accounts = [this](std::vector<pageAccount_t>*, std::string*) {
      ++reads_;
      return true;
    };
    desk.addAccount = [this](const std::string&, const std::string&, std::string*) {
      ++changes_;
      return true;
    };
    desk.removeAccount = [this](const std::string&, std::string*) {
      ++changes_;
      return true;
    };
    pageServerOptions_t options;
    options.port = port_;
    std::string error;
    // Binds the server to a port free at the time, and a failed start stops the test with the
    // server's error text.
    ASSERT_EQ(pageStart_t::kStarted, StartPageServer(&server_, options, &error)) << error;
    // The exact origin the page itself would send, which the change requests must match.
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override { StopPageServer(&server_); }

  // Forgets the wrong keys counted so far.
  void ClearThrottle() {
    // Takes the gate's mutex because the server's threads use the same throttle.
    ms::MutexLock guard(&server_.gate.mutex);
    server_.gate.throttle = mz::auth::LoginThrottle();
  }

  std::string Request(const std::string& method, const std::string& target, const std::string& headers,
                      const std::string& body = "") {
    // Every request gets a Host header. A POST also gets a JSON content type and a Content-Length
    // taken from body.
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    if (method == "POST") r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return Exchange(port_, r + "\r\n" + body);
  }
  // The key header as the page would send it, built from the key this server made.
  std::string Keyed() const { return std::string(kKeyHeader) + ": " + server_.gate.key + "\r\n"; }

  pageServer_t server_;
  std::uint16_t port_ = 0;
  std::string origin_;
  std::atomic<int> reads_{0};
  std::atomic<int> changes_{0};
  std::vector<std::string> lines_;
};

struct endpoint_t {
  const char* method;
  const char* target;
  const char* body;
};
// Covers every data and action endpoint, plus an unknown path, which must also get 401 without the
// key, never a "not found".
const endpoint_t kEndpoints[] = {
    {"GET", "/api/state", ""},
    {"GET", "/api/state?log=0", ""},
    {"GET", "/api/characters", ""},
    {"GET", "/api/export?name=Stayer", ""},
    {"GET", "/api/backups", ""},
    {"GET", "/api/accounts", ""},
    {"GET", "/api/nothing", ""},
    {"POST", "/api/kick", "{\"name\":\"Stayer\"}"},
    {"POST", "/api/unstuck", "{\"name\":\"Stayer\"}"},
    {"POST", "/api/backup", "{}"},
    {"POST", "/api/accounts/add", "{\"name\":\"friend\",\"password\":\"secret\"}"},
    {"POST", "/api/accounts/remove", "{\"name\":\"friend\"}"},
};

TEST_F(PageServerTest, EveryDataAndActionEndpointWantsTheKeyAndChangesNothingWithout) {
  // Three wrong forms of the key: a key of the right length made of zeros, its first 10
  // characters, and an empty value, all tested besides no header at all.
  const std::string wrongKey(server_.gate.key.size(), '0');
  const std::string shortKey = server_.gate.key.substr(0, 10);
  for (const std::string& headers :
       {std::string(), std::string(kKeyHeader) + ": " + wrongKey + "\r\n",
        std::string(kKeyHeader) + ": " + shortKey + "\r\n", std::string(kKeyHeader) + ":\r\n"}) {
    for (const endpoint_t& e : kEndpoints) {
      // Clears the throttle before each request because five wrong keys would turn the expected
      // 401 into a 429.
      ClearThrottle();
      const std::string answer = Request(e.method, e.target, headers + "Origin: " + origin_ + "\r\n", e.body);
      EXPECT_EQ(401, StatusOf(answer)) << e.method << " " << e.target << " with " << headers;
      EXPECT_EQ(std::string::npos, answer.find("Stayer")) << e.target << " gives nothing away";
    }
  }
  // No handler ran and no line was posted, so none of the 48 refused requests read or changed
  // anything.
  EXPECT_EQ(0, reads_.load());
  EXPECT_EQ(0, changes_.load());
  EXPECT_TRUE(lines_.empty());
  // The key in the query is no key: it would end in logs and histories.
  ClearThrottle();
  EXPECT_EQ(401, StatusOf(Request("GET", "/api/state?key=" + server_.gate.key, "")));
}

TEST_F(PageServerTest, ThePageItselfNeedsNoKeyAndLoadsNothingFromElsewhere) {
  struct file_t {
    const char* path;
    const char* type;
  };
  // The page, its script and its style are served without a key and with a CSP header, and the
  // body must not point to a CDN or any https address.
  for (const file_t& f : {file_t{"/", "text/html"}, file_t{"/page.js", "text/javascript"},
                          file_t{"/page.css", "text/css"}}) {
    const char* path = f.path;
    const std::string answer = Request("GET", path, "");
    EXPECT_EQ(200, StatusOf(answer)) << path;
    EXPECT_NE(std::string::npos, answer.find(std::string("Content-Type: ") + f.type + "; charset=utf-8\r\n")) << path;
    EXPECT_NE(std::string::npos, answer.find("Content-Security-Policy: default-src 'none'")) << path;
    EXPECT_EQ(std::string::npos, BodyOf(answer).find("//cdn")) << path;
    EXPECT_EQ(std::string::npos, BodyOf(answer).find("https://")) << path;
  }
  EXPECT_EQ(0, reads_.load());
}

TEST_F(PageServerTest, WithTheKeyTheDataComesAndChangesNeedThePagesOrigin) {
  const std::string state = Request("GET", "/api/state", Keyed());
  EXPECT_EQ(200, StatusOf(state));
  // Checks that the snapshot's player appears in the JSON body with its account and map.
  EXPECT_NE(std::string::npos, BodyOf(state).find("\"name\":\"Stayer\",\"account\":\"player\",\"map\":1220"));
  const std::string file = Request("GET", "/api/export?name=Stayer", Keyed());
  EXPECT_EQ(200, StatusOf(file));
  EXPECT_NE(std::string::npos, file.find("Content-Disposition: attachment; filename=\"Stayer.json\""));

  const char* kick = "{\"name\":\"Stayer\"}";
  struct originCase_t {
    const char* name;
    std::string header;
  };
  // Each change needs an Origin header that equals origin_ exactly. Missing, foreign, other port,
  // null, and origin_ with more text after it are all refused.
  const originCase_t kRefused[] = {
      {"no origin", ""},
      {"another site", "Origin: http://example.com\r\n"},
      {"another port", "Origin: http://127.0.0.1:1\r\n"},
      {"null", "Origin: null\r\n"},
      {"a longer origin", "Origin: " + origin_ + ".example.com\r\n"},
  };
  for (const originCase_t& c : kRefused) {
    EXPECT_EQ(403, StatusOf(Request("POST", "/api/kick", Keyed() + c.header, kick))) << c.name;
    EXPECT_EQ(403, StatusOf(Request("POST", "/api/backup", Keyed() + c.header, "{}"))) << c.name;
  }
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(0, changes_.load());

  const std::string own = Keyed() + "Origin: " + origin_ + "\r\n";
  EXPECT_EQ(200, StatusOf(Request("POST", "/api/kick", own, kick)));
  EXPECT_EQ(200, StatusOf(Request("POST", "/api/unstuck", own, kick)));
  EXPECT_EQ(200, StatusOf(Request("POST", "/api/backup", own, "{}")));
  ASSERT_EQ(2u, lines_.size());
  EXPECT_EQ("kick Stayer", lines_[0]);
  EXPECT_EQ("unstuck Stayer", lines_[1]);
  // Kick and unstuck are posted as command lines, while backup goes through backUpNow, so exactly
  // one change is counted.
  EXPECT_EQ(1, changes_.load());
  // A name that would make a command of more words is refused.
  EXPECT_EQ(400, StatusOf(Request("POST", "/api/kick", own, "{\"name\":\"Stayer backup\"}")));
  // A name that is not a string is refused too, and neither refusal posts a line.
  EXPECT_EQ(400, StatusOf(Request("POST", "/api/kick", own, "{\"name\":7}")));
  EXPECT_EQ(2u, lines_.size());
}

TEST_F(PageServerTest, FiveWrongKeysFromOneAddressRefuseItEvenWithTheRightOne) {
  const std::string wrong = std::string(kKeyHeader) + ": " + std::string(server_.gate.key.size(), 'f') + "\r\n";
  // Counts five wrong keys for the loopback address without clearing the throttle in between.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(401, StatusOf(Request("GET", "/api/state", wrong))) << i;
  // After those failures even the right key gets 429, and no handler runs.
  EXPECT_EQ(429, StatusOf(Request("GET", "/api/state", Keyed())));
  EXPECT_EQ(0, reads_.load());
  // The page's own files are still served.
  EXPECT_EQ(200, StatusOf(Request("GET", "/", "")));
}

TEST_F(PageServerTest, OversizedAndMalformedRequestsAreRefusedWithoutHarm) {
  const std::string own = Keyed() + "Origin: " + origin_ + "\r\n";
  std::string manyHeaders;
  for (int i = 0; i < 200; ++i) manyHeaders += "X-" + std::to_string(i) + ": x\r\n";
  struct badCase_t {
    const char* name;
    std::string request;
  };
  // Each request breaks one bound or rule: a declared body of 100000 bytes with only 5000 sent, a
  // 20000-byte header line, 200 extra headers, a request line with no version, bytes that are not
  // HTTP, a negative length, a body that is not JSON, JSON nested 1000 levels deep, and an unknown
  // method.
  const badCase_t kCases[] = {
      {"a body past the bound",
       "POST /api/kick HTTP/1.1\r\nHost: a\r\n" + own + "Content-Length: 100000\r\n\r\n" + std::string(5000, 'x')},
      {"a head past the bound", "GET /api/state HTTP/1.1\r\nHost: a\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n"},
      {"too many headers", "GET /api/state HTTP/1.1\r\nHost: a\r\n" + manyHeaders + "\r\n"},
      {"no version", "GET /api/state\r\n\r\n"},
      {"binary", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) + "\r\n\r\n"},
      {"a negative length", "POST /api/kick HTTP/1.1\r\nHost: a\r\n" + own + "Content-Length: -5\r\n\r\n"},
      {"a body that is no JSON", "POST /api/kick HTTP/1.1\r\nHost: a\r\n" + own + "Content-Length: 5\r\n\r\n{{{{{"},
      {"deep JSON", "POST /api/kick HTTP/1.1\r\nHost: a\r\n" + own + "Content-Length: 2000\r\n\r\n" +
                        std::string(1000, '[') + std::string(1000, ']')},
      {"an unknown method", "DELETE /api/state HTTP/1.1\r\nHost: a\r\n" + own + "\r\n"},
  };
  for (const badCase_t& c : kCases) {
    const int status = StatusOf(Exchange(port_, c.request));
    // Either the server answers nothing (status 0) or it answers with a 4xx error.
    EXPECT_TRUE(status == 0 || (status >= 400 && status < 500)) << c.name << ": " << status;
  }
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(0, changes_.load());
  // And the server still answers.
  EXPECT_EQ(200, StatusOf(Request("GET", "/api/state", Keyed())));
}

// A client that sends half a request and stops holds a worker only until
// the request time-out: the page answers others meanwhile or right after.
TEST_F(PageServerTest, SilentClientsDoNotStopThePage) {
  std::vector<platform::SocketHandle> silent;
  // Opens two more silent connections than there are workers, each with a request head that never
  // ends with a blank line.
  for (int i = 0; i < kPageWorkers + 2; ++i) {
    platform::SocketHandle s = test::ConnectLoopback(port_);
    ASSERT_NE(platform::kInvalidSocket, s);
    const std::string half = "GET /api/state HTTP/1.1\r\nHost: a\r\n";
    test::SendAll(s, half.data(), half.size());
    silent.push_back(s);
  }
  // This request must still get 200 while those connections are held, or right after they time
  // out.
  EXPECT_EQ(200, StatusOf(Request("GET", "/api/state", Keyed())));
  for (platform::SocketHandle s : silent) {
    // Three request time-outs is the bound within which every silent connection must be closed.
    EXPECT_TRUE(ClosedByServer(s, kRequestTimeoutMs * 3)) << "the server drops a silent client";
    platform::CloseSocket(s);
  }
}

TEST(PageServerStartTest, APortInUseIsReportedAsSuch) {
  platform::StartSockets();
  const std::uint16_t port = test::FreePorts(1)[0];
  pageServer_t first, second;
  pageServerOptions_t options;
  options.port = port;
  std::string error;
  ASSERT_EQ(pageStart_t::kStarted, StartPageServer(&first, options, &error)) << error;
  // The second server on the same port must report the port as in use, not a general failure.
  EXPECT_EQ(pageStart_t::kPortInUse, StartPageServer(&second, options, &error)) << error;
  // The page key is 64 characters.
  EXPECT_EQ(64u, first.gate.key.size());
  StopPageServer(&first);
  // A new start makes a new key.
  const std::string old = first.gate.key;
  ASSERT_EQ(pageStart_t::kStarted, StartPageServer(&first, options, &error)) << error;
  EXPECT_NE(old, first.gate.key);
  StopPageServer(&first);
}

TEST(PageGateTest, TheRefusalEndsAfterAMinute) {
  pageGate_t gate;
  ASSERT_TRUE(MakePageKey(&gate));
  gate.origins = {"http://127.0.0.1:8080"};
  const std::uint32_t a = 0x7F000001, b = 0x7F000002;
  std::uint32_t now = 1000;
  // Five wrong keys from address a, at ticks 1000 to 1004. Each is answered with kNoKey, and now
  // is 1005 after the loop.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gateVerdict_t::kNoKey, CheckRequest(&gate, a, "wrong", nullptr, false, now++));
  // The sixth request carries the right key and is still refused, from the same tick.
  EXPECT_EQ(gateVerdict_t::kRefused, CheckRequest(&gate, a, gate.key.c_str(), nullptr, false, now));
  EXPECT_EQ(gateVerdict_t::kPass, CheckRequest(&gate, b, gate.key.c_str(), nullptr, false, now)) << "another address";
  // Still refused 59 seconds later, and at 60.001 seconds the right key passes again.
  EXPECT_EQ(gateVerdict_t::kRefused, CheckRequest(&gate, a, gate.key.c_str(), nullptr, false, now + 59000));
  EXPECT_EQ(gateVerdict_t::kPass, CheckRequest(&gate, a, gate.key.c_str(), nullptr, false, now + 60001));
  // When the fifth argument is true, a missing origin gives kWrongOrigin, and the listed origin
  // passes.
  EXPECT_EQ(gateVerdict_t::kWrongOrigin, CheckRequest(&gate, b, gate.key.c_str(), nullptr, true, now));
  EXPECT_EQ(gateVerdict_t::kPass,
            CheckRequest(&gate, b, gate.key.c_str(), "http://127.0.0.1:8080", true, now));
}

}  // namespace
}  // namespace ms::page
