/*
 * Turns one project into a customer PDF through two commands. The first lists the large pictures
 * that the cache lacks; the second gathers the project's items, catalogue data and picture paths
 * into a PresentationData, adds logos, office name and date, and has compose_presentation_pdf
 * build the bytes before asking where to save them. Missing catalogues must be brought in before
 * load_catalog reads them, as a brand without one yields neither jobs nor product data. Both
 * commands go through the same picture count and path helpers, so the pictures listed are those
 * looked up later.
 */
#include "exports/presentation_export.hpp"

#include "accounts/profile.hpp"
#include "accounts/session.hpp"
#include "platform/file_choice.hpp"
#include "backend/backend.hpp"
#include "cache/picture_downloads.hpp"
#include "catalog/catalog.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/safe_name.hpp"
#include "exports/office_logo.hpp"
#include "exports/project_export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace tarn {

namespace fs = std::filesystem;

// tm_mon counts from 0 and tm_year from 1900: tm_mday 5, tm_mon 2 and tm_year 126 give "5 Mart
// 2026". The clamp keeps a month out of range from reading past the table.
std::string presentation_date(const std::tm& t) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Ocak",    "Şubat", "Mart",  "Nisan",
                                                               "Mayıs",   "Haziran", "Temmuz", "Ağustos",
                                                               "Eylül",   "Ekim",  "Kasım", "Aralık"};
  return fmt::format("{} {} {}", t.tm_mday, kMonths[std::size_t(std::clamp(t.tm_mon, 0, 11))], t.tm_year + 1900);
}

// A product that lists no images still counts one, so picture 0 is asked for and looked up; one
// with five counts three.
std::size_t presentation_picture_count(const Product& product) {
  return std::clamp<std::size_t>(product.images.size(), 1, 3);
}

namespace {

// The cached large picture i of the product, as a path inside the brand's
// folder (none when the names do not make a plain file name).
std::optional<fs::path> cached_picture_path(const std::string& slug, const Product& p, std::size_t i) {
  // Both parts are checked before they are joined into a path. Without a path the listing still
  // queues a job for the picture, while the gathering passes over it.
  const std::string name = image_file_name(p.sku, p.version, i);
  if (!is_safe_path_component(slug) || !is_safe_path_component(name)) return std::nullopt;
  return brand_images_dir(slug) / name;
}

// A link is examined itself and not followed; an error counts as no file, which makes the picture
// be listed.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The map serves as a set: its values are always true, and a product added to the project twice is
// held once, so its pictures are listed once.
std::unordered_map<std::string, bool> project_product_ids(const WorkspaceSnapshot& snapshot,
                                                          std::string_view project_id) {
  std::unordered_map<std::string, bool> ids;
  for (const ProjectItem& item : snapshot.items)
    if (item.project_id == project_id) ids.emplace(item.product_id, true);
  return ids;
}

}  // namespace

Result<OJson> presentation_missing_images(const std::vector<Brand>& brands, std::string_view user_id,
                                          std::string_view project_id) {
  auto snapshot = effective_workspace_snapshot(user_id);
  if (!snapshot) return fail(snapshot.error());
  const auto ids = project_product_ids(*snapshot, project_id);
  OJson jobs = OJson::array();
  for (const Brand& brand : brands) {
    auto catalog = load_catalog(brand.slug);
    // A brand without a local catalogue adds no jobs and does not fail the listing.
    if (!catalog) continue;
    for (const CatalogEntryPtr& entry : catalog->products) {
      const Product& p = entry->product();
      if (!p.is_active || !ids.contains(p.id)) continue;
      for (std::size_t i = 0; i < presentation_picture_count(p); ++i) {
        auto path = cached_picture_path(brand.slug, p, i);
        // With pictures 0 to 2 wanted and only 1 in the cache, jobs for 0 and 2 come out.
        if (path && file_exists(*path)) continue;
        jobs.push_back(OJson{{"brand", brand.slug}, {"sku", p.sku}, {"version", p.version}, {"index", i}});
      }
    }
  }
  return jobs;
}

