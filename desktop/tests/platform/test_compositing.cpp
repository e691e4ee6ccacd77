#include "platform/compositing.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace tarn;

namespace {

const std::string kSoftware = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
const std::string kGpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";

CompositingChoice choose(std::optional<std::vector<GlDevice>> devices, std::map<std::string, std::string> vars = {}) {
  return choose_compositing(devices, [&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace

TEST(Compositing, OffOnlyWhenNoGpuDeviceIsFound) {
  struct Case {
    const char* what;
    std::optional<std::vector<GlDevice>> devices;
    bool accelerated;
  };
  const std::vector<Case> cases = {
      {"only Mesa's software device (Xvfb, no /dev/dri)", std::vector<GlDevice>{{kSoftware}}, false},
      {"no device at all", std::vector<GlDevice>{}, false},
      {"a GPU beside the software device", std::vector<GlDevice>{{kGpu}, {kSoftware}}, true},
      {"a GPU of another vendor's EGL", std::vector<GlDevice>{{"EGL_NV_device_cuda EGL_EXT_device_drm"}}, true},
      // The name must be a whole word of the list, not a prefix of another.
      {"an extension that merely starts alike", std::vector<GlDevice>{{"EGL_MESA_device_software_x"}}, true},
      {"EGL cannot list its devices: WebKit decides", std::nullopt, true},
  };
  for (const auto& c : cases) EXPECT_EQ(choose(c.devices, {}).accelerated, c.accelerated) << c.what;
}

TEST(Compositing, EnvironmentOverridesTheDevices) {
  const std::vector<GlDevice> gpu{{kGpu}};
  const std::vector<GlDevice> soft{{kSoftware}};
  EXPECT_FALSE(choose(gpu, {{"TARN_COMPOSITING", "off"}}).accelerated);
  EXPECT_TRUE(choose(soft, {{"TARN_COMPOSITING", "ON"}}).accelerated);
  EXPECT_FALSE(choose(gpu, {{"TARN_COMPOSITING", "later"}, {"LIBGL_ALWAYS_SOFTWARE", "true"}}).accelerated);
  EXPECT_TRUE(choose(gpu, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}).accelerated);
  EXPECT_FALSE(choose(gpu, {{"GALLIUM_DRIVER", "llvmpipe"}}).accelerated);
  EXPECT_TRUE(choose(gpu, {{"GALLIUM_DRIVER", "radeonsi"}}).accelerated);
  EXPECT_FALSE(choose(gpu, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}).accelerated);
  EXPECT_TRUE(choose(gpu, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}).accelerated);
}
