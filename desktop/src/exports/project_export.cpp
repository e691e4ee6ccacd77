#include "exports/project_export.hpp"

#include "accounts/session.hpp"
#include "platform/file_choice.hpp"
#include "backend/backend.hpp"
#include "catalog/catalog.hpp"
#include "catalog/catalog_sync.hpp"
#include "backend/file_url.hpp"
#include "backend/paged_read.hpp"
#include "cache/cache.hpp"
#include "core/app_handle.hpp"
#include "core/data_files.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/safe_name.hpp"
#include "core/unicode_text.hpp"
#include "core/uuid.hpp"
#include "exports/export_text.hpp"
#include "exports/pdf_common.hpp"
#include "exports/project_pdf.hpp"
#include "workspace/workspace_queue.hpp"

#include <xlsxwriter.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace tarn {

namespace fs = std::filesystem;

Result<WorkspaceSnapshot> effective_workspace_snapshot(std::string_view user_id) {
  WorkspaceSnapshot snapshot = read_workspace_snapshot(user_id);
  if (auto replayed = apply_pending_op(snapshot, user_id); !replayed) return fail(replayed.error());
  return snapshot;
}

CatalogThumbs catalog_thumbs(const std::vector<Brand>& brands) {
  CatalogThumbs thumbs;
  for (const Brand& brand : brands) {
    auto catalog = load_catalog(brand.slug);  // empty for a missing file or an unsafe slug
    if (!catalog || catalog->products.empty()) continue;
    const fs::path dir = brand_thumbs_dir(brand.slug);
    for (const CatalogEntryPtr& entry : catalog->products) {
      if (!entry->product().is_active) continue;
      std::optional<fs::path> path;
      // The name comes from the SKU: only a plain file name inside the
      // brand's folder, and only a regular file (no link is followed).
      if (is_safe_path_component(entry->thumb_name)) {
        fs::path candidate = dir / entry->thumb_name;
        if (regular_file_id(candidate)) path = std::move(candidate);
      }
      thumbs.insert_or_assign(entry->product().id, CatalogThumb{std::move(path), brand.name});
    }
  }
  return thumbs;
}

std::vector<ExportRow> export_rows(const WorkspaceSnapshot& snapshot, std::string_view project_id,
                                   const CatalogThumbs& thumbs, const std::vector<Brand>& absent,
                                   const ProductOrigins& origins) {
  std::vector<ExportRow> rows;
  for (const ProjectItem& item : snapshot.items) {
    if (item.project_id != project_id) continue;
    ExportRow row{item, false, std::nullopt, false};
    if (auto it = thumbs.find(item.product_id); it != thumbs.end()) {
      row.in_catalog = true;
      row.thumb_path = it->second.path;
      row.item.snapshot_brand = it->second.brand_name;
    } else {
      row.catalog_absent = item_catalog_absent(item, absent, origins);
    }
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const ExportRow& a, const ExportRow& b) {
    if (a.item.sort_order != b.item.sort_order) return a.item.sort_order < b.item.sort_order;
    return a.item.created_at < b.item.created_at;
  });
  return rows;
}

std::vector<Brand> absent_catalog_brands(const std::vector<Brand>& brands) {
  std::vector<Brand> absent;
  for (const Brand& brand : brands)
    if (!catalog_on_this_computer(brand.slug)) absent.push_back(brand);
  return absent;
}

bool item_catalog_absent(const ProjectItem& item, const std::vector<Brand>& absent, const ProductOrigins& origins) {
  if (absent.empty()) return false;
  const auto it = origins.told.find(item.product_id);
  if (it == origins.told.end()) return true;  // this computer cannot tell
  if (!it->second) return false;              // the service shows her no such product
  return std::any_of(absent.begin(), absent.end(), [&](const Brand& b) { return b.id == *it->second; });
}

