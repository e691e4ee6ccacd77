// The keys of writes whose outcome is not known, as kept in the data folder
// beside other copies of the program.
#include "backend/write_keys.hpp"
#include "core/app_state.hpp"
#include "core/paths.hpp"
#include "core/timefmt.hpp"
#include "support/test_processes.hpp"
#include "support/test_support.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

using namespace tarn;
using namespace tarn::testing;
using namespace std::chrono_literals;

namespace {

fs::path keys_file() { return data_root() / "pending-write-keys"; }
fs::path keys_lock() { return data_root() / "pending-write-keys.lock"; }

// Another copy's hold of the keys' lock: its own open file, so a lock of
// its own, as another copy's; it never lets go until released (a copy that
// stopped while holding it).
class HeldLock {
 public:
  HeldLock() {
    fs::create_directories(data_root());
    fd_ = ::open(keys_lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// The flushes of the keys file's temporaries: the next one stalls until
// let go (a copy stopped, or hung on its folder, between its read of the
// keys and its rename), or fails (a full disk); every other is a true one.
namespace flush {
enum Next { normal, stall, failure };
std::atomic<int> next{normal};
std::atomic<bool> stalled{false};
std::atomic<bool> let_go{false};

bool is_keys_temporary(int fd) {
  std::error_code ec;
  const std::string name = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd), ec).filename().string();
  return !ec && name.starts_with("pending-write-keys.") && name.ends_with(".tmp");
}

int call(int fd) {
  if (is_keys_temporary(fd)) {
    int expected = stall;
    if (next.compare_exchange_strong(expected, normal)) {
      stalled = true;
      const auto until = std::chrono::steady_clock::now() + 300s;
      while (!let_go && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    }
    expected = failure;
    if (next.compare_exchange_strong(expected, normal)) {
      errno = EIO;
      return -1;
    }
  }
  return ::fsync(fd);
}

void arm(Next what) {
  stalled = false;
  let_go = false;
  next = what;
}
}  // namespace flush

bool eventually(const std::function<bool()>& holds, std::chrono::seconds limit = 120s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class WriteKeys : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_app_dirs());
    flush::arm(flush::normal);
    before_ = set_sync_call(&flush::call);
  }
  void TearDown() override {
    flush::let_go = true;
    set_sync_call(before_);
    TempHome::TearDown();
  }

  static std::size_t gave_up_lines() {
    const std::string log = read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log"));
    std::size_t n = 0;
    for (auto at = log.find("kilidi alınamadı"); at != std::string::npos; at = log.find("kilidi alınamadı", at + 1))
      ++n;
    return n;
  }
  // This process's open descriptors of the keys' lock.
  static std::size_t lock_descriptors() {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(e.path(), link_ec) == keys_lock()) ++n;
    }
    return n;
  }

 private:
  SyncFn before_ = nullptr;
};

OJson form(std::string_view subject) { return OJson{{"subject", subject}}; }

// The key of a write that must get one (there is room for it).
WriteKey key_for(AppState& state, std::string_view user, std::string_view command, const OJson& content) {
  auto key = pending_write_key(state, user, command, content);
  EXPECT_TRUE(key) << (key ? std::string() : key.error());
  return key ? *key : WriteKey{};
}

// Another copy holds the keys' lock and does not let it go (stopped, or hung
// on its folder): a write here still gets its key, and the key is kept.
TEST_F(WriteKeys, ALockHeldForGoodByAnotherCopyDoesNotStopWrites) {
  HeldLock other;
  ASSERT_TRUE(other.held());

  AppState state{std::nullopt};
  const OJson ticket = form("Kilit");
  auto first = std::async(std::launch::async, [&] { return key_for(state, "u1", "support_create", ticket); });
  const bool done = first.wait_for(120s) == std::future_status::ready;
  other.release();  // lets a run that waits on it end either way
  ASSERT_TRUE(done) << "the write waited for the other copy's lock";
  const WriteKey key = first.get();
  EXPECT_FALSE(key.key.empty());
  // Once the lock is free, the same form finds the same key.
  const auto again = earlier_write_key(state, "u1", "support_create", ticket);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key, key.key);
}

