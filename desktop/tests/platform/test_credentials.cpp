// The credential store: the in-memory double, the Secret Service (run
// headless by the ctest entry credentials_secret_service), and the fallback
// to memory when nobody answers.
#include "platform/credentials.hpp"
#include "accounts/session.hpp"
#include "support/test_support.hpp"

#include <cstdlib>

using namespace tarn;
using namespace tarn::testing;

namespace {

void exercise(CredentialStore& store, const std::string& service) {
  const std::string account = "refresh_token";
  (void)store.remove(service, account);
  auto none = store.read(service, account);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  ASSERT_TRUE(store.write(service, account, "first"));
  ASSERT_TRUE(store.write(service, account, "second"));
  EXPECT_EQ(*store.read(service, account), "second");
  EXPECT_FALSE(*store.read(service + ".other", account));
  ASSERT_TRUE(store.remove(service, account));
  EXPECT_FALSE(*store.read(service, account));
  EXPECT_TRUE(store.remove(service, account));  // absent: still fine
}

}  // namespace

TEST(Credentials, MemoryDouble) {
  MemoryCredentialStore store;
  exercise(store, "svc");
  store.fail_writes("reddedildi");
  EXPECT_EQ(store.write("svc", "a", "x").error(), "reddedildi");
  store.fail_reads("okunamadı");
  EXPECT_EQ(store.read("svc", "a").error(), "okunamadı");
}

// Runs only inside a session bus with an unlocked keyring (see the ctest
// entry credentials_secret_service).
TEST(Credentials, RealSecretService) {
  if (!std::getenv("TARN_SECRET_SERVICE_TEST")) GTEST_SKIP() << "needs a Secret Service (ctest credentials_secret_service)";
  SecretServiceStore store;
  exercise(store, "com.brivanelle.tarnlibrary.test");

  // The session layer on top of it: the earlier entry moves once.
  char tmpl[] = "/tmp/tarn-cred-XXXXXX";
  ::setenv("XDG_DATA_HOME", mkdtemp(tmpl), 1);
  ::unsetenv("KAVO_LOCAL_TEST");
  AppState state(std::nullopt);
  state.credentials = std::make_shared<SystemCredentialStore>();
  ASSERT_TRUE(store.write(std::string(kLegacyCredentialService), "refresh_token", "legacy-token"));
  EXPECT_EQ(load_stored_refresh_token(state), "legacy-token");
  EXPECT_EQ(*store.read("com.brivanelle.tarnlibrary", "refresh_token"), "legacy-token");
  EXPECT_FALSE(*store.read(std::string(kLegacyCredentialService), "refresh_token"));
  delete_stored_refresh_token(state);
  EXPECT_FALSE(*store.read("com.brivanelle.tarnlibrary", "refresh_token"));
  std::filesystem::remove_all(tmpl);
}

TEST(Credentials, NoSecretServiceKeepsTokensInMemory) {
  if (std::getenv("TARN_SECRET_SERVICE_TEST")) GTEST_SKIP() << "a Secret Service answers here";
  char tmpl[] = "/tmp/tarn-cred-XXXXXX";
  ::setenv("XDG_DATA_HOME", mkdtemp(tmpl), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarn-bus", 1);
  SystemCredentialStore store;
  exercise(store, "com.brivanelle.tarnlibrary.test");
  std::filesystem::remove_all(tmpl);
}
