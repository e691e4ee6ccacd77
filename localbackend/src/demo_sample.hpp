// The demo's sample product package, for trying the administrators' upload
// window with a real package.
#pragma once

#include <filesystem>

namespace localbackend {

inline constexpr const char* kDemoSamplePackage = "QXL-KNP-0088.zip";

// Writes QXL-KNP-0088.zip into `data_dir` when it is missing.
void write_demo_sample_package(const std::filesystem::path& data_dir);

}  // namespace localbackend
