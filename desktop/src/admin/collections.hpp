#pragma once
// Collections administration: the brand's collection list as administrators
// read it (each read also rewrites the brand's local copy, so that the
// catalogue sees the change without waiting for its next synchronisation),
// creating, renaming, deleting and reordering collections, and the upload
// of a collection's hero picture into the public bucket `collection-heroes`.
//
// A name has 1 to 80 characters after trimming and is refused when another
// collection of the brand bears it for a reader ("fjord" beside "Fjord").
//
// Collection ids from the page are checked to be UUIDs and sent as encoded
// query values; the hero's temporary file and storage key are named only
// from a checked id and a brand slug that is one plain path component.
#include "catalog/catalog.hpp"
#include "core/app_state.hpp"
#include "exports/image.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

inline constexpr std::string_view kCollectionIdInvalidText = "Koleksiyon kimliği geçersiz";
// The most bytes a hero file may have when it is sent (after conversion).
inline constexpr std::uint64_t kHeroMaxBytes = 5'242'880;

// "collections?id=eq.{id}" with the filter sent as one encoded query value.
std::string collection_row_path(std::string_view collection_id);

// The `sort_order` of a new collection: one above the largest, 0 for none.
std::int64_t next_collection_sort_order(const std::vector<Collection>& existing);

// The whole hero upload after the role and session checks: the id and slug
// checks, the kind, the WebP conversion of a JPEG or PNG picture into its
// own temporary file in `tmp` (used when smaller, removed in every case),
// the size limit, the storage upload with upsert, the row's
// `hero_image_path`, and the cached hero of that name removed. Answers the
// object path "{slug}/{id}.{kind}".
Result<std::string> upload_collection_hero(const BackendConfig& config, const Session& session, std::string_view slug,
                                           std::string_view collection_id, const std::filesystem::path& image_path);

// The chosen hero checked by its content (check_picture) before anything
// is converted, stored or sent: empty files, files that are not pictures and
// pictures that are cut off or do not decode are refused with their reason;
// a WebP, which is sent as it is, also over the 5 MiB limit.
Result<PictureInfo> check_hero_picture(const std::filesystem::path& image_path, std::string_view name_kind);

class Dispatcher;
// admin_list_collections, admin_create_collection, admin_rename_collection,
// admin_delete_collection, admin_reorder_collections,
// admin_upload_collection_hero, admin_check_collection_hero.
void register_collection_admin_commands(Dispatcher& dispatcher);

}  // namespace tarn
