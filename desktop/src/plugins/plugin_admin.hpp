#pragma once
// The plug-in administration: the platform administrators' list of every
// plug-in, version and showcase collection; saving a plug-in's entry;
// uploading, publishing, withdrawing and deleting versions; uploading
// images; saving and deleting showcase collections. Every command checks the
// administrator role, the configuration and a fresh session, in this order,
// before it looks at its arguments, and only then sends requests. Saves send
// POST for a new record and PATCH by id for an existing one, both asking for
// the written row back.
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "plugins/package_format.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct HttpResponse;

// The form of `plugin_admin_save`.
struct PluginForm {
  std::optional<std::string> id;  // none: a new plug-in
  std::string slug;
  std::string name;
  std::optional<std::string> tagline;
  std::optional<std::string> description;
  std::optional<std::string> category;
  std::vector<std::string> tags;
  std::string publisher_kind;  // "brivanelle" or "third_party"
  std::string publisher_name;
  std::optional<std::string> publisher_url;
  std::optional<std::string> icon_path;
  std::vector<std::string> screenshots;
  std::optional<std::string> video_url;
  std::string status;  // "draft", "published" or "archived"

  static constexpr std::string_view record_name = "PluginForm";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    using record::field_or_default;
    using R = PluginForm;
    return std::tuple{field("id", &R::id),
                      field("slug", &R::slug),
                      field("name", &R::name),
                      field("tagline", &R::tagline),
                      field("description", &R::description),
                      field("category", &R::category),
                      field_or_default("tags", &R::tags),
                      field("publisher_kind", &R::publisher_kind),
                      field("publisher_name", &R::publisher_name),
                      field("publisher_url", &R::publisher_url),
                      field("icon_path", &R::icon_path),
                      field_or_default("screenshots", &R::screenshots),
                      field("video_url", &R::video_url),
                      field("status", &R::status)};
  }
};

// The argument of `plugin_admin_upload_version`, as an object or as the
// array of its fields (the last three may be left off there).
struct VersionUpload {
  std::string plugin_id;
  std::string slug;
  std::string zip_path;
  std::string version;
  PluginManifest manifest;
  std::uint16_t max_min = 0;
  std::uint16_t max_max = 0;
  std::optional<std::string> changelog;
  bool is_mandatory = false;
  bool publish = false;  // true: published at once; false: a draft

  static constexpr std::string_view record_name = "VersionUpload";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    using record::field_or_default;
    using R = VersionUpload;
    return std::tuple{field("plugin_id", &R::plugin_id),         field("slug", &R::slug),
                      field("zip_path", &R::zip_path),           field("version", &R::version),
                      field("manifest", &R::manifest),           field("max_min", &R::max_min),
                      field("max_max", &R::max_max),             field_or_default("changelog", &R::changelog),
                      field_or_default("is_mandatory", &R::is_mandatory), field_or_default("publish", &R::publish)};
  }
};

// The form of `plugin_admin_collection_save`.
struct CollectionForm {
  std::optional<std::string> id;  // none: a new collection
  std::string title;
  std::optional<std::string> subtitle;
  std::int32_t sort_order = 0;
  bool is_active = true;
  std::vector<std::string> plugin_ids;  // in display order

  static constexpr std::string_view record_name = "CollectionForm";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    using record::field_or_default;
    using R = CollectionForm;
    return std::tuple{field("id", &R::id),
                      field("title", &R::title),
                      field("subtitle", &R::subtitle),
                      field_or_default("sort_order", &R::sort_order),
                      field_or_default("is_active", &R::is_active),
                      field_or_default("plugin_ids", &R::plugin_ids)};
  }
};

// ---- rules of the forms ----

// The text without white space at either end; none when nothing is left.
std::optional<std::string> trim_to_option(const std::optional<std::string>& text);
// Each tag trimmed, empty ones dropped, the first 12 kept in order.
std::vector<std::string> clean_tags(const std::vector<std::string>& tags);
// A safe relative path inside the plug-in's folder "<slug>/".
bool is_plugin_media_path(std::string_view path, std::string_view slug);
// "<slug>/<version>/<slug>-<version>.zip" in the bucket `plugins`.
std::string plugin_package_path(std::string_view slug, std::string_view version);
// The member rows of a collection: the first occurrence of each plug-in id,
// numbered from 0 in list order.
Json collection_item_rows(std::string_view collection_id, const std::vector<std::string>& plugin_ids);

// The answer of a write sent with `Prefer: return=representation`: the
// first row of a non-empty array, else the value itself (an empty array
// stays one); a status outside 2xx gives format_rest_error(label, ...).
Result<OJson> read_saved_row(const HttpResponse& response, std::string_view label);

// The row `plugin_admin_save` writes, or the first rule the form breaks.
Result<Json> plugin_row(const PluginForm& form);
// The version row of an upload, given the package's digest and size.
Json version_row(const VersionUpload& input, std::string_view sha256, std::uint64_t size, std::string_view user_id);

class Dispatcher;
// plugin_admin_inspect, plugin_admin_list, plugin_admin_save,
// plugin_admin_upload_version, plugin_admin_version_update,
// plugin_admin_version_delete, plugin_admin_upload_media,
// plugin_admin_collection_save, plugin_admin_collection_delete.
void register_plugin_admin_commands(Dispatcher& dispatcher);

}  // namespace tarn
