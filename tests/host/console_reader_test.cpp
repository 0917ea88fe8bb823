// The window's reader never holds the stop: "account add" waits for a
// password on the reader's thread, and a stop during that wait returns at
// once; the password typed afterwards adds nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "game/store/accounts.h"
#include "host/console_reader.h"
#include "host/friends.h"

namespace ms {
namespace {

constexpr auto kEventBound = std::chrono::seconds(5);

// A window whose first password read waits until the test types it. Shared
// with the reading thread, which may outlive a failed test.
struct fakeWindow_t {
  Mutex mutex;
  std::deque<std::string> lines MS_GUARDED_BY(mutex) = {"account add bob", "who"};
  std::vector<std::string> handedOn MS_GUARDED_BY(mutex);
  int secretReads MS_GUARDED_BY(mutex) = 0;
  std::promise<void> prompted;  // the first password read began
  std::promise<void> typed;     // the test lets it return
  std::shared_future<void> typedSeen = typed.get_future().share();
  std::promise<void> tookLast;  // the reader took the last line
  std::promise<void> ended;     // the reader asked for a line past the last
};

host::ConsoleReader::Input InputOf(const std::shared_ptr<fakeWindow_t>& window) {
  host::ConsoleReader::Input input;
  input.line = [window](std::string* line) {
    MutexLock guard(&window->mutex);
    if (window->lines.empty()) {
      window->ended.set_value();
      return false;
    }
    *line = window->lines.front();
    window->lines.pop_front();
    if (window->lines.empty()) window->tookLast.set_value();
    return true;
  };
  input.secret = [window](std::string* line) {
    bool first = false;
    {
      MutexLock guard(&window->mutex);
      first = window->secretReads++ == 0;
    }
    if (first) {
      window->prompted.set_value();
      window->typedSeen.wait();
    }
    *line = "secret1";
    return true;
  };
  return input;
}

TEST(ConsoleReaderTest, AStopDuringAPasswordPromptReturnsAtOnceAndAddsNothing) {
  const struct {
    const char* name;
    bool stopAtPrompt;
    int accounts;                       // after the input ended
    std::vector<std::string> handedOn;  // the lines the reader handed on
  } kCases[] = {
      {"typed while open", false, 1, {"account add bob", "who"}},
      {"stopped at the prompt", true, 0, {"account add bob"}},
  };
  for (const auto& c : kCases) {
    auto window = std::make_shared<fakeWindow_t>();
    auto book = std::make_shared<accountBook_t>();
    std::string error;
    ASSERT_TRUE(OpenAccountBook(book.get(), ":memory:", "player", &error)) << error;
    const Settings settings;
    auto reader = std::make_unique<host::ConsoleReader>();
    reader->Start(
        [window, book, settings](const std::string& line, const host::ConsoleReader::Input& more) {
          {
            MutexLock guard(&window->mutex);
            window->handedOn.push_back(line);
          }
          host::HandleAccountLine(line, book.get(), settings, more.secret);
          return true;
        },
        InputOf(window));

    std::future<void> prompted = window->prompted.get_future();
    ASSERT_EQ(std::future_status::ready, prompted.wait_for(kEventBound)) << c.name;
    if (c.stopAtPrompt) {
      auto stopped = std::async(std::launch::async, [&reader] { reader->Stop(); });
      const std::future_status status = stopped.wait_for(std::chrono::seconds(1));
      window->typed.set_value();  // lets a held stop finish either way
      EXPECT_EQ(std::future_status::ready, status) << c.name << ": the stop waited for the password";
      stopped.wait();
    } else {
      window->typed.set_value();
    }
    // Stopped, the reader takes the next line and ends without handing it
    // on; open, it hands every line on and asks for more.
    std::future<void> done = (c.stopAtPrompt ? window->tookLast : window->ended).get_future();
    ASSERT_EQ(std::future_status::ready, done.wait_for(kEventBound)) << c.name;
    reader->Stop();
    EXPECT_EQ(c.accounts, AccountCount(book.get())) << c.name;
    CloseAccountBook(book.get());
    MutexLock guard(&window->mutex);
    EXPECT_EQ(c.handedOn, window->handedOn) << c.name;
  }
}

}  // namespace
}  // namespace ms
