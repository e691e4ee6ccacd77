#pragma once
// The local catalogue of each brand.
#include <filesystem>

namespace tarn {

// The `catalog` folder of the data root.
std::filesystem::path catalog_dir();

}  // namespace tarn