namespace {

// A product id as the service holds it: a UUID, in lower case; none for
// anything else, which no product has (and which, in a filter list, would
// have the service refuse the whole read).
std::optional<std::string> product_uuid(std::string_view id) {
  if (id.size() != 36) return std::nullopt;
  std::string out(id);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(c)) return std::nullopt;
    out[i] = static_cast<char>(std::tolower(c));
  }
  return out;
}

// Ids in one read: the filter travels in the address.
constexpr std::size_t kOriginIdsPerRead = 100;

// What the service said last of products, on this computer: product id ->
// brand id, or null for a product it did not answer.
fs::path origins_file(std::string_view user_id) {
  fs::path p = workspace_file_path(user_id);
  return p.replace_extension(".product-brands.json");
}
constexpr std::size_t kMaxOriginsFileBytes = 16 << 20;
constexpr std::size_t kMaxOriginsKept = 50'000;

OJson read_origins_file(std::string_view user_id) {
  auto text = read_regular_file(origins_file(user_id), kMaxOriginsFileBytes);
  if (!text) return OJson::object();
  OJson doc = OJson::parse(*text, nullptr, false);
  return doc.is_object() ? doc : OJson::object();
}

}  // namespace

ProductOrigins product_origins(AppState& state, std::string_view user_id, const std::vector<std::string>& product_ids) {
  ProductOrigins out;
  // Each id as it was given, with the service's form of it; the ids no
  // product can have are told as none at once.
  std::vector<std::pair<std::string, std::string>> asked;
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen, given;
  for (const std::string& id : product_ids) {
    if (id.empty() || !given.insert(id).second) continue;
    if (auto uuid = product_uuid(id)) {
      asked.emplace_back(id, *uuid);
      if (seen.insert(*uuid).second) ids.push_back(*uuid);
    } else {
      out.told.emplace(id, std::nullopt);
    }
  }
  if (ids.empty()) {
    out.known = true;  // nothing to ask
    return out;
  }
  // Offline: what the service said last on this computer.
  const auto from_disk = [&] {
    ProductOrigins kept;
    kept.told = out.told;
    const OJson doc = read_origins_file(user_id);
    for (const auto& [id, uuid] : asked) {
      const auto it = doc.find(uuid);
      if (it == doc.end()) continue;
      if (it->is_string()) kept.told.emplace(id, it->get<std::string>());
      else if (it->is_null()) kept.told.emplace(id, std::nullopt);
    }
    return kept;
  };
  auto config = require_backend_config(state);
  if (!config) return from_disk();
  auto session = ensure_fresh_session(state);
  if (!session) return from_disk();
  std::unordered_map<std::string, std::string> brand_of;
  for (std::size_t from = 0; from < ids.size(); from += kOriginIdsPerRead) {
    std::string list;
    for (std::size_t i = from; i < std::min(ids.size(), from + kOriginIdsPerRead); ++i) {
      if (!list.empty()) list += ',';
      list += ids[i];
    }
    const std::string path = fmt::format("products?id={}&select={}&order={}", form_encode("in.(" + list + ")"),
                                         form_encode("id,brand_id"), form_encode("id.asc"));
    PagedReadOptions options;
    options.label = "ürünler";
    options.refused = [](const HttpResponse& r) { return format_rest_error("ürünler alınamadı", r); };
    auto rows = read_all_rows(postgrest_request("GET", *config, session->access_token, path), options);
    if (!rows) {
      log_error(fmt::format("ürünlerin markası alınamadı: {}", rows.error()));
      return from_disk();
    }
    for (const OJson& row : *rows) {
      if (!row.is_object()) continue;
      const auto id = row.find("id");
      const auto brand = row.find("brand_id");
      if (id == row.end() || brand == row.end() || !id->is_string() || !brand->is_string()) continue;
      brand_of.insert_or_assign(id->get<std::string>(), brand->get<std::string>());
    }
  }
  out.known = true;
  OJson doc = read_origins_file(user_id);
  if (doc.size() + ids.size() > kMaxOriginsKept) doc = OJson::object();  // bounded: kept afresh
  for (const std::string& uuid : ids) {
    const auto it = brand_of.find(uuid);
    doc[uuid] = it != brand_of.end() ? OJson(it->second) : OJson(nullptr);
  }
  for (const auto& [id, uuid] : asked) {
    const auto it = brand_of.find(uuid);
    out.told.emplace(id, it != brand_of.end() ? std::optional<std::string>(it->second) : std::nullopt);
  }
  if (auto w = write_file_atomic(origins_file(user_id), doc.dump()); !w)
      log_error(fmt::format("ürünlerin markası kaydedilemedi: {}", w.error()));
  return out;
}

