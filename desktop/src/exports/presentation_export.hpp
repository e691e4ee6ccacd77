#pragma once
// The customer presentation export: `presentation_missing_images` lists the
// large pictures of a project's products that the cache lacks (the page
// downloads them with `ensure_image` first), and `presentation_export_save`
// gathers the project from the local workspace copy, the local catalogues,
// the picture cache and, online, the brand logos and the office name, has
// the pages composed on the blocking pool and saves the PDF where the user
// chooses.
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "catalog/catalog_records.hpp"
#include "exports/presentation_pdf.hpp"
#include "exports/project_export.hpp"

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// "5 Mart 2026".
std::string presentation_date(const std::tm& local);

// The pictures a product of the catalogue may have: 1 to 3.
std::size_t presentation_picture_count(const Product& product);

// One `ensure_image` job per picture of the project's active products that
// is not in the cache.
Result<OJson> presentation_missing_images(const std::vector<Brand>& brands, std::string_view user_id,
                                          std::string_view project_id);

// Everything of the project the composer needs but the backend's parts (the
// brand logos, the office logo and name, which the caller adds); the
// project's own failures ("Proje yerel kopyada bulunamadı", the queue's).
Result<PresentationData> gather_presentation(const std::vector<Brand>& brands, std::string_view user_id,
                                             std::string_view project_id, const ProductOrigins& origins = {});

// The proposed file name: "{name} - Sunum.pdf".
std::string presentation_file_name(std::string_view project_name);

class Dispatcher;
// presentation_missing_images, presentation_export_save (its reply: null
// when the dialog was cancelled, else saved_export_reply with the items the
// document shows without their picture).
void register_presentation_export_commands(Dispatcher& dispatcher);

}  // namespace tarn
