// The host page as the program runs it: the page server with its desk
// filled from the game server's parts (the world's published copy, the
// store's worker, the window's commands, the friends' accounts). Started
// after the servers are up and stopped before the game server stops, on
// the main thread (or the console-close handler's). A build without the
// page (MS_HOST_PAGE off) starts nothing.
#pragma once

#include <memory>

#include "common/settings.h"

struct DataInterfaceWorkerThread_t;
struct mapChannelList_t;
struct accountBook_t;

namespace ms::host {

struct hostPageParts_t {
  mapChannelList_t* world = nullptr;
  DataInterfaceWorkerThread_t* store = nullptr;
  accountBook_t* accounts = nullptr;
};

class HostPage {
 public:
  HostPage();
  ~HostPage();
  // Starts the page on settings.pagePort (nothing when 0) and logs its link;
  // a port in use is one yellow line and no page. Never fails a start.
  void Start(const Settings& settings, const hostPageParts_t& parts);
  // Stops it; waits for the requests under way. A second call does nothing.
  void Stop();
  // Shows the link with its key in the window again (it scrolls away in a
  // long run); false when the page is not running.
  bool ShowLink();

 private:
  struct impl_t;
  std::unique_ptr<impl_t> impl_;
};

}  // namespace ms::host