// A lock held for good is waited for once: not again at each step of the
// same write (choose, look, settle), nor by a write of another thread
// meanwhile, and a thread waiting for it holds up no other thread's use of
// the run's keys. Once it was had again, a copy that stops holding it later
// is waited for again.
TEST_F(WriteKeys, ALockHeldForGoodIsWaitedForOnceAndOutsideTheRunsKeys) {
  auto other = std::make_unique<HeldLock>();
  ASSERT_TRUE(other->held());
  AppState state{std::nullopt};
  const OJson a = form("Birinci"), b = form("İkinci"), c = form("Üçüncü");

  auto first = std::async(std::launch::async, [&] { return key_for(state, "u1", "support_create", a); });
  ASSERT_TRUE(eventually([] { return lock_descriptors() >= 2; })) << "the first write never opened the lock";
  // The first write is at the lock now: the run's keys are free meanwhile.
  bool waited_out = true;
  state.pending_write_keys.with([&](auto&) { waited_out = gave_up_lines() > 0; });
  EXPECT_FALSE(waited_out) << "the run's keys were held while a write waited for the lock";
  auto second = std::async(std::launch::async, [&] { return key_for(state, "u1", "support_create", b); });

  ASSERT_EQ(first.wait_for(120s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(120s), std::future_status::ready);
  const WriteKey first_key = first.get(), second_key = second.get();
  const auto looked = earlier_write_key(state, "u1", "support_create", a);
  ASSERT_TRUE(looked);
  EXPECT_EQ(looked->key, first_key.key);
  settle_write_key(state, first_key);
  const WriteKey third_key = key_for(state, "u1", "support_create", c);
  EXPECT_EQ(gave_up_lines(), 1u) << "the lock held for good was waited for more than once";

  // Let go: the next step has it, and finds every key the steps without it kept.
  other.reset();
  EXPECT_FALSE(earlier_write_key(state, "u1", "support_create", a));
  ASSERT_TRUE(earlier_write_key(state, "u1", "support_create", b));
  EXPECT_EQ(earlier_write_key(state, "u1", "support_create", b)->key, second_key.key);
  // Held for good once more: waited for again, once.
  other = std::make_unique<HeldLock>();
  ASSERT_TRUE(other->held());
  settle_write_key(state, second_key);
  settle_write_key(state, third_key);
  EXPECT_EQ(gave_up_lines(), 2u);
  other.reset();
  AppState restarted{std::nullopt};
  EXPECT_FALSE(earlier_write_key(restarted, "u1", "support_create", b));
  EXPECT_FALSE(earlier_write_key(restarted, "u1", "support_create", c));
}

// One copy stopped between its read of the keys and its write (holding the
// lock, or having gone on without it), while the other added a key: the
// stopped one, resumed, makes its own change on the file as it stands then,
// and never writes back the keys it read before it stopped (the other's key
// lost would let that write be made twice).
TEST_F(WriteKeys, ACopyResumedAfterStoppingMidChangeKeepsTheKeysAddedMeanwhile) {
  enum class Step { add, settle };
  struct Case {
    const char* name;
    bool without_lock;  // the stopped copy went on without the lock (held for good elsewhere)
    Step stopped_step;  // of the key "A"; "C" is there before
  };
  const Case cases[] = {
      {"holder stopped while adding", false, Step::add},
      {"holder stopped while settling", false, Step::settle},
      {"copy without the lock stopped while adding", true, Step::add},
      {"copy without the lock stopped while settling", true, Step::settle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(keys_file(), ec);
    AppState here{std::nullopt}, there{std::nullopt};
    const OJson form_a = form(std::string(c.name) + " A"), form_b = form(std::string(c.name) + " B"),
                form_c = form(std::string(c.name) + " C");
    const WriteKey key_c = key_for(here, "u1", "support_create", form_c);
    std::optional<WriteKey> key_a;
    if (c.stopped_step == Step::settle) key_a = key_for(here, "u1", "support_create", form_a);

    auto other = std::make_unique<HeldLock>();
    if (!c.without_lock) other.reset();
    flush::arm(flush::stall);
    auto stopped = std::async(std::launch::async, [&] {
      if (c.stopped_step == Step::add) key_a = key_for(here, "u1", "support_create", form_a);
      else settle_write_key(here, *key_a);
    });
    ASSERT_TRUE(eventually([] { return flush::stalled.load(); })) << "the step never wrote";
    other.reset();  // a copy without the lock may meet one holding it
    const WriteKey key_b = key_for(there, "u2", "support_create", form_b);
    flush::let_go = true;
    ASSERT_EQ(stopped.wait_for(120s), std::future_status::ready);

    AppState restarted{std::nullopt};
    const auto b = earlier_write_key(restarted, "u2", "support_create", form_b);
    EXPECT_TRUE(b) << "the key added meanwhile was lost:\n" << read_text(keys_file());
    if (b) {
      EXPECT_EQ(b->key, key_b.key);
    }
    const auto a = earlier_write_key(restarted, "u1", "support_create", form_a);
    if (c.stopped_step == Step::add) {
      EXPECT_TRUE(a) << read_text(keys_file());
      if (a) {
        EXPECT_EQ(a->key, key_a->key);
      }
    } else {
      EXPECT_FALSE(a) << read_text(keys_file());
    }
    const auto kept_c = earlier_write_key(restarted, "u1", "support_create", form_c);
    EXPECT_TRUE(kept_c) << read_text(keys_file());
    if (kept_c) {
      EXPECT_EQ(kept_c->key, key_c.key);
    }
  }
}

// A key this run could not store (the disk full) is kept in memory until a
// later store; that store adds it to the file as it is then, and brings
// back no key another copy settled meanwhile (with it back, that copy's
// next write of the same form would be taken for the settled one, and not
// made).
TEST_F(WriteKeys, AKeyKeptInMemoryBringsBackNoKeySettledMeanwhile) {
  AppState here{std::nullopt}, there{std::nullopt};
  const OJson ours = form("Bellekte"), theirs = form("Diğer kopyanın");
  const WriteKey their_key = key_for(there, "u2", "support_create", theirs);
  flush::arm(flush::failure);
  const WriteKey our_key = key_for(here, "u1", "support_create", ours);
  ASSERT_EQ(flush::next.load(), flush::normal) << "the store did not flush";
  settle_write_key(there, their_key);
  // The next step here stores what it kept.
  const auto again = earlier_write_key(here, "u1", "support_create", ours);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key, our_key.key);

  AppState restarted{std::nullopt};
  const auto kept = earlier_write_key(restarted, "u1", "support_create", ours);
  ASSERT_TRUE(kept) << read_text(keys_file());
  EXPECT_EQ(kept->key, our_key.key);
  EXPECT_FALSE(earlier_write_key(restarted, "u2", "support_create", theirs)) << read_text(keys_file());
  EXPECT_NE(key_for(there, "u2", "support_create", theirs).key, their_key.key);
}

// A settle this run could not store (the disk full) stays done: the same
// form sent again is a new write with a new key, kept as the other keys
// this run could not store, and the next store takes the settled key out
// of the file (found again, the new write would carry the old key and be
// taken by the service for the write already made).
TEST_F(WriteKeys, ASettleThatCouldNotBeStoredIsNotUndone) {
  AppState here{std::nullopt};
  const OJson other = form("Başka"), done = form("Yapıldı");
  const WriteKey other_key = key_for(here, "u1", "support_create", other);
  const WriteKey key = key_for(here, "u1", "support_create", done);
  flush::arm(flush::failure);
  settle_write_key(here, key);
  ASSERT_EQ(flush::next.load(), flush::normal) << "the store did not flush";
  flush::arm(flush::failure);
  const WriteKey next = key_for(here, "u1", "support_create", done);
  ASSERT_NE(next.key, key.key) << "the settled key was brought back";
  ASSERT_EQ(flush::next.load(), flush::normal) << "the store did not flush";
  EXPECT_EQ(key_for(here, "u1", "support_create", done).key, next.key);

  AppState restarted{std::nullopt};
  const auto found = earlier_write_key(restarted, "u1", "support_create", done);
  ASSERT_TRUE(found) << read_text(keys_file());
  EXPECT_EQ(found->key, next.key);
  const auto kept = earlier_write_key(restarted, "u1", "support_create", other);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->key, other_key.key);
}

