#include "cache.hpp"

#include "paths.hpp"

namespace tarn {

std::filesystem::path thumbs_dir() { return cache_root() / "thumbs"; }
std::filesystem::path images_dir() { return cache_root() / "images"; }
std::filesystem::path models_dir() { return cache_root() / "models"; }
std::filesystem::path textures_dir() { return cache_root() / "textures"; }
std::filesystem::path logos_dir() { return cache_root() / "logos"; }
std::filesystem::path collection_heroes_dir() { return cache_root() / "collection-heroes"; }

}  // namespace tarn
