// The host page's HTTP server: a few worker threads of the embedded server
// (civetweb) answer through AnswerRequest. Requests are bounded in size,
// header count and time, so a slow or silent client gives its worker back
// within the request time-out. Started and stopped by the host's main
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "page/page_gate.h"
#include "page/page_routes.h"

struct mg_context;

namespace ms::page {

// A client that sends its request slower than this loses the connection.
inline constexpr int kRequestTimeoutMs = 5000;
inline constexpr int kPageWorkers = 4;

struct pageServerOptions_t {
  std::uint16_t port = 0;  // 0: the system picks one (tests)
  std::string lanAddress;  // empty: 127.0.0.1 only
};

struct pageServer_t {
  pageGate_t gate;
  pageDesk_t desk;
  mg_context* context = nullptr;
  std::uint16_t port = 0;  // the bound port once started
};

enum class pageStart_t { kStarted, kPortInUse, kFailed };

// Makes the run's key and starts listening on 127.0.0.1 (and on the LAN
// address when given). On kFailed, `error` says why.
pageStart_t StartPageServer(pageServer_t* server, const pageServerOptions_t& options, std::string* error);
void StopPageServer(pageServer_t* server);

}  // namespace ms::page