// As many records as are kept, all of writes whose outcome is open (some
// kept only in this run's memory, the disk full): a new write is refused in
// words and no record is dropped to make room (a form whose record went
// would be made twice when sent again); a record settled makes room.
TEST_F(WriteKeys, WithAsManyRecordsAsAreKeptANewWriteIsRefusedAndNoneIsDropped) {
  AppState there{std::nullopt}, here{std::nullopt};
  for (std::size_t i = 0; i + 1 < kMaxPendingRecords; ++i)
    key_for(there, "u2", "support_create", form("Dolu " + std::to_string(i)));
  flush::arm(flush::failure);
  const WriteKey in_memory = key_for(here, "u1", "support_create", form("Bellekte"));
  ASSERT_EQ(flush::next.load(), flush::normal) << "the store did not flush";

  auto refused = begin_pending_write(here, "u1", "price_request_create", form("Bir fazlası"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kPendingFullText);
  EXPECT_FALSE(pending_write_key(there, "u2", "support_create", form("Bir fazlası")));
  // None went: the first, the last and the one kept in memory are found.
  AppState restarted{std::nullopt};
  EXPECT_TRUE(earlier_write_key(restarted, "u2", "support_create", form("Dolu 0")));
  EXPECT_TRUE(earlier_write_key(restarted, "u2", "support_create", form("Dolu 254")));
  const auto kept = earlier_write_key(restarted, "u1", "support_create", form("Bellekte"));
  ASSERT_TRUE(kept) << read_text(keys_file());
  EXPECT_EQ(kept->key, in_memory.key);

  settle_write_key(restarted, *kept);
  auto room = begin_pending_write(restarted, "u1", "price_request_create", form("Bir fazlası"));
  ASSERT_TRUE(room) << room.error();
  EXPECT_FALSE(room->earlier);
}

// A write settled by reading keeps no key, only when its first send began:
// the same form finds that record (also after a new start) until it is
// settled; then the same form is a new write. A record older than its
// lifetime is no longer found.
TEST_F(WriteKeys, APendingWriteKeepsWhenItsFirstSendBeganUntilSettled) {
  AppState state{std::nullopt};
  const OJson request = form("Talep");
  auto first = begin_pending_write(state, "u1", "price_request_create", request);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->earlier);
  EXPECT_TRUE(first->key.empty());
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  EXPECT_LE(std::llabs(first->began_ms - now_ms), 60'000);
  EXPECT_EQ(read_text(keys_file()).find("\t-\t"), 32u);  // no key, only the time

  AppState restarted{std::nullopt};
  auto again = begin_pending_write(restarted, "u1", "price_request_create", request);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->earlier);
  EXPECT_EQ(again->began_ms, first->began_ms);
  EXPECT_FALSE(begin_pending_write(restarted, "u2", "price_request_create", request)->earlier);  // another user's

  settle_pending_write(restarted, *again);
  EXPECT_FALSE(earlier_pending_write(restarted, "u1", "price_request_create", request));
  EXPECT_FALSE(begin_pending_write(state, "u1", "price_request_create", request)->earlier);

  // Eight days old: gone; six days: kept.
  const auto line_of = [&](std::int64_t age_days, std::string_view slot) {
    return fmt::format("{}\t-\t{}\n", slot, now_ms - age_days * 24 * 3600 * 1000);
  };
  const std::string slot_a(32, 'a'), slot_b(32, 'b');
  write_text(keys_file(), line_of(8, slot_a) + line_of(6, slot_b));
  AppState later{std::nullopt};
  (void)begin_pending_write(later, "u9", "price_request_create", form("Yeni"));
  const std::string now_text = read_text(keys_file());
  EXPECT_EQ(now_text.find(slot_a), std::string::npos) << now_text;
  EXPECT_NE(now_text.find(slot_b), std::string::npos) << now_text;
}

