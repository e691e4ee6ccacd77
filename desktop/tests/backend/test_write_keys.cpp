// The keys of writes whose outcome is not known, as kept in the data folder
// beside other copies of the program.
#include "backend/write_keys.hpp"
#include "core/app_state.hpp"
#include "core/paths.hpp"
#include "support/test_support.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <future>

using namespace tarn;
using namespace tarn::testing;
using namespace std::chrono_literals;

namespace {

class WriteKeys : public TempHome {};

// Another copy holds the keys' lock and does not let it go (stopped, or hung
// on its folder): a write here still gets its key, and the key is kept.
TEST_F(WriteKeys, ALockHeldForGoodByAnotherCopyDoesNotStopWrites) {
  fs::create_directories(data_root());
  const int held = ::open((data_root() / "pending-write-keys.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // its own open file: a lock of its own, as another copy's

  AppState state{std::nullopt};
  const OJson form{{"subject", "Kilit"}};
  auto first = std::async(std::launch::async, [&] { return pending_write_key(state, "u1", "support_create", form); });
  const bool done = first.wait_for(120s) == std::future_status::ready;
  ::close(held);  // lets a run that waits on it end either way
  ASSERT_TRUE(done) << "the write waited for the other copy's lock";
  const WriteKey key = first.get();
  EXPECT_FALSE(key.key.empty());
  // Once the lock is free, the same form finds the same key.
  const auto again = earlier_write_key(state, "u1", "support_create", form);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key, key.key);
}

}  // namespace
