#pragma once
// Remembered size, position and state of the main window, in
// .window-state.json of the application's folder below the roaming
// application-data folder, and where the window opens on the screen it
// finds.
#include <filesystem>
#include <optional>

namespace tarn {

// The window's size on a screen that has room for it, and the least size a
// user can make it, in logical pixels.
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 1100;
inline constexpr int kWindowMinHeight = 700;

struct WindowState {
  int width = kWindowWidth;
  int height = kWindowHeight;
  std::optional<int> x, y;  // none: centred
  bool maximized = false;
  bool fullscreen = false;
};

std::filesystem::path window_state_path();
// The remembered state, or none when there is no usable file.
std::optional<WindowState> load_window_state();
void save_window_state(const WindowState& state);

// A rectangle of the screen in logical pixels: a monitor's work area (what
// panels and docks leave; the whole monitor where nothing says otherwise).
struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// How the window opens.
struct WindowPlacement {
  int width = kWindowWidth, height = kWindowHeight;
  std::optional<int> x, y;  // none: centred by the toolkit (no area known)
  bool maximized = false;
  int min_width = kWindowMinWidth, min_height = kWindowMinHeight;
  // Maximised only because the area has no room for the window: not the
  // user's choice, and not to be remembered as one (MaximizedChoice).
  bool maximized_for_room = false;
};

// Where the window of the remembered (or default) state `wanted` opens in
// the work area `area` of its monitor. Where the area has room, the wanted
// size (at least the minimum) and position hold, and a position is moved
// only as far as it takes to bring the whole window into the area (one
// remembered on a monitor since unplugged). A window larger than the area
// opens maximised with a size that fits it (what it returns to when
// unmaximised), and the minimum is never larger than the area. Without an
// area (no monitor known) the wanted state holds as it is.
WindowPlacement place_window(const WindowState& wanted, const std::optional<ScreenArea>& area);

// Whether the user chose the window maximised, as the remembered state keeps
// it. A window that place_window maximised for room is maximised, but the
// user's choice stays what it was (so a larger monitor later opens it at its
// size), until the user unmaximises it: from then on the window's state is
// the choice. (Before the window is first seen maximised it reports the
// state it was built in, which says nothing of the user.)
class MaximizedChoice {
 public:
  MaximizedChoice(bool chosen = false, bool for_room = false) : chosen_(chosen), for_room_(for_room) {}
  // The window now is (or is not) maximised; answers the user's choice.
  bool update(bool maximized) {
    if (for_room_) {
      if (maximized) {
        seen_maximized_ = true;
        return chosen_;
      }
      if (!seen_maximized_) return chosen_;
      for_room_ = false;
    }
    chosen_ = maximized;
    return chosen_;
  }

 private:
  bool chosen_;
  bool for_room_;
  bool seen_maximized_ = false;
};

}  // namespace tarn
