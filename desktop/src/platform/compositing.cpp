/*
 * Settles whether the page is painted with GPU compositing and gives a reason with either answer.
 * The probe passes EGL's device list and the process environment to the chooser, which reads
 * neither by itself and so can be run on made-up inputs. The first check that matches returns, so
 * the devices count only when no variable has decided.
 */
#include "platform/compositing.hpp"
#include "core/unicode_text.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace tarn {

namespace {

// Mesa's reading of a boolean variable.
bool env_true(const std::optional<std::string>& v) {
  if (!v) return false;
  const std::string s = ascii_lower(*v);
  return s == "1" || s == "true" || s == "y" || s == "yes";
}

// Matches whole words only, since one extension name can begin another. Looking for
// "EGL_EXT_device" in "EGL_EXT_device_query EGL_EXT_device", the hit at 0 ends before '_' and is
// passed over; the one at 21 ends the list and counts.
bool has_extension(std::string_view list, std::string_view name) {
  std::size_t at = 0;
  while ((at = list.find(name, at)) != std::string_view::npos) {
    const bool starts = at == 0 || list[at - 1] == ' ';
    const std::size_t end = at + name.size();
    if (starts && (end == list.size() || list[end] == ' ')) return true;
    at = end;
  }
  return false;
}

}  // namespace

CompositingChoice choose_compositing(const std::optional<std::vector<GlDevice>>& devices,
                                     const std::function<std::optional<std::string>(const char*)>& env) {
  // A value other than "on" or "off", in either case, falls through to the checks below.
  if (auto forced = env("TARN_COMPOSITING")) {
    const std::string f = ascii_lower(*forced);
    if (f == "off") return {false, "TARN_COMPOSITING=off"};
    if (f == "on") return {true, "TARN_COMPOSITING=on"};
  }
  // Only exactly "0" lets this pass; a variable set to an empty string still turns compositing
  // off.
  if (auto v = env("WEBKIT_DISABLE_COMPOSITING_MODE"); v && *v != "0") return {false, "WEBKIT_DISABLE_COMPOSITING_MODE"};
  if (env_true(env("LIBGL_ALWAYS_SOFTWARE"))) return {false, "LIBGL_ALWAYS_SOFTWARE"};
  if (auto g = env("GALLIUM_DRIVER")) {
    static constexpr std::array kSoftware{"llvmpipe", "softpipe", "swr", "lavapipe"};
    const std::string driver = ascii_lower(*g);
    for (const char* s : kSoftware)
      if (driver == s) return {false, "GALLIUM_DRIVER=" + driver};
  }
  // An unread list differs from an empty one, which finds no GPU below and turns compositing off.
  if (!devices) return {true, "EGL aygıtları okunamadı; WebKit'in varsayılanı"};
  const bool gpu = std::any_of(devices->begin(), devices->end(), [](const GlDevice& d) {
    return !has_extension(d.extensions, "EGL_MESA_device_software");
  });
  if (!gpu) return {false, "yalnızca yazılım OpenGL (GPU aygıtı yok)"};
  return {true, "GPU aygıtı var"};
}

std::optional<std::vector<GlDevice>> egl_devices() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client || !has_extension(client, "EGL_EXT_device_enumeration") || !has_extension(client, "EGL_EXT_device_query"))
    return std::nullopt;
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return std::nullopt;
  // EGL writes at most 32 devices and sets count to the number written, which keeps the loop
  // inside the array.
  std::array<EGLDeviceEXT, 32> found{};
  EGLint count = 0;
  if (!query_devices(static_cast<EGLint>(found.size()), found.data(), &count) || count < 0) return std::nullopt;
  std::vector<GlDevice> out;
  for (EGLint i = 0; i < count; ++i) {
    const char* ext = query_string(found[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    // A device without a readable string stays in the list and counts as a GPU, as it lacks the
    // software marker.
    out.push_back({ext ? ext : ""});
  }
  return out;
}

CompositingChoice probe_compositing() {
  return choose_compositing(egl_devices(), [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

}  // namespace tarn
