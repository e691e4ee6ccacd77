#pragma once
// The product console's changes to one product or a selection:
// `admin_update_product` (the edit form's save: the fields the form changed,
// a new .max model for one renderer, the removal of another, written only
// while the row is as the form found it when it opened),
// `admin_pick_product_model`, `admin_set_product_active` (archive and
// restore), `admin_bulk_set_collection` (chunks of 100 ids), and the
// product's SketchUp model attached or detached at once
// (`admin_sketchup_upload`, `admin_sketchup_remove`).
#include "admin/admin.hpp"
#include "core/json.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

inline constexpr std::size_t kBulkMoveChunk = 100;

// The edit form as the page sends it. `opened` is the product's row as the
// form showed it when it opened: what the form changed is what differs from
// it, and the write goes through only while the row still is that row (its
// `updated_at`). Without it the row as read by the save stands in.
struct ProductEdit {
  std::optional<std::string> model_local;
  std::optional<std::string> model_renderer;
  std::optional<std::string> remove_renderer;
  std::string name;
  std::string collection;
  std::string category;
  std::optional<std::string> subcategory;
  std::optional<double> w_cm;
  std::optional<double> d_cm;
  std::optional<double> h_cm;
  std::vector<std::string> materials;
  std::vector<std::string> colors;
  std::vector<std::string> tags;
  std::string version;
  std::optional<std::int64_t> poly_count;
  std::optional<AdminProductRow> opened;

  static constexpr std::string_view record_name = "ProductEdit";
  static constexpr auto fields() {
    using record::field;
    using record::field_or_default;
    using F = ProductEdit;
    return std::tuple{field("model_local", &F::model_local),
                      field("model_renderer", &F::model_renderer),
                      field("remove_renderer", &F::remove_renderer),
                      field("name", &F::name),
                      field("collection", &F::collection),
                      field("category", &F::category),
                      field("subcategory", &F::subcategory),
                      field("w_cm", &F::w_cm),
                      field("d_cm", &F::d_cm),
                      field("h_cm", &F::h_cm),
                      field_or_default("materials", &F::materials),
                      field_or_default("colors", &F::colors),
                      field_or_default("tags", &F::tags),
                      field("version", &F::version),
                      field("poly_count", &F::poly_count),
                      field("opened", &F::opened)};
  }
};

// The form's rules before anything is sent: "sürüm boş olamaz", then the
// first dimension that is given but not a finite number above 0, then the
// first size or a polygon count outside the bounds of core/bounds.hpp,
// then the missing publish fields ("ürün adı", "kategori", "genişlik", "derinlik",
// "yükseklik", "materyal", "renk"). A draft may miss them (the list is the
// answer); a published product fails with "{} boş olamaz" naming them.
Result<std::vector<std::string>> dogrula_edit(const ProductEdit& form, bool draft);

// The words of a save refused because the row changed after the form
// opened hold these (the page tells such a refusal from others by them).
inline constexpr std::string_view kChangedSinceOpenedWords = "bu formu açtığınızdan sonra";
// Such a refusal that still put the save's new model on the product (its
// file had replaced the product's own) says so with these.
inline constexpr std::string_view kModelKeptWords = "modeli ürüne kaydedildi";

// The fields of a product row the edit form shows or writes that differ
// between `before` and `after`, by their Turkish names, in the form's order;
// a field whose write key (the body's key: "name", "models", "is_active", ...)
// is in `except` is left out.
std::vector<std::string> changed_row_fields(const AdminProductRow& before, const AdminProductRow& after,
                                            const Json& except = Json::object());

// "Ürün, bu formu açtığınızdan sonra başka bir oturumda değiştirildi ({when}):
// {fields}. {outcome}" with the row's `updated_at` as the local time a
// person reads ("saat 14:32", the date before it on another day); the
// outcome says what became of the save.
std::string changed_since_opened_text(const AdminProductRow& now, const std::vector<std::string>& fields,
                                      std::string_view outcome = "Kaydınız uygulanmadı.");

// "{slug}/{sku in ASCII lower case}_{renderer}.max": one path per product and
// renderer, so a new file replaces the stored one.
std::string product_model_object_path(std::string_view slug, std::string_view sku, std::string_view renderer);

// Whether the replaced copy at `model_path` (the row's single-model column
// before the save) is to be deleted after the save: it must lie in the
// product's own folder "{slug}/products/{id}/", have been the path of the
// replaced renderer, and no entry of the new models map may point at it.
bool replaced_copy_deletable(std::string_view slug, std::string_view product_id, const Json& old_models,
                             const Json& new_models, std::string_view renderer, const Json& model_path);

class Dispatcher;
void register_product_edit_commands(Dispatcher& dispatcher);

}  // namespace tarn
