#include "host/console_reader.h"

#include <mutex>
#include <thread>
#include <utility>

#include "common/log.h"
#include "platform/console_input.h"

namespace ms::host {

// Shared by the owner and the reading thread, which may outlive the owner.
struct ConsoleReader::shared_t {
  std::mutex mutex;
  bool open = true;  // guarded by mutex
  Post post;
};

ConsoleReader::~ConsoleReader() { Stop(); }

void ConsoleReader::Start(Post post) {
  if (shared_) return;
  shared_ = std::make_shared<shared_t>();
  shared_->post = std::move(post);
  std::thread([shared = shared_] {
    std::string line;
    while (platform::ReadInputLine(&line)) {
      std::lock_guard<std::mutex> guard(shared->mutex);
      if (!shared->open) return;
      if (line.empty()) continue;
      if (!shared->post(line)) {
        Log(kWarn, " Too many commands are waiting; the last one was dropped\r\n");
      }
    }
  }).detach();
}

void ConsoleReader::Stop() {
  if (!shared_) return;
  std::lock_guard<std::mutex> guard(shared_->mutex);
  shared_->open = false;
  shared_->post = nullptr;
}

}  // namespace ms::host
