#include "platform/window_state.hpp"
#include "support/test_support.hpp"

#include <sys/stat.h>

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

// A file edited by hand or by another program: values of the wrong kind or
// beyond any screen are left out (the window then opens as on a first
// start), and what is not a small regular file is not read at all (a pipe
// would hold the window's start for ever).
TEST_F(WindowStateTest, ForeignValuesAndFilesAreNotTaken) {
  write_text(window_state_path(),
             R"({"main":{"width":4294968576,"height":1e3,"x":-99999999999,"y":18446744073709551615,)"
             R"("maximized":"yes","fullscreen":1}})");
  auto s = load_window_state();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, 1280);
  EXPECT_EQ(s->height, 800);
  EXPECT_FALSE(s->x);
  EXPECT_FALSE(s->y);
  EXPECT_FALSE(s->maximized);
  EXPECT_FALSE(s->fullscreen);

  write_text(window_state_path(), R"({"main":{"width":1400,"height":900,"pad":")" + std::string(70000, 'x') + "\"}}");
  EXPECT_FALSE(load_window_state());
  fs::remove(window_state_path());
  ASSERT_EQ(::mkfifo(window_state_path().c_str(), 0600), 0);
  EXPECT_FALSE(load_window_state());
}

// Where the window opens in a monitor's work area: the wanted size and
// place where the area has room; otherwise maximised, inside the area, with
// a minimum no larger than it.
TEST(WindowPlacementTest, InsideTheWorkArea) {
  struct Case {
    const char* what;
    WindowState wanted;
    std::optional<ScreenArea> area;
    WindowPlacement expected;
  };
  const WindowState first{};  // a first start: 1280 x 800, centred
  const Case cases[] = {
      {"a large screen keeps the size, centred", first, ScreenArea{0, 0, 1920, 1080},
       {1280, 800, 320, 140, false, 1100, 700}},
      {"a screen of exactly the size", first, ScreenArea{0, 0, 1280, 800}, {1280, 800, 0, 0, false, 1100, 700}},
      {"1366 x 768: too low, maximised", first, ScreenArea{0, 0, 1366, 768}, {1280, 768, 43, 0, true, 1100, 700}},
      {"1366 x 768 under a top panel", first, ScreenArea{0, 27, 1366, 741}, {1280, 741, 43, 27, true, 1100, 700}},
      {"1280 x 720 (or 2560 x 1440 at scale 2)", first, ScreenArea{0, 0, 1280, 720},
       {1280, 720, 0, 0, true, 1100, 700}},
      {"smaller than the minimum", first, ScreenArea{0, 0, 1024, 600}, {1024, 600, 0, 0, true, 1024, 600}},
      {"a second monitor's area", first, ScreenArea{1920, 0, 1366, 768}, {1280, 768, 1963, 0, true, 1100, 700}},
      {"a remembered place that fits holds", {1200, 720, 100, 40, false, false}, ScreenArea{0, 0, 1920, 1080},
       {1200, 720, 100, 40, false, 1100, 700}},
      {"a remembered maximised window stays so", {1200, 720, 100, 40, true, false}, ScreenArea{0, 0, 1920, 1080},
       {1200, 720, 100, 40, true, 1100, 700}},
      {"a remembered size below the minimum grows", {800, 500, 10, 10, false, false}, ScreenArea{0, 0, 1920, 1080},
       {1100, 700, 10, 10, false, 1100, 700}},
      {"a window of a larger monitor", {2400, 1300, 80, 60, false, false}, ScreenArea{0, 0, 1366, 768},
       {1366, 768, 0, 0, true, 1100, 700}},
      {"on an unplugged monitor to the right", {1280, 800, 2200, 300, false, false}, ScreenArea{0, 0, 1920, 1080},
       {1280, 800, 640, 280, false, 1100, 700}},
      {"partly above and left of the area", {1280, 800, -300, -50, false, false}, ScreenArea{0, 27, 1920, 1053},
       {1280, 800, 0, 27, false, 1100, 700}},
      {"no monitor known: as wanted", {1400, 900, 5, 6, false, false}, std::nullopt,
       {1400, 900, 5, 6, false, 1100, 700}},
      {"no monitor known, first start: centred by the toolkit", first, std::nullopt,
       {1280, 800, std::nullopt, std::nullopt, false, 1100, 700}},
  };
  for (const auto& c : cases) {
    const WindowPlacement p = place_window(c.wanted, c.area);
    const WindowPlacement& e = c.expected;
    EXPECT_EQ(p.width, e.width) << c.what;
    EXPECT_EQ(p.height, e.height) << c.what;
    EXPECT_EQ(p.x, e.x) << c.what;
    EXPECT_EQ(p.y, e.y) << c.what;
    EXPECT_EQ(p.maximized, e.maximized) << c.what;
    EXPECT_EQ(p.min_width, e.min_width) << c.what;
    EXPECT_EQ(p.min_height, e.min_height) << c.what;
  }
}

// A window maximised only because the screen is too small for it is not
// remembered as maximised: the next start on a large monitor opens it at
// its size. What the user does with it afterwards is remembered.
TEST(WindowPlacementTest, MaximisedForRoomIsNotTheUsersChoice) {
  const WindowState first{};
  const WindowPlacement small = place_window(first, ScreenArea{0, 0, 1366, 768});
  EXPECT_TRUE(small.maximized);
  EXPECT_TRUE(small.maximized_for_room);
  EXPECT_FALSE(place_window(first, ScreenArea{0, 0, 1920, 1080}).maximized_for_room);
  const WindowState chosen{1280, 800, 0, 0, true, false};
  EXPECT_FALSE(place_window(chosen, ScreenArea{0, 0, 1366, 768}).maximized_for_room);

  struct Case {
    const char* what;
    bool chosen, for_room;
    std::vector<bool> reports, remembered;
  };
  const Case cases[] = {
      {"maximised for room, then left so", false, true, {false, true, true}, {false, false, false}},
      {"unmaximised by the user, maximised again", false, true, {true, false, true}, {false, false, true}},
      {"a large screen: the window's state", false, false, {true, false}, {true, false}},
  };
  for (const auto& c : cases) {
    MaximizedChoice choice(c.chosen, c.for_room);
    std::vector<bool> got;
    for (bool r : c.reports) got.push_back(choice.update(r));
    EXPECT_EQ(got, c.remembered) << c.what;
  }
}
