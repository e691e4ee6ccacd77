#include "catalog.hpp"

#include "paths.hpp"

namespace tarn {

std::filesystem::path catalog_dir() { return data_root() / "catalog"; }

}  // namespace tarn
