#include "platform/window_state.hpp"
#include "support/test_support.hpp"

using namespace tarn;
using namespace tarn::testing;

class WindowStateTest : public TempHome {};

TEST_F(WindowStateTest, RoundTripAndUnusableFiles) {
  EXPECT_FALSE(load_window_state());
  EXPECT_EQ(window_state_path(), home() / "roaming" / "com.brivanelle.tarnlibrary" / ".window-state.json");
  save_window_state({1400, 900, 10, 20, true, false});
  auto s = load_window_state();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, 1400);
  EXPECT_EQ(s->height, 900);
  EXPECT_EQ(s->x, 10);
  EXPECT_TRUE(s->maximized);
  for (const char* bad : {"", "{", R"({"main":5})", R"([1])"}) {
    write_text(window_state_path(), bad);
    EXPECT_FALSE(load_window_state()) << bad;
  }
  write_text(window_state_path(), R"({"main":{"width":-5,"height":"x"}})");
  ASSERT_TRUE(load_window_state());
  EXPECT_EQ(load_window_state()->width, 1280);  // nonsense values fall back
  EXPECT_FALSE(load_window_state()->x);         // no position: centred
}
