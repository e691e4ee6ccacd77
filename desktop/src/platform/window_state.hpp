#pragma once
// Remembered size, position and state of the main window, in
// .window-state.json of the application's folder below the roaming
// application-data folder.
#include <filesystem>
#include <optional>

namespace tarn {

struct WindowState {
  int width = 1280;
  int height = 800;
  std::optional<int> x, y;  // none: centred
  bool maximized = false;
  bool fullscreen = false;
};

std::filesystem::path window_state_path();
// The remembered state, or none when there is no usable file.
std::optional<WindowState> load_window_state();
void save_window_state(const WindowState& state);

}  // namespace tarn
