#pragma once
// Whether the web view should composite its page with the GPU. WebKit's
// accelerated compositing draws every layer through OpenGL; where the only
// OpenGL is a software rasteriser (Mesa's llvmpipe or softpipe: a machine or
// virtual machine without a GPU, a remote X display, Xvfb) that costs the
// web process hundreds of milliseconds at start and a copy of every layer in
// memory, while painting without it is quicker. So compositing is turned off
// when no GPU device is found, and left to WebKit otherwise.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// One device that EGL offers: its extension string.
struct GlDevice {
  std::string extensions;
};

struct CompositingChoice {
  bool accelerated = true;  // false: the page is painted without compositing
  std::string reason;       // for the log line
};

// Decides from the devices EGL listed (nullopt: the list could not be read)
// and the environment (`env` answers a variable's value, or nullopt):
//   TARN_COMPOSITING "on" or "off" decides;
//   WEBKIT_DISABLE_COMPOSITING_MODE set: WebKit already paints without it;
//   LIBGL_ALWAYS_SOFTWARE true, or GALLIUM_DRIVER naming a software
//   rasteriser: off;
//   every listed device a software one (or none listed): off;
//   otherwise (a GPU device, or nothing known): WebKit's default.
CompositingChoice choose_compositing(const std::optional<std::vector<GlDevice>>& devices,
                                     const std::function<std::optional<std::string>(const char*)>& env);

// The devices of the system's EGL (through EGL_EXT_device_enumeration; no
// driver is loaded and no context made), or nullopt when EGL cannot list them.
std::optional<std::vector<GlDevice>> egl_devices();

// Both together, with the process environment.
CompositingChoice probe_compositing();

}  // namespace tarn
