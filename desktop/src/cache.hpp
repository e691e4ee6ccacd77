#pragma once
// The download cache below the cache root.
#include <filesystem>

namespace tarn {

std::filesystem::path thumbs_dir();
std::filesystem::path images_dir();
std::filesystem::path models_dir();
std::filesystem::path textures_dir();
std::filesystem::path logos_dir();
std::filesystem::path collection_heroes_dir();

}  // namespace tarn