ProductOrigins project_product_origins(AppState& state, const std::vector<Brand>& brands, std::string_view user_id,
                                       std::string_view project_id) {
  auto snapshot = effective_workspace_snapshot(user_id);
  if (!snapshot) return {};  // the export itself reports it
  const CatalogThumbs found = catalog_thumbs(brands);
  std::vector<std::string> ids;
  for (const ProjectItem& item : snapshot->items)
    if (item.project_id == project_id && !found.contains(item.product_id)) ids.push_back(item.product_id);
  return product_origins(state, user_id, ids);
}

void bring_in_absent_catalogs(AppState& state, Runtime* runtime, const std::vector<Brand>& brands,
                              std::string_view user_id, std::string_view project_id, const ProductOrigins& origins) {
  const std::vector<Brand> absent = absent_catalog_brands(brands);
  if (absent.empty()) return;
  auto snapshot = effective_workspace_snapshot(user_id);
  if (!snapshot) return;  // the export itself reports it
  const CatalogThumbs found = catalog_thumbs(brands);
  // Only the brands the items not found may be of (item_catalog_absent):
  // the brand the service names for the product; when it could not be
  // asked, any, those the stored names name first (a guess at the order
  // only: the names are no evidence).
  std::vector<const ProjectItem*> unfound;
  for (const ProjectItem& item : snapshot->items)
    if (item.project_id == project_id && !found.contains(item.product_id)) unfound.push_back(&item);
  std::vector<Brand> wanted;
  for (const Brand& brand : absent) {
    const std::vector<Brand> one{brand};
    if (std::any_of(unfound.begin(), unfound.end(),
                    [&](const ProjectItem* item) { return item_catalog_absent(*item, one, origins); }))
      wanted.push_back(brand);
  }
  if (!origins.known) {
    const auto named = [&](const Brand& brand) {
      return std::any_of(unfound.begin(), unfound.end(), [&](const ProjectItem* item) {
        return item->snapshot_brand && same_name_folded(brand.name, *item->snapshot_brand);
      });
    };
    std::stable_partition(wanted.begin(), wanted.end(), named);
  }
  if (wanted.empty() || !require_backend_config(state)) return;
  const auto tell = [&](const Brand& brand, std::string_view phase, const std::string* error) {
    auto handle = state.app_handle.get();
    if (!handle) return;
    OJson payload = OJson::object();  // keys in ascending order
    payload["brand"] = brand.slug;
    if (error) payload["error"] = *error;
    payload["name"] = brand.name;
    payload["phase"] = phase;
    payload["projectId"] = project_id;
    (void)emit_event(*handle, kCatalogFetchEvent, payload);
  };
  for (const Brand& brand : wanted) {
    tell(brand, "start", nullptr);
    // The synchronisation reads the whole catalogue when the local file is
    // missing or broken (a delta from an old stamp would bring in nothing).
    auto synced = run_catalog_sync(state, runtime, brand.slug, false);
    if (synced) {
      tell(brand, "done", nullptr);
      continue;
    }
    log_error(fmt::format("çıktı öncesi katalog alınamadı ({}): {}", brand.slug, synced.error()));
    tell(brand, "failed", &synced.error());
    if (synced.error().starts_with("ağ hatası") || synced.error() == kUnconfiguredText) break;
  }
}

