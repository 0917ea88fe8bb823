/*
 * Tests the database job queue on its own with integer jobs, then a login server whose account
 * checks run as jobs on worker threads over a SQLite file. A job is submitted on a registered
 * thread, processed by ProcessOne on any thread with a driver, and its completion is handed back
 * through DeliverOne on the submitting thread. The release callback frees jobs that can no longer
 * be delivered. The fixture builds the table in SetUp, starts polling workers on demand, and in
 * TearDown destroys the server before stopping and joining the workers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "login/database.h"
#include "login/server.h"
#include "platform/system.h"
#include "router/message.h"
#include "router/router.h"
#include "tests/login/login_fixture.h"
#include "tests/login/sqlite_driver.h"
#include "tests/support/test_support.h"
#include "tools/login_client.h"

namespace ms::test {
namespace {

using mz::Database::Driver;
using mz::Database::JobQueue;

template <typename Predicate>
bool WaitFor(Predicate done, int timeoutMs = kWaitMs) {
  // Polls every 2 ms, so the default 3000 ms allows up to 1500 checks; the check after the loop
  // gives the condition one last chance once time has run out.
  for (int waited = 0; waited < timeoutMs; waited += 2) {
    if (done()) return true;
    platform::SleepMilliseconds(2);
  }
  return done();
}

// Jobs over plain ints: the process doubles the request.
struct Recorder {
  std::vector<int> delivered;  // results, or -1 for a failed job
  // Counts jobs freed through the release callback instead of being delivered.
  int released = 0;

  // The request is a heap int; the process step writes a new int holding twice its value, and a
  // failed job reaches the completion with ok false and is recorded as -1.
  void Submit(JobQueue* queue, int value, bool succeed = true) {
    queue->Submit(
        new int(value),
        [succeed](Driver*, void** result, void** request) {
          if (!succeed) return false;
          *result = new int(*static_cast<int*>(*request) * 2);
          return true;
        },
        [this](bool ok, void** result, void** request) {
          delivered.push_back(ok ? *static_cast<int*>(*result) : -1);
          delete static_cast<int*>(*result);
          delete static_cast<int*>(*request);
        },
        [this](void** result, void** request) {
          ++released;
          delete static_cast<int*>(*result);
          delete static_cast<int*>(*request);
        });
  }
};

TEST(JobQueueTest, CompletionsComeBackInOrderOnTheSubmitter) {
  JobQueue queue;
  Recorder recorder;
  queue.RegisterThread();
  recorder.Submit(&queue, 1);
  recorder.Submit(&queue, 2, false);
  recorder.Submit(&queue, 3);
  // Before any processing, the submitter has no completions waiting.
  EXPECT_FALSE(queue.DeliverOne()) << "nothing finished yet";
  std::thread database([&] {
    // A null driver is enough because these jobs never touch it; the loop drains all three jobs on
    // another thread.
    while (queue.ProcessOne(nullptr)) {
    }
  });
  database.join();
  while (queue.DeliverOne()) {
  }
  // Order follows submission: 1 doubles to 2, the failing job gives -1, and 3 doubles to 6.
  EXPECT_EQ((std::vector<int>{2, -1, 6}), recorder.delivered);
  EXPECT_EQ(0, recorder.released);
  queue.UnregisterThread();
}

TEST(JobQueueTest, JobsWhoseSubmitterIsGoneAreReleased) {
  Recorder recorder;
  {
    JobQueue queue;
    queue.RegisterThread();
    recorder.Submit(&queue, 1);  // finished, never delivered
    recorder.Submit(&queue, 2);  // finished after its submitter left
    recorder.Submit(&queue, 3);  // still pending when the queue goes
    // Job 1 finishes while its submitter is still registered but is never delivered.
    EXPECT_TRUE(queue.ProcessOne(nullptr));
    queue.UnregisterThread();
    // Job 2 finishes only after the submitter has unregistered.
    EXPECT_TRUE(queue.ProcessOne(nullptr));
    EXPECT_FALSE(queue.DeliverOne()) << "an unregistered thread has nothing to deliver";
  }
  EXPECT_TRUE(recorder.delivered.empty());
  // Job 3 is still pending when the queue is destroyed, so all three jobs come back through
  // release and none through delivery.
  EXPECT_EQ(3, recorder.released);
}

// A login server whose logins are checked by database jobs, with two
// database threads over a SQLite file.
class DatabaseLoginTest : public testing::Test {
 protected:
  void SetUp() override {
    SqliteDriver setup(folder_.File("accounts.db"));
    ASSERT_TRUE(setup.ok());
    // Besides the valid row, one uid does not fit in 32 bits and one holds no number; both logins
    // must be refused.
    ASSERT_TRUE(setup.Exec("CREATE TABLE users (uid TEXT, username TEXT, password TEXT);"
                           "INSERT INTO users VALUES ('42', 'player', 'secret');"
                           "INSERT INTO users VALUES ('4294967296', 'toobig', 'x');"
                           "INSERT INTO users VALUES ('abc', 'noNumber', 'x');"));
  }
  void TearDown() override {
    // The server is destroyed while the workers still run; setting the flag then ends their loops,
    // and join waits for each one.
    server_.reset();
    stop_.store(true);
    for (auto& worker : workers_) worker.join();
  }

  void StartWorkers(const std::string& file, int count) {
    for (int i = 0; i < count; ++i) {
      // Each worker opens its own driver on the shared file and sleeps 1 ms whenever the queue has
      // no job for it.
      workers_.emplace_back([this, path = folder_.File(file)] {
        SqliteDriver driver(path);
        while (!stop_.load()) {
          if (!queue_.ProcessOne(&driver)) platform::SleepMilliseconds(1);
        }
      });
    }
  }
  void StartServer() {
    router_.Register("queue_server");
    router_.Register("game_server");
    mz::auth::ServerOptions options;
    options.port = 0;
    options.router = &router_;
    options.settings = &settings_;
    server_ = std::make_unique<mz::auth::Server>("127.0.0.1", options);
    // The queue is attached before Start so the server's passes can submit login checks to it.
    server_->AttachJobQueue(&queue_);
    ASSERT_TRUE(server_->Start());
  }
  std::unique_ptr<tools::LoginClient> Greeted() {
    auto client = std::make_unique<tools::LoginClient>(tools::MakeLoginCiphers(settings_));
    EXPECT_TRUE(client->Connect(server_->port()));
    EXPECT_TRUE(client->ReadGreeting(kWaitMs));
    return client;
  }

  TempFolder folder_;
  Settings settings_ = TestSettings();
  mz::Router router_;
  JobQueue queue_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
  std::unique_ptr<mz::auth::Server> server_;
};

TEST_F(DatabaseLoginTest, AccountsAreCheckedInTheDatabase) {
  StartWorkers("accounts.db", 2);
  StartServer();
  struct Case {
    const char* user;
    const char* password;
    tools::LoginReply::Kind want;
  };
  const Case kCases[] = {
      {"player", "secret", tools::LoginReply::kAccepted},
      {"player", "wrong", tools::LoginReply::kRefused},         // no row
      {"player", "' OR '1'='1", tools::LoginReply::kRefused},   // bound, never pasted
      {"toobig", "x", tools::LoginReply::kRefused},             // uid beyond 32 bits
      {"noNumber", "x", tools::LoginReply::kRefused},           // uid text holds no number
  };
  for (const Case& c : kCases) {
    auto client = Greeted();
    tools::LoginReply reply;
    ASSERT_TRUE(client->Login(c.user, c.password, &reply, kWaitMs)) << c.user;
    EXPECT_EQ(c.want, reply.kind) << c.user << " / " << c.password;
  }
}

TEST_F(DatabaseLoginTest, TheAccountsUidTravelsWithTheToken) {
  StartWorkers("accounts.db", 1);
  StartServer();
  auto client = Greeted();
  tools::LoginReply reply;
  ASSERT_TRUE(client->Login("player", "secret", &reply, kWaitMs));
  ASSERT_EQ(tools::LoginReply::kAccepted, reply.kind);
  ASSERT_TRUE(client->SendSealed(tools::ServerLoginRequestBody(client->loginKeyA(), client->loginKeyB(), 102)));
  std::string text;
  ASSERT_TRUE(WaitFor([&] { return router_.Receive("queue_server", &text); }));
  // The uid 42 from the account's row reaches the queue server inside the token message.
  EXPECT_EQ(42u, mz::ReadUnsigned(mz::ParseMessage(text), "uid")) << text;
}

TEST_F(DatabaseLoginTest, AFailedQueryRefuses) {
  // Opening the driver creates the file without a users table, so the login query fails.
  SqliteDriver empty(folder_.File("empty.db"));  // no users table: the query fails
  ASSERT_TRUE(empty.ok());
  StartWorkers("empty.db", 1);
  StartServer();
  auto client = Greeted();
  tools::LoginReply reply;
  ASSERT_TRUE(client->Login("player", "secret", &reply, kWaitMs));
  EXPECT_EQ(tools::LoginReply::kRefused, reply.kind);
}

TEST_F(DatabaseLoginTest, AClientGoneBeforeCompletionIsNotAnswered) {
  // No workers run yet, so the login job stays pending, which lets the test count it.
  StartServer();
  auto gone = Greeted();
  ASSERT_TRUE(gone->SendSealed(tools::LoginRequestBody(tools::MakeLoginCiphers(settings_), "player", "secret")));
  ASSERT_TRUE(WaitFor([&] { return queue_.PendingCount() == 1; }));
  gone.reset();
  std::uint64_t seen = server_->passes();
  // An idle server runs passes only when woken; the test wakes it.
  ASSERT_TRUE(WaitFor([&] {
    // Each wake lets the idle server run a pass; three passes past the count seen earlier give it
    // time to notice the closed client.
    server_->Wake();
    return server_->passes() >= seen + 3;
  }));  // removed by now

  // The job completes for a client that no longer exists; the next client
  // is served as usual by the same database thread.
  StartWorkers("accounts.db", 1);
  auto next = Greeted();
  tools::LoginReply reply;
  ASSERT_TRUE(next->Login("player", "secret", &reply, kWaitMs));
  EXPECT_EQ(tools::LoginReply::kAccepted, reply.kind);
  EXPECT_FALSE(next->connection().Readable(0)) << "the first job's answer went nowhere";
}

}  // namespace
}  // namespace ms::test