Result<PresentationData> gather_presentation(const std::vector<Brand>& brands, std::string_view user_id,
                                             std::string_view project_id,
                                              const ProductOrigins& origins) {
  auto snapshot = effective_workspace_snapshot(user_id);
  if (!snapshot) return fail(snapshot.error());
  // A project marked deleted counts as not found, even while its row is still in the snapshot.
  const auto project = std::find_if(snapshot->projects.begin(), snapshot->projects.end(), [&](const UserProject& p) {
    return p.id == project_id && !p.deleted_at;
  });
  if (project == snapshot->projects.end()) return fail("Proje yerel kopyada bulunamadı");

  std::vector<ProjectItem> items;
  for (const ProjectItem& item : snapshot->items)
    if (item.project_id == project_id) items.push_back(item);
  // Items follow their sort order, then their creation time; the stable sort leaves full ties in
  // snapshot order. Page order and the positions in `unpictured` both rest on this.
  std::stable_sort(items.begin(), items.end(), [](const ProjectItem& a, const ProjectItem& b) {
    if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
    return a.created_at < b.created_at;
  });

  // `brand` points into the caller's vector, so the index is good only within this call.
  struct Found {
    const Brand* brand;
    CatalogEntryPtr entry;
  };
  std::vector<std::shared_ptr<const CatalogSnapshot>> catalogs;  // keeps the entries alive
  std::unordered_map<std::string, Found> index;
  for (const Brand& brand : brands) {
    auto catalog = load_catalog(brand.slug);
    if (!catalog) continue;
    // Inactive products are left out, so their items are shown from their snapshot fields. When
    // two catalogues hold the same id, the brand later in the list wins.
    for (const CatalogEntryPtr& entry : catalog->products)
      if (entry->product().is_active) index.insert_or_assign(entry->product().id, Found{&brand, entry});
    catalogs.push_back(std::move(catalog));
  }

  const std::vector<Brand> absent = absent_catalog_brands(brands);
  PresentationData data;
  data.project = *project;
  for (ProjectItem& item : items) {
    // The item is moved out of `items` here; everything below must read it through `e.item`.
    PresentationEntry e{std::move(item), {}, std::nullopt, false};
    if (auto it = index.find(e.item.product_id); it != index.end()) {
      const Brand& brand = *it->second.brand;
      const CatalogEntry& entry = *it->second.entry;
      const Product& p = entry.product();
      // Paths keep the index order but close gaps: with picture 0 missing and 1 and 2 present,
      // picture 1 comes first and is drawn as the main one.
      for (std::size_t i = 0; i < presentation_picture_count(p); ++i)
        if (auto path = cached_picture_path(brand.slug, p, i); path && regular_file_id(*path)) e.pictures.push_back(*path);
      // The thumbnail stands in only when no large picture was found, so it is never mixed with
      // large ones.
      if (e.pictures.empty() && is_safe_path_component(brand.slug) && is_safe_path_component(entry.thumb_name)) {
        fs::path thumb = brand_thumbs_dir(brand.slug) / entry.thumb_name;
        if (regular_file_id(thumb)) e.pictures.push_back(std::move(thumb));
      }
      // The fields the pages need are handed over here, so the entry holds no pointer into the
      // catalogue.
      e.product = PresentationProduct{brand.slug, brand.name, p.collection, p.materials, p.colors,
                                      p.w_cm,     p.d_cm,     p.h_cm};
    } else {
      e.catalog_absent = item_catalog_absent(e.item, absent, origins);
    }
    data.entries.push_back(std::move(e));
  }
  return data;
}

std::string presentation_file_name(std::string_view project_name) {
  // A name that leaves only whitespace after cleaning falls back, giving "Proje - Sunum.pdf".
  std::string stem = trim_whitespace(export_file_stem(project_name, true));
  if (stem.empty()) stem = "Proje";
  return fmt::format("{} - Sunum.pdf", stem);
}