void bring_in_missing_thumbnails(AppState& state, const std::vector<Brand>& brands, std::string_view user_id,
                                 std::string_view project_id) {
  auto snapshot = effective_workspace_snapshot(user_id);
  if (!snapshot) return;  // the export itself reports it
  std::unordered_set<std::string_view> ids;
  std::size_t items = 0;
  for (const ProjectItem& item : snapshot->items) {
    if (item.project_id != project_id) continue;
    ids.insert(item.product_id);
    ++items;
  }
  if (ids.empty() || items > kMaxExportRows) return;  // nothing to show, or refused as too long
  // The entry the export takes for each product (catalog_thumbs: the later
  // brand's), and where its thumbnail is kept.
  std::unordered_map<std::string, std::pair<std::string, fs::path>> found;  // id -> SKU, file
  for (const Brand& brand : brands) {
    auto catalog = load_catalog(brand.slug);
    if (!catalog || catalog->products.empty()) continue;
    const fs::path dir = brand_thumbs_dir(brand.slug);
    for (const CatalogEntryPtr& entry : catalog->products) {
      const Product& product = entry->product();
      if (!product.is_active || !ids.contains(product.id)) continue;
      if (is_safe_path_component(entry->thumb_name) && is_safe_path_component(entry->sku))
        found.insert_or_assign(product.id, std::pair{entry->sku, dir / entry->thumb_name});
      else
        found.erase(product.id);
    }
  }
  std::vector<std::pair<std::string, fs::path>> wanted;
  std::unordered_set<std::string> targets;
  for (auto& [id, job] : found)
    if (targets.insert(job.second.string()).second && !cache_file_usable(job.second)) wanted.push_back(std::move(job));
  if (wanted.empty()) return;
  auto config = require_backend_config(state);
  if (!config) return;
  auto session = ensure_fresh_session(state);
  if (!session) return;

  std::atomic<std::size_t> next{0}, fetched{0};
  std::atomic<bool> cut{false};
  std::mutex telling;
  std::size_t done = 0;  // under `telling`, so that the counts reach the page in order
  const auto tell = [&](std::size_t finished) {
    std::lock_guard lock(telling);
    done = std::max(done, finished);
    auto handle = state.app_handle.get();
    if (!handle) return;
    OJson payload = OJson::object();  // keys in ascending order
    payload["done"] = done;
    payload["projectId"] = project_id;
    payload["total"] = wanted.size();
    (void)emit_event(*handle, kExportPicturesEvent, payload);
  };
  std::atomic<std::size_t> finished{0};
  tell(0);
  const auto work = [&] {
    for (;;) {
      const std::size_t i = next++;
      if (i >= wanted.size() || cut) break;
      const auto& [sku, target] = wanted[i];
      auto url = request_image_url(*config, *session, sku, "thumb", 0);
      Result<void> got = url ? download_resumable(*url, target, nullptr, sku) : Result<void>(fail(url.error()));
      if (got) {
        ++fetched;
      } else {
        log_error(fmt::format("çıktı öncesi küçük resim alınamadı ({}): {}", sku, got.error()));
        // Out of reach: each of the rest would wait for its own time-out.
        if (got.error().starts_with("ağ hatası")) cut = true;
      }
      tell(++finished);
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t k = 1; k < std::min(kExportPictureDownloads, wanted.size()); ++k) helpers.emplace_back(work);
    work();
  }
  // The page's progress ends even when the rest were not tried.
  if (finished < wanted.size()) tell(wanted.size());
  log_info(fmt::format("çıktı öncesi küçük resimler: {} eksikti, {} indirildi", wanted.size(), fetched.load()));
}

std::string export_file_stem(std::string_view project_name, bool keep_spaces) {
  std::u32string kept;
  for (char32_t c : utf8_to_scalars(project_name)) {
    if (kept.size() == 60) break;
    if (c == U'-' || c == U'_' || (keep_spaces && c == U' ') || (c != U'\uFFFD' && is_unicode_alnum(c)))
      kept.push_back(c);
  }
  return scalars_to_utf8(kept);
}

