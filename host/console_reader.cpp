#include "host/console_reader.h"

#include <thread>
#include <utility>

#include "common/log.h"
#include "common/mutex.h"
#include "platform/console_input.h"

namespace ms::host {

// Shared by the owner and the reading thread, which may outlive the owner.
struct ConsoleReader::shared_t {
  Mutex mutex;
  CondVar idle;  // waited on with mutex
  bool open MS_GUARDED_BY(mutex) = true;
  Post post MS_GUARDED_BY(mutex);
  // A handling runs and is not waiting in a read: Stop waits for it.
  bool handling MS_GUARDED_BY(mutex) = false;
  Input input;  // set before the thread starts

  // The rest of a handling no longer counts: Stop may return.
  void EndHandling() MS_REQUIRES(mutex) {
    handling = false;
    idle.SignalAll();
  }
};

ConsoleReader::Input ConsoleReader::WindowInput() { return Input{&platform::ReadInputLine, &platform::ReadSecretLine}; }

ConsoleReader::~ConsoleReader() { Stop(); }

void ConsoleReader::Start(Post post, Input input) {
  if (shared_) return;
  shared_ = std::make_shared<shared_t>();
  {
    MutexLock guard(&shared_->mutex);
    shared_->post = std::move(post);
  }
  shared_->input = std::move(input);
  std::thread([shared = shared_] {
    shared_t* s = shared.get();
    // A read for a handling: the handling stops counting while it waits, and
    // counts again only when the reader is still open afterwards.
    const auto gated = [s](Read ConsoleReader::Input::*which) -> Read {
      return [s, which](std::string* line) {
        {
          MutexLock guard(&s->mutex);
          s->EndHandling();
        }
        const bool read = (s->input.*which)(line);
        MutexLock guard(&s->mutex);
        if (!s->open) return false;
        s->handling = true;
        return read;
      };
    };
    const Input more{gated(&Input::line), gated(&Input::secret)};
    std::string line;
    while (s->input.line(&line)) {
      if (line.empty()) continue;
      Post post;
      {
        MutexLock guard(&s->mutex);
        if (!s->open) return;
        post = s->post;
        s->handling = true;
      }
      const bool taken = post(line, more);
      {
        MutexLock guard(&s->mutex);
        s->EndHandling();
      }
      if (!taken) Log(kWarn, " Too many commands are waiting; the last one was dropped\r\n");
    }
  }).detach();
}

void ConsoleReader::Stop() {
  if (!shared_) return;
  MutexLock guard(&shared_->mutex);
  shared_->open = false;
  shared_->post = nullptr;
  while (shared_->handling) shared_->idle.Wait(&shared_->mutex);
}

}  // namespace ms::host
