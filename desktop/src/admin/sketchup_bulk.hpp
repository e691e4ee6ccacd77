#pragma once
// The SketchUp models of many existing products at once: every ".skp" file
// directly in a folder is matched to the brand's product whose SKU its name
// carries (QXL-KNP-0088.skp, qxl-knp-0088_sketchup.skp) and uploaded through
// the SketchUp upload core, one file after another, with a progress event
// before each file and one at the end.
#include "core/json.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

inline constexpr std::string_view kSketchupBulkProgressEvent = "admin-sketchup-bulk-progress";

// The ".skp" files directly in the folder (links followed, hidden files
// left out), in ascending path order. Fails with "Klasör okunamadı: {}".
Result<std::vector<std::filesystem::path>> list_skp_files(const std::filesystem::path& folder);
// The SKU a file's stem names: trimmed, ASCII upper case, without one of the
// endings "_SKETCHUP", "-SKETCHUP", "_SKP", "-SKP".
std::string sku_from_skp_stem(std::string_view stem);

class Dispatcher;
// admin_sketchup_bulk.
void register_sketchup_bulk_commands(Dispatcher& dispatcher);

}  // namespace tarn