std::optional<Image> load_export_thumbnail(const fs::path& path) {
  // Decoded by content: the cache may hold WebP under a ".jpg" name. The
  // decoder refuses a picture above its pixel limit from the header alone.
  auto image = decode_image_file(path);
  if (!image || image->width <= 0 || image->height <= 0) return std::nullopt;
  auto fitted = fit_within(*image, kExportThumbSide, kExportThumbSide, Enlarge::Yes);
  if (!fitted) return std::nullopt;
  return std::move(*fitted);
}

std::optional<std::string> thumbnail_png_bytes(const fs::path& path) {
  auto image = load_export_thumbnail(path);
  if (!image) return std::nullopt;
  auto png = encode_png(*image);
  if (!png) return std::nullopt;
  return std::move(*png);
}

// ---- the workbook -------------------------------------------------------------

namespace {

// The writer's own texts are English: the code is named instead.
std::string xlsx_error(lxw_error error) { return fmt::format("XLSX yazılamadı (yazıcı hatası {})", static_cast<int>(error)); }

// The most characters a cell holds; a longer text is cut and ends with "…".
constexpr std::size_t kMaxCellChars = 32'767;
// The highest a row can be.
constexpr double kMaxRowPoints = 409;

// Whether a cell shows its text in one line or keeps its line breaks (the
// texts typed in a box of many lines: a note, a description).
enum class CellLines { One, Many };

// A text from the project as a cell holds it: a line break (LF, CR LF, CR,
// NEL, U+2028 or U+2029; text_in_lines) kept as LF in a cell of many lines and a space in a cell of one,
// as a tab, vertical tab or form feed is in both, so that words never run
// together; any other control character removed; what XML cannot carry
// replaced; at most kMaxCellChars long.
std::string sheet_text(std::string_view value, CellLines lines = CellLines::One) {
  std::u32string chars = text_in_lines(utf8_to_scalars(value));
  if (lines == CellLines::One) std::replace(chars.begin(), chars.end(), U'\n', U' ');
  chars = utf8_to_scalars(export_safe_text(scalars_to_utf8(chars)));
  if (chars.size() > kMaxCellChars) {
    // Cut between the characters a reader sees (a letter keeps its accents).
    std::size_t keep = 0;
    for (std::size_t end : grapheme_ends(std::u32string_view(chars).substr(0, kMaxCellChars))) {
      if (end > kMaxCellChars - 1) break;
      keep = end;
    }
    chars.resize(keep);
    chars.push_back(U'…');
  }
  return scalars_to_utf8(chars);
}

std::string cell_text(const std::optional<std::string>& value, CellLines lines = CellLines::One) {
  return value ? sheet_text(*value, lines) : std::string();
}

// The lines a wrapping cell `width` characters wide shows the text in: each
// of its lines, the long ones wrapped (every character counted as wide as
// the digit the width is measured in, which most letters are not, so that
// no line is left out of sight).
std::size_t shown_lines(std::string_view text, double width) {
  std::size_t lines = 0;
  for (std::size_t from = 0;;) {
    const std::size_t end = text.find('\n', from);
    const std::string_view line = text.substr(from, end == std::string_view::npos ? end : end - from);
    lines += std::max<std::size_t>(1, std::size_t(std::ceil(double(code_point_count(line)) / width)));
    if (end == std::string_view::npos) return lines;
    from = end + 1;
  }
}

// A temporary file of our own for the writer, which writes only to a path.
struct TempFile {
  fs::path path;
  ~TempFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

}  // namespace

Result<std::string> write_project_xlsx(const UserProject& project, const std::vector<ExportRow>& rows,
                                       std::vector<std::size_t>* unpictured) {
  std::error_code ec;
  TempFile out{fs::temp_directory_path(ec) / fmt::format("tarn-export-{}.xlsx", new_uuid_v4())};
  lxw_workbook* workbook = workbook_new(out.path.c_str());
  if (!workbook) return fail("XLSX oluşturulamadı");
  // workbook_close frees the workbook in every case.
  auto abandon = [&](std::string text) -> Result<std::string> {
    workbook_close(workbook);
    return fail(std::move(text));
  };
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Proje kalemleri");
  if (!sheet) return abandon("XLSX sayfası eklenemedi");
  lxw_format* title = workbook_add_format(workbook);
  format_set_bold(title);
  format_set_font_size(title, 16);
  lxw_format* header = workbook_add_format(workbook);
  format_set_bold(header);
  // A text of many lines is shown in its lines.
  lxw_format* wrap = workbook_add_format(workbook);
  format_set_text_wrap(wrap);

  const double widths[] = {18, 34, 22, 16, 10, 52, 22, 17};
  // The height each row needs beyond the default: a picture's, a text's
  // lines (readers do not all size a row to its wrapped text themselves).
  std::map<lxw_row_t, double> heights;
  auto need_height = [&](lxw_row_t row, double points) {
    double& h = heights[row];
    h = std::max(h, std::min(points, kMaxRowPoints));
  };
  for (lxw_col_t c = 0; c < 8; ++c)
    if (lxw_error e = worksheet_set_column(sheet, c, c, widths[c], nullptr); e != LXW_NO_ERROR) return abandon(xlsx_error(e));

  // Every cell written, or the writer's refusal: a workbook with a cell
  // left out is not reported as saved.
  lxw_error written = LXW_NO_ERROR;
  auto put = [&](lxw_row_t row, lxw_col_t col, const std::string& text, lxw_format* format) {
    if (lxw_error e = worksheet_write_string(sheet, row, col, text.c_str(), format); e != LXW_NO_ERROR && !written)
      written = e;
  };
  // A note or a description, in its lines when it has more than one, the
  // row high enough to show them.
  auto put_lines = [&](lxw_row_t row, lxw_col_t col, const std::optional<std::string>& value) {
    const std::string text = cell_text(value, CellLines::Many);
    if (text.find('\n') == std::string::npos) return put(row, col, text, nullptr);
    put(row, col, text, wrap);
    need_height(row, LXW_DEF_ROW_HEIGHT * double(shown_lines(text, widths[col])));
  };
  put(0, 0, sheet_text(project.name), title);
  put(1, 0, "Müşteri", nullptr);
  put(1, 1, cell_text(project.client_name), nullptr);
  put(2, 0, "Açıklama", nullptr);
  put_lines(2, 1, project.description);
  const char* heads[] = {"SKU", "Ürün", "Marka", "Varyant", "Adet", "Not", "Erişim", "Görsel"};
  for (lxw_col_t c = 0; c < 8; ++c) put(4, c, heads[c], header);

  // Column H is 17 characters wide (17 × 7 + 5 pixels); a picture row is 66
  // pixels (49.5 points) high.
  constexpr double kCellWidthPx = 124, kCellHeightPx = 66;
  std::vector<std::string> pictures;  // the writer reads the buffers at close
  pictures.reserve(rows.size());
  lxw_row_t r = 5;
  for (const ExportRow& row : rows) {
    const ProjectItem& item = row.item;
    put(r, 0, cell_text(item.snapshot_sku), nullptr);
    put(r, 1, item.snapshot_name ? sheet_text(*item.snapshot_name) : "Katalogda bulunamayan ürün", nullptr);
    put(r, 2, cell_text(item.snapshot_brand), nullptr);
    put(r, 3, cell_text(item.snapshot_variant), nullptr);
    if (lxw_error e = worksheet_write_number(sheet, r, 4, static_cast<double>(item.quantity), nullptr);
        e != LXW_NO_ERROR && !written)
      written = e;
    put_lines(r, 5, item.note);
    put(r, 6, row.in_catalog ? "Katalogda" : row.catalog_absent ? std::string(kCatalogAbsentText) : "Erişim yok / kaldırıldı",
        nullptr);
    bool pictured = false;
    if (row.thumb_path) {
      if (auto thumb = load_export_thumbnail(*row.thumb_path)) {
        if (auto png = encode_png(*thumb)) {
          pictures.push_back(std::move(*png));
          const std::string& bytes = pictures.back();
          const double scale = std::min(kCellWidthPx / thumb->width, kCellHeightPx / thumb->height);
          lxw_image_options options{};
          options.x_scale = scale;
          options.y_scale = scale;
          options.x_offset = static_cast<std::int32_t>((kCellWidthPx - thumb->width * scale) / 2 + 0.5);
          options.y_offset = static_cast<std::int32_t>((kCellHeightPx - thumb->height * scale) / 2 + 0.5);
          options.object_position = LXW_OBJECT_MOVE_AND_SIZE;
          lxw_error e = worksheet_insert_image_buffer_opt(sheet, r, 7,
                                                          reinterpret_cast<const unsigned char*>(bytes.data()),
                                                          bytes.size(), &options);
          if (e == LXW_NO_ERROR) {
            need_height(r, kCellHeightPx * 0.75);
            pictured = true;
          } else {
            pictures.pop_back();  // not an image the writer accepts: left out
          }
        }
      }
    }
    if (!pictured) {
      // The file itself says that the item went without its picture.
      put(r, 7, "Görsel yok", nullptr);
      if (unpictured) unpictured->push_back(r - 5);
    }
    ++r;
  }
  for (const auto& [row, points] : heights)
    if (lxw_error h = worksheet_set_row(sheet, row, points, nullptr); h != LXW_NO_ERROR) return abandon(xlsx_error(h));
  if (written != LXW_NO_ERROR) return abandon(xlsx_error(written));
  if (lxw_error e = workbook_close(workbook); e != LXW_NO_ERROR) return fail(xlsx_error(e));
  std::ifstream in(out.path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) return fail("XLSX okunamadı");
  return bytes.str();
}

// ---- the command --------------------------------------------------------------

Result<ProjectExport> build_project_export(const std::vector<Brand>& brands, std::string_view user_id,
                                           std::string_view project_id, std::string_view kind,
                                           const ProductOrigins& origins) {
  auto snapshot = effective_workspace_snapshot(user_id);
  if (!snapshot) return fail(snapshot.error());
  const auto project = std::find_if(snapshot->projects.begin(), snapshot->projects.end(), [&](const UserProject& p) {
    return p.id == project_id && !p.deleted_at;
  });
  if (project == snapshot->projects.end()) return fail("Proje yerel kopyada bulunamadı");
  const CatalogThumbs thumbs = catalog_thumbs(brands);
  std::vector<ExportRow> rows = export_rows(*snapshot, project_id, thumbs, absent_catalog_brands(brands), origins);
  if (rows.size() > kMaxExportRows) return fail("Çıktı en fazla 500 kalem içerebilir");
  ProjectExport out;
  std::vector<std::size_t> unpictured;
  if (kind == "pdf") {
    auto bytes = write_project_pdf(*project, rows, &unpictured);
    if (!bytes) return fail(bytes.error());
    out.bytes = std::move(*bytes);
    out.extension = "pdf";
  } else if (kind == "xlsx") {
    auto bytes = write_project_xlsx(*project, rows, &unpictured);
    if (!bytes) return fail(bytes.error());
    out.bytes = std::move(*bytes);
    out.extension = "xlsx";
  } else {
    return fail("Çıktı türü geçersiz");
  }
  // Whatever kept it from its picture (none cached, one that cannot be
  // read, no catalogue here, no access), the file marks it and the reply
  // names it.
  for (std::size_t i : unpictured)
    if (i < rows.size()) out.without_picture.push_back(rows[i].item);
  std::string stem = export_file_stem(project->name);
  if (stem.empty()) stem = "proje";
  out.file_name = fmt::format("{}.{}", stem, out.extension);
  return out;
}

namespace {

CommandResult project_export_save(CallContext& ctx, const Args& args) {
  auto session = current_session(ctx.state);
  if (!session) return fail(session.error());
  const std::vector<Brand> brands = ctx.state.brands.get();
  const ProductOrigins origins = project_product_origins(ctx.state, brands, session->user_id, args.text("projectId"));
  bring_in_absent_catalogs(ctx.state, &ctx.runtime, brands, session->user_id, args.text("projectId"), origins);
  bring_in_missing_thumbnails(ctx.state, brands, session->user_id, args.text("projectId"));
  auto built = build_project_export(brands, session->user_id, args.text("projectId"), args.text("kind"), origins);
  if (!built) return fail(built.error());
  if (!ctx.handle) return nullptr;
  auto chosen = ctx.handle->dialogs().run(
      {DialogRequest::Kind::SaveFile, "Proje çıktısını kaydet", {{built->extension, {built->extension}}}, built->file_name});
  if (!chosen || chosen->empty()) return nullptr;
  const fs::path target = chosen->front();
  if (auto written = write_file_atomic(target, built->bytes); !written)
    return fail(fmt::format("Çıktı kaydedilemedi: {}", written.error()));
  return saved_export_reply(target, built->without_picture);
}

}  // namespace

OJson saved_export_reply(const fs::path& saved, const std::vector<ProjectItem>& without_picture) {
  OJson without = OJson::array();
  const auto text_or_null = [](const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); };
  for (const ProjectItem& item : without_picture) {
    OJson entry = OJson::object();
    entry["sku"] = text_or_null(item.snapshot_sku);
    entry["name"] = text_or_null(item.snapshot_name);
    without.push_back(std::move(entry));
  }
  OJson reply = OJson::object();
  reply["path"] = path_text(saved.string());
  reply["without_picture"] = std::move(without);
  return reply;
}

