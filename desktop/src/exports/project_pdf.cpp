#include "exports/project_pdf.hpp"

#include "backend/backend.hpp"
#include "exports/export_text.hpp"
#include "exports/pdf_common.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace tarn {

namespace {

// The widths of the text boxes: the band, and the item's name and note
// columns (the name stops before the quantity).
constexpr double kBandWidthMm = kBandRightMm - kBandLeftMm;
constexpr double kItemNameWidthMm = 172 - 49;
constexpr double kItemNoteWidthMm = kBandRightMm - 49;

// The brand and code line of an item (8 pt): as it is, both spaces around
// the slash, when it fits the item's text column; else wrapped within it, a
// code too wide for a line cut between its characters, in three lines at
// most.
std::vector<std::string> brand_lines(PdfDocument& doc, const ProjectItem& item) {
  const std::string line =
      strip_control_chars(fmt::format("{}  /  {}", item.snapshot_brand.value_or(""), item.snapshot_sku.value_or("—")));
  if (pdf_text_width(doc, PdfFace::Regular, line, 8) <= kItemNameWidthMm) return {line};
  return pdf_wrap_lines(doc, PdfFace::Regular, line, line.size(), 8, kItemNameWidthMm, kPdfItemDetailMaxLines);
}

// Wrapped lines, each drawn after making room for one step.
void head_lines(PdfLayout& layout, std::string_view text, std::size_t limit, double size, double step) {
  for (const std::string& line : pdf_wrap_lines(layout.doc, PdfFace::Regular, text, limit, size, kBandWidthMm)) {
    pdf_ensure_space(layout, step);
    pdf_text(layout, line, 16, layout.y, size);
    layout.y -= step;
  }
}

// Whether the block got its picture.
bool item_block(PdfLayout& layout, const ExportRow& row, std::size_t number) {
  const ProjectItem& item = row.item;
  const auto name_lines = pdf_wrap_lines(layout.doc, PdfFace::Regular,
                                         item.snapshot_name ? *item.snapshot_name : "Katalogda bulunamayan ürün", 43, 11,
                                         kItemNameWidthMm, kPdfItemNameMaxLines);
  const auto variant_lines = pdf_wrap_lines(layout.doc, PdfFace::Regular,
                                            fmt::format("Varyant: {}", item.snapshot_variant.value_or("Standart")), 68, 8,
                                            kItemNameWidthMm, kPdfItemDetailMaxLines);
  const auto head_lines = brand_lines(layout.doc, item);
  // A head line wrapped in two or more takes 4 mm for each after the first.
  const double head_extra = 4.0 * double(std::max<std::size_t>(head_lines.size(), 1) - 1);
  const double needed =
      std::max(34.0, 5.0 * double(name_lines.size()) + 4.0 * double(variant_lines.size()) + 15.0 + head_extra);
  pdf_ensure_space(layout, needed);
  const double q = layout.y;

  pdf_text(layout, fmt::format("{:02}", number), 16, q - 4, 8);
  bool pictured = false;
  if (row.thumb_path) {
    if (auto thumb = load_export_thumbnail(*row.thumb_path)) {
      if (auto image = make_pdf_image(*thumb)) {
        place_image(layout.doc, *image, q - 31, std::min(27.0 / image->width, 24.0 / image->height));
        pictured = true;
      }
    }
  }
  double h = q - 4;
  for (const auto& line : head_lines) {
    pdf_text(layout, line, 49, h, 8);
    h -= 4;
  }
  double g = q - 11 - head_extra;
  for (const auto& line : name_lines) {
    pdf_text(layout, line, 49, g, 11);
    g -= 5;
  }
  for (const auto& line : variant_lines) {
    pdf_text(layout, line, 49, g, 8);
    g -= 4;
  }
  pdf_text(layout, fmt::format("{} ADET", item.quantity), 174, q - 11, 10);
  layout.y = std::min(g, q - 32) - 2;

  // A note of white space only prints nothing; a note typed in lines keeps
  // them, as the request and quote PDFs print it (its blank lines left out).
  if (item.note && !pdf_wrap_lines(*item.note, 85).empty()) {
    for (const auto& line : pdf_wrap_text_lines(layout.doc, PdfFace::Regular,
                                                fmt::format("NOT  /  {}", trim_whitespace(*item.note)), 85, 8,
                                                kItemNoteWidthMm, std::numeric_limits<std::size_t>::max() - 1)) {
      pdf_ensure_space(layout, 4);
      pdf_text(layout, line, 49, layout.y, 8);
      layout.y -= 4;
    }
  }
  if (!row.in_catalog) {
    pdf_ensure_space(layout, 4);
    pdf_text(layout, row.catalog_absent ? kCatalogAbsentText : "ERİŞİM YOK  /  Ürün katalogdan kaldırılmış olabilir", 49,
             layout.y, 8);
    layout.y -= 4;
  }
  pdf_ensure_space(layout, 4);
  pdf_rule(layout, layout.y, 0.84, 0.4);
  layout.y -= 6;
  return pictured;
}

}  // namespace

Result<std::string> write_project_pdf(const UserProject& project, const std::vector<ExportRow>& rows,
                                      std::vector<std::size_t>* unpictured) {
  auto doc = PdfDocument::create(project.name);
  if (!doc) return fail(doc.error());
  std::optional<PdfImage> logo;
  if (auto artwork = product_logo())
    if (auto prepared = prepare_logo(*artwork, kCatalogueLogo)) logo = make_pdf_image(*prepared);
  PdfLayout layout(**doc, catalogue_frame(), std::move(logo));
  pdf_page_header(layout);

  head_lines(layout, project.name, 44, 17, 8);
  layout.y -= 2;
  if (project.client_name) head_lines(layout, fmt::format("MÜŞTERİ  /  {}", *project.client_name), 95, 9, 5);
  if (project.description) head_lines(layout, *project.description, 100, 9, 5);

  layout.y -= 7;
  pdf_ensure_space(layout, 14);
  pdf_rule(layout, layout.y, 0.72, 0.5);
  layout.y -= 7;
  __int128 pieces = 0;
  for (const ExportRow& row : rows) pieces += row.item.quantity;
  pdf_text(layout, "ÜRÜN LİSTESİ", 16, layout.y, 9);
  pdf_text(layout, fmt::format("{} KALEM  /  {} ADET", rows.size(), pieces), 157, layout.y, 8);
  layout.y -= 8;

  std::size_t number = 0;
  for (const ExportRow& row : rows)
    if (!item_block(layout, row, ++number) && unpictured) unpictured->push_back(number - 1);
  return pdf_finish(layout);
}

}  // namespace tarn
