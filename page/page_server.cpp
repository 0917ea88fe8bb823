#include "page/page_server.h"

#include <civetweb.h>

#include <cstring>
#include <string>

#include "common/socket_address.h"
#include "platform/socket.h"
#include "platform/system.h"

namespace ms::page {
namespace {

// Bytes of the request line and headers; the server refuses a longer head.
constexpr const char* kMaxHeadBytes = "8192";
// What the page's answers may load and do: nothing from elsewhere.
constexpr const char* kContentPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Writes the status and all headers as one block, then the body; Content-Length is the body's byte
// count, so an empty body sends headers only.
void Send(mg_connection* conn, const pageAnswer_t& answer) {
  mg_response_header_start(conn, answer.status);
  mg_response_header_add(conn, "Content-Type", answer.type.c_str(), -1);
  const std::string length = std::to_string(answer.body.size());
  mg_response_header_add(conn, "Content-Length", length.c_str(), -1);
  mg_response_header_add(conn, "Cache-Control", "no-store", -1);
  mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
  mg_response_header_add(conn, "Referrer-Policy", "no-referrer", -1);
  mg_response_header_add(conn, "Content-Security-Policy", kContentPolicy, -1);
  // A non-empty download name turns the answer into an attachment, with the name placed inside a
  // quoted filename.
  if (!answer.download.empty()) {
    const std::string disposition = "attachment; filename=\"" + answer.download + "\"";
    mg_response_header_add(conn, "Content-Disposition", disposition.c_str(), -1);
  }
  mg_response_header_send(conn);
  if (!answer.body.empty()) mg_write(conn, answer.body.data(), answer.body.size());
}

// Every request ends here: civetweb serves no file of its own.
int BeginRequest(mg_connection* conn) {
  // The server pointer is the user data given to mg_start2; returning 0 leaves the request to
  // civetweb's own handling.
  auto* server = static_cast<pageServer_t*>(mg_get_user_data(mg_get_context(conn)));
  const mg_request_info* info = mg_get_request_info(conn);
  if (server == nullptr || info == nullptr) return 0;
  pageRequest_t request;
  request.method = info->request_method != nullptr ? info->request_method : "";
  // The raw local URI is passed on without the query and without civetweb's percent-decoding.
  request.path = info->local_uri_raw != nullptr ? info->local_uri_raw : "";
  request.query = info->query_string != nullptr ? info->query_string : "";
  request.key = mg_get_header(conn, kKeyHeader);
  request.origin = mg_get_header(conn, "Origin");
  // Port 0 is passed because only the peer's IPv4 address is kept.
  request.address = ParseAddress(info->remote_addr, 0).IPv4();
  request.nowMs = platform::TickCountMs();
  // civetweb reports -1 when no Content-Length was sent, so such a request passes this check and
  // the next one, and its body stays empty.
  if (info->content_length > static_cast<long long>(kMaxBodyBytes)) {
    // Closes the connection after the answer: the rest of the body is
    // never read.
    mg_send_http_error(conn, 413, "%s", "too large");
    return 413;
  }
  if (info->content_length > 0) {
    // Sized to the declared length, then filled until mg_read returns 0 or less; if 100 bytes are
    // declared and only 60 arrive before the time-out, the body is cut to 60.
    request.body.resize(static_cast<std::size_t>(info->content_length));
    std::size_t got = 0;
    while (got < request.body.size()) {
      const int n = mg_read(conn, &request.body[got], request.body.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    request.body.resize(got);
  }
  const pageAnswer_t answer = AnswerRequest(&server->gate, server->desk, request);
  Send(conn, answer);
  // A non-zero return tells civetweb the request has been answered; every status written by Send
  // is non-zero.
  return answer.status;
}

// Whether 127.0.0.1:port is taken: civetweb's own error does not say.
bool PortTaken(std::uint16_t port) {
  // Any failure to open a socket reports the port as free, and so does a bind failure other than
  // address-in-use, which leaves the caller at kFailed.
  const platform::SocketHandle s = platform::OpenTcpSocket();
  if (s == platform::kInvalidSocket) return false;
  const SocketAddress address = ParseAddress("127.0.0.1", port);
  const bool bound = platform::BindSocket(s, address.bytes, SocketAddress::kIPv4Length);
  const bool taken = !bound && platform::IsAddressInUseError(platform::LastSocketError());
  platform::CloseSocket(s);
  return taken;
}

// civetweb's own messages (a malformed request, say) are not the log's.
int QuietLog(const mg_connection*, const char*) { return 1; }

// The page can wait a moment; a player's echo cannot.
void* PageThreadStarts(const mg_context*, int) {
  platform::LowerThisThreadPriority();
  return nullptr;
}

}  // namespace

pageStart_t StartPageServer(pageServer_t* server, const pageServerOptions_t& options, std::string* error) {
  // The key exists before listening starts, so the first request already meets a keyed gate.
  if (!MakePageKey(&server->gate)) {
    *error = "no random bytes for the page's key";
    return pageStart_t::kFailed;
  }
  const std::string port = std::to_string(options.port);
  std::string ports = "127.0.0.1:" + port;
  if (!options.lanAddress.empty()) ports += "," + options.lanAddress + ":" + port;
  const std::string workers = std::to_string(kPageWorkers);
  const std::string timeout = std::to_string(kRequestTimeoutMs);
  // Name and value pairs, ended by a null; the std::string buffers they point into stay alive
  // until mg_start2 returns.
  const char* config[] = {"listening_ports", ports.c_str(),
                          "num_threads", workers.c_str(),
                          "request_timeout_ms", timeout.c_str(),
                          "keep_alive_timeout_ms", timeout.c_str(),
                          "enable_keep_alive", "no",
                          "max_request_size", kMaxHeadBytes,
                          "enable_directory_listing", "no",
                          nullptr};
  mg_callbacks callbacks;
  // Zeroed so that every callback not set below is null and civetweb skips it.
  std::memset(&callbacks, 0, sizeof(callbacks));
  callbacks.begin_request = &BeginRequest;
  callbacks.log_message = &QuietLog;
  callbacks.init_thread = &PageThreadStarts;
  // Paired with mg_exit_library, both on a failed start and in StopPageServer.
  mg_init_library(0);
  mg_init_data init;
  std::memset(&init, 0, sizeof(init));
  init.callbacks = &callbacks;
  init.user_data = server;
  init.configuration_options = config;
  unsigned code = 0;
  char text[256] = {};
  // On failure mg_start2 writes its message into `text`, which becomes the caller's error.
  mg_error_data errors{&code, text, sizeof(text)};
  server->context = mg_start2(&init, &errors);
  if (server->context == nullptr) {
    mg_exit_library();
    *error = text;
    // With port 0 the system picks a free port, so no probe is made and the failure is kFailed.
    return options.port != 0 && PortTaken(options.port) ? pageStart_t::kPortInUse : pageStart_t::kFailed;
  }
  mg_server_port bound[4];
  std::memset(bound, 0, sizeof(bound));
  const int count = mg_get_server_ports(server->context, 4, bound);
  server->port = count > 0 ? static_cast<std::uint16_t>(bound[0].port) : options.port;
  // Origins are rebuilt from the port actually bound, so requests from the page's own address
  // match.
  server->gate.origins.clear();
  server->gate.origins.push_back("http://127.0.0.1:" + std::to_string(server->port));
  if (!options.lanAddress.empty()) {
    server->gate.origins.push_back("http://" + options.lanAddress + ":" + std::to_string(server->port));
  }
  return pageStart_t::kStarted;
}

void StopPageServer(pageServer_t* server) {
  // A second call, or a call after a failed start, does nothing because the context is null.
  if (server->context == nullptr) return;
  // mg_stop returns only once civetweb's threads have stopped, so no worker still uses the gate or
  // desk afterwards.
  mg_stop(server->context);
  server->context = nullptr;
  mg_exit_library();
}

}  // namespace ms::page