namespace {

// item_brand_origins: for the products of the user's project items and
// favourites that no local catalogue holds, what the service says of each
// (product_origins): {"known": asked now, "of": {product id: the slug of
// her brand that holds it, or null when it is out of her reach (not
// answered, or of a brand not in her list)}}; a product left out cannot be
// told here. The screens that show items decide by it, as the exports do.
CommandResult item_brand_origins(CallContext& ctx, const Args&) {
  auto session = current_session(ctx.state);
  if (!session) return fail(session.error());
  const std::vector<Brand> brands = ctx.state.brands.get();
  auto snapshot = effective_workspace_snapshot(session->user_id);
  if (!snapshot) return fail(snapshot.error());
  const CatalogThumbs found = catalog_thumbs(brands);
  std::vector<std::string> ids;
  for (const ProjectItem& item : snapshot->items)
    if (!found.contains(item.product_id)) ids.push_back(item.product_id);
  for (const Favorite& fav : snapshot->favorites)
    if (!found.contains(fav.product_id)) ids.push_back(fav.product_id);
  const ProductOrigins origins = product_origins(ctx.state, session->user_id, ids);
  OJson reply = OJson::object();
  reply["known"] = origins.known;
  OJson of = OJson::object();
  for (const auto& [product, brand_id] : origins.told) {
    const auto b = brand_id ? std::find_if(brands.begin(), brands.end(), [&](const Brand& x) { return x.id == *brand_id; })
                            : brands.end();
    of[product] = b == brands.end() ? OJson(nullptr) : OJson(b->slug);
  }
  reply["of"] = std::move(of);
  return reply;
}

}  // namespace

void register_project_export_commands(Dispatcher& d) {
  d.attach("project_export_save", project_export_save);
  d.attach("item_brand_origins", item_brand_origins);
}

}  // namespace tarn