// What stands where the keys file belongs, when it is not the file this
// program wrote: a link is not followed (what it names stays as it was), a
// FIFO is not waited on, a folder is left alone, damaged lines are dropped
// and whole ones kept. A write gets its key whatever stands there, and the
// same form finds the same key in this run.
TEST_F(WriteKeys, WhateverStandsForTheKeysFileAWriteGetsAKeyAndNothingIsFollowed) {
  AppState seeding{std::nullopt};
  const OJson kept_form = form("Önceden");
  const WriteKey kept = key_for(seeding, "u1", "support_create", kept_form);
  const std::string whole_line = read_text(keys_file());
  const fs::path named = home() / "named-by-the-link";
  struct Case {
    const char* name;
    std::function<void()> make;
    bool keeps_earlier;  // the key stored before is still found
  };
  const Case cases[] = {
      {"link", [&] { write_text(named, whole_line); fs::create_symlink(named, keys_file()); }, false},
      {"fifo", [] { ASSERT_EQ(::mkfifo(keys_file().c_str(), 0600), 0); }, false},
      {"folder", [] { fs::create_directories(keys_file() / "inside"); }, false},
      {"damaged",
       [&] { write_text(keys_file(), std::string("\x01\xff yarım\tsatır\n") + whole_line + "kesik\t12"); }, true},
      {"damaged at length",
       [&] { write_text(keys_file(), std::string(40 * 1024, 'x') + "\n" + whole_line); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(keys_file(), ec);
    fs::remove(named, ec);
    c.make();
    AppState state{std::nullopt};
    const OJson ticket = form(std::string("Yeni ") + c.name);
    const WriteKey key = key_for(state, "u1", "support_create", ticket);
    EXPECT_FALSE(key.key.empty());
    const auto again = earlier_write_key(state, "u1", "support_create", ticket);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->key, key.key);
    const auto earlier = earlier_write_key(state, "u1", "support_create", kept_form);
    EXPECT_EQ(earlier.has_value(), c.keeps_earlier);
    if (earlier) {
      EXPECT_EQ(earlier->key, kept.key);
    }
    if (fs::exists(named)) {
      EXPECT_EQ(read_text(named), whole_line);
    }
    if (std::string_view(c.name) == "folder") {
      EXPECT_TRUE(fs::is_directory(keys_file() / "inside"));
    }
    if (std::string_view(c.name).starts_with("damaged")) {
      // The whole lines are used, the rest is said in the log, and the file
      // as it was is kept beside it.
      const std::string text = read_text(keys_file());
      EXPECT_EQ(text.find("yarım"), std::string::npos) << text;
      EXPECT_EQ(text.find("kesik"), std::string::npos) << text;
      EXPECT_EQ(text.find("xxxx"), std::string::npos);
      const std::string log = read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log"));
      EXPECT_NE(log.find("bekleyen yazma kayıtları dosyası bozuk"), std::string::npos) << log;
      const std::string damaged = read_text(data_root() / "pending-write-keys.damaged");
      EXPECT_NE(damaged.find(whole_line), std::string::npos);
      EXPECT_NE(damaged.find(c.name == std::string("damaged") ? "yarım" : "xxxx"), std::string::npos);
    }
    settle_write_key(state, key);
    EXPECT_FALSE(earlier_write_key(state, "u1", "support_create", ticket));
  }
}

// Where no file lock works (every flock answers ENOLCK; run by
// WriteKeys.KeysAreKeptWhereNoFileLockWorks), the keys are read and written
// without the lock at once: no wait, no give-up remembered or said, the
// refusal said in the log, and the lock's descriptor not kept.
class WriteKeysWithoutLocks : public WriteKeys {
 protected:
  void SetUp() override {
    WriteKeys::SetUp();
    const int fd = ::open(data_root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool locks_work = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    if (locks_work) GTEST_SKIP() << "run by WriteKeys.KeysAreKeptWhereNoFileLockWorks";
  }
  static std::size_t log_count(std::string_view part) {
    const std::string log = read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log"));
    std::size_t n = 0;
    for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
    return n;
  }
};

TEST_F(WriteKeysWithoutLocks, AWriteGetsAKeyKeptWithoutTheLockAndSaysSo) {
  AppState state{std::nullopt};
  const OJson ticket = form("Kilitsiz");
  const WriteKey key = key_for(state, "u1", "support_create", ticket);
  EXPECT_FALSE(key.key.empty());
  EXPECT_EQ(lock_descriptors(), 0u);
  AppState restarted{std::nullopt};
  const auto kept = earlier_write_key(restarted, "u1", "support_create", ticket);
  ASSERT_TRUE(kept) << read_text(keys_file());
  EXPECT_EQ(kept->key, key.key);
  // Each step said the lock was refused; none took it for a copy holding it.
  EXPECT_GE(log_count("kilitsiz devam ediliyor"), 2u);
  EXPECT_EQ(log_count("saniyedir"), 0u);
  settle_write_key(restarted, *kept);
  AppState after{std::nullopt};
  EXPECT_FALSE(earlier_write_key(after, "u1", "support_create", ticket));
  EXPECT_EQ(lock_descriptors(), 0u);
}

TEST_F(WriteKeys, KeysAreKeptWhereNoFileLockWorks) {
  EXPECT_TRUE(tarn::testing::passes_without_file_locks("WriteKeysWithoutLocks.*"))
      << "the keys failed without file locks (the output is above)";
}

}  // namespace

// What a write notes before its first send (the rows like it the service
// already holds) is kept with its record: the same form finds it after a new
// start, and a row among them is never taken for what the write made. A line
// as the earlier versions wrote it (no such fields) still reads; a note that
// cannot be read leaves nothing pending, as nothing was sent.
TEST_F(WriteKeys, RowsThereBeforeTheFirstSendAreKeptWithItsRecord) {
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  const std::string old_slot(32, 'c');
  write_text(keys_file(), fmt::format("{}\t-\t{}\n", old_slot, now_ms - 60'000));
  AppState state{std::nullopt};
  const OJson request = form("Talep");
  auto first = begin_pending_write(state, "u1", "price_request_create", request);
  ASSERT_TRUE(first) << first.error();
  const std::string twin = "8f0c6a52-3c1e-4d7a-9b0e-2f4d5c6b7a81", other = "1b2c3d4e-5f60-4718-8a9b-0c1d2e3f4a5b";
  std::string since;
  auto noted = note_rows_before(state, *first, [&](const std::string& from) -> Result<std::vector<std::string>> {
    since = from;
    return std::vector<std::string>{twin, other};
  });
  ASSERT_TRUE(noted) << noted.error();
  // No clock of the service known here: this computer's, with the margin.
  EXPECT_EQ(since, made_since_stamp(first->began_ms));

  AppState restarted{std::nullopt};
  auto again = begin_pending_write(restarted, "u1", "price_request_create", request);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->earlier);
  EXPECT_EQ(again->began_ms, first->began_ms);
  EXPECT_TRUE(again->existed_before(twin));
  EXPECT_TRUE(again->existed_before("8F0C6A52-3C1E-4D7A-9B0E-2F4D5C6B7A81"));
  EXPECT_FALSE(again->existed_before("00000000-0000-4000-8000-000000000000"));
  // The earlier version's line is still there, read as it was.
  EXPECT_NE(read_text(keys_file()).find(old_slot + "\t-\t" + std::to_string(now_ms - 60'000)), std::string::npos);

  settle_pending_write(restarted, *again);
  auto fresh = begin_pending_write(restarted, "u1", "price_request_create", request);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->rows_before.empty());
  auto unread = note_rows_before(restarted, *fresh, [](const std::string&) -> Result<std::vector<std::string>> {
    return fail("Fiyat talepleri alınamadı");
  });
  EXPECT_FALSE(unread);
  EXPECT_FALSE(earlier_pending_write(restarted, "u1", "price_request_create", request));
}