namespace {

CommandResult presentation_missing_images_command(CallContext& ctx, const Args& args) {
  auto session = current_session(ctx.state);
  if (!session) return fail(session.error());
  const std::vector<Brand> brands = ctx.state.brands.get();
  // The page asks for the missing pictures online only: a brand whose
  // catalogue is not here yet comes in first, so its pictures are listed.
  const ProductOrigins origins = project_product_origins(ctx.state, brands, session->user_id, args.text("projectId"));
  bring_in_absent_catalogs(ctx.state, &ctx.runtime, brands, session->user_id, args.text("projectId"), origins);
  return presentation_missing_images(brands, session->user_id, args.text("projectId"));
}

// The office name of a profile row: its company, else its person's name.
std::optional<std::string> office_name_of(const OJson& profile) {
  if (!profile.is_object()) return std::nullopt;
  for (const char* key : {"company_name", "full_name"}) {
    auto it = profile.find(key);
    // A null, non-string or blank company does not end the search; the next key is tried.
    if (it != profile.end() && it->is_string())
      if (std::string t = trim_whitespace(it->get<std::string>()); !t.empty()) return t;
  }
  return std::nullopt;
}

CommandResult presentation_export_save(CallContext& ctx, const Args& args) {
  auto options = args.decode<PresentationOptions>("options");
  if (!options) return fail(options.error());
  const std::string project_id = args.text("projectId");
  auto s = office_logo_session(ctx.state);
  if (!s) return fail(s.error());
  const std::vector<Brand> brands = ctx.state.brands.get();
  // Offline the origins stay empty, and the gathering works with the catalogues already here.
  ProductOrigins origins;
  if (s->online()) {
    origins = project_product_origins(ctx.state, brands, s->session.user_id, project_id);
    bring_in_absent_catalogs(ctx.state, &ctx.runtime, brands, s->session.user_id, project_id, origins);
  }
  auto data = gather_presentation(brands, s->session.user_id, project_id, origins);
  if (!data) return fail(data.error());

  if (s->online()) {
    for (const Brand& brand : brands) {
      if (!brand.logo_url || trim_whitespace(*brand.logo_url).empty()) continue;
      // Only brands of entries found in a catalogue get a logo fetched; an entry known by its
      // snapshot alone carries no slug to match.
      const bool used = std::any_of(data->entries.begin(), data->entries.end(), [&](const PresentationEntry& e) {
        return e.product && e.product->brand_slug == brand.slug;
      });
      if (!used) continue;
      // A logo that cannot be fetched is left out of the map and the export goes on, as it does
      // when the profile cannot be read.
      if (auto logo = fetch_brand_logo(ctx.state, *s->config, brand.slug, *brand.logo_url)) data->brand_logos[brand.slug] = *logo;
    }
  }
  data->office_logo = fetch_office_logo(*s);
  if (s->online())
    if (auto profile = fetch_own_profile(*s->config, s->session)) data->office_name = office_name_of(*profile);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills this call's own buffer, where localtime would use one shared between
  // threads.
  localtime_r(&now, &local);
  data->date = presentation_date(local);

  // The composition blocks for its whole length: it runs on the blocking
  // pool, so that the command workers stay free.
  std::vector<std::size_t> unpictured;
  // The lambda borrows `data`, `options` and `unpictured` by reference, so this call has to wait
  // for its end before they go out of scope.
  auto pdf = ctx.runtime.run_blocking([&] { return compose_presentation_pdf(*data, *options, &unpictured); });
  if (!pdf) return fail(pdf.error());

  // Without a handle there is no dialog to ask with; the reply is then null, as for a cancelled
  // dialog.
  if (!ctx.handle) return nullptr;
  auto chosen = ctx.handle->dialogs().run({DialogRequest::Kind::SaveFile,
                                           "Sunum PDF'ini kaydet",
                                           {{"pdf", {"pdf"}}},
                                           presentation_file_name(data->project.name)});
  if (!chosen || chosen->empty()) return nullptr;
  const fs::path target = chosen->front();
  if (auto written = write_file_atomic(target, *pdf); !written)
    return fail(fmt::format("Sunum kaydedilemedi: {}", written.error()));
  // Positions reported by the composer are turned back into items; this works because `entries`
  // has not been reordered since the composition.
  std::vector<ProjectItem> without_picture;
  for (std::size_t i : unpictured)
    if (i < data->entries.size()) without_picture.push_back(data->entries[i].item);
  return saved_export_reply(target, without_picture);
}

}  // namespace

void register_presentation_export_commands(Dispatcher& d) {
  d.attach("presentation_missing_images", presentation_missing_images_command);
  d.attach("presentation_export_save", presentation_export_save);
}

}  // namespace tarn
