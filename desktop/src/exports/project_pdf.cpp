#include "exports/project_pdf.hpp"

#include "backend/backend.hpp"
#include "core/unicode_text.hpp"
#include "exports/export_text.hpp"
#include "exports/pdf_common.hpp"

#include <fmt/format.h>

#include <algorithm>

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

// One drawn line of an item's note: its text, how far past the note's
// column it starts, and whether the note's label goes before it.
struct NoteLine {
  std::string text;
  double indent_mm = 0;
  bool labelled = false;
};

constexpr std::string_view kNoteLabel = "NOT  /  ";
// The most leading blanks that indent a line of a note: one indented
// further starts there.
constexpr std::size_t kMostNoteIndent = 12;

// An item's note as typed: each of its lines (text_in_lines) wrapped on its
// own, a blank line kept as one, and a line's leading blanks kept as its
// indentation (its wrapped rest indented alike). Blank lines before and
// after the whole note are left out; a note of blanks only gives no line.
// The first line follows the label.
std::vector<NoteLine> note_lines(PdfDocument& doc, std::string_view note) {
  const std::u32string chars = text_in_lines(utf8_to_scalars(note));
  std::vector<std::u32string_view> typed;
  for (std::size_t start = 0; start <= chars.size();) {
    std::size_t end = chars.find(U'\n', start);
    if (end == std::u32string::npos) end = chars.size();
    typed.push_back(std::u32string_view(chars).substr(start, end - start));
    start = end + 1;
  }
  const auto blank = [](std::u32string_view line) {
    return line.find_first_not_of(U" \u00A0\u3000") == std::u32string_view::npos;
  };
  while (!typed.empty() && blank(typed.back())) typed.pop_back();
  std::size_t first = 0;
  while (first < typed.size() && blank(typed[first])) ++first;

  const double space = pdf_text_width(doc, PdfFace::Regular, " ", 8);
  const double label = pdf_text_width(doc, PdfFace::Regular, kNoteLabel, 8);
  std::vector<NoteLine> out;
  for (std::size_t i = first; i < typed.size(); ++i) {
    const std::u32string_view line = typed[i];
    std::size_t lead = 0;
    while (lead < line.size() && line[lead] == U' ') ++lead;
    const bool labelled = i == first;
    const double indent = double(std::min(lead, kMostNoteIndent)) * space;
    const auto wrapped = pdf_wrap_lines(doc, PdfFace::Regular, scalars_to_utf8(line.substr(lead)), 85, 8,
                                        kItemNoteWidthMm - indent - (labelled ? label : 0));
    if (wrapped.empty()) out.push_back(NoteLine{"", 0, labelled});
    for (std::size_t k = 0; k < wrapped.size(); ++k)
      out.push_back(NoteLine{wrapped[k], indent + (labelled ? label : 0), labelled && k == 0});
  }
  return out;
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
  // The place of a picture the block went without says so, as the
  // workbook's picture cell does.
  if (!pictured) pdf_text(layout, "GÖRSEL YOK", 16, q - 20, 7);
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

  // The lines below the block may run onto the next page: the first there
  // names the item they belong to.
  const auto make_room = [&] {
    const int page = layout.page;
    pdf_ensure_space(layout, 4);
    if (layout.page == page) return;
    constexpr std::string_view continued = "  (devam)";
    const std::string whose = strip_control_chars(
        fmt::format("{}  /  {}", item.snapshot_name.value_or("Katalogda bulunamayan ürün"), item.snapshot_sku.value_or("—")));
    const double room = kItemNoteWidthMm - pdf_text_width(layout.doc, PdfFace::Regular, continued, 8);
    pdf_text(layout, pdf_fit_line(layout.doc, PdfFace::Regular, whose, 8, room) + std::string(continued), 49, layout.y, 8);
    layout.y -= 4;
  };
  // A note of white space only prints nothing; a note typed in lines keeps
  // them as typed: its blank lines and each line's indentation.
  if (item.note) {
    for (const NoteLine& line : note_lines(layout.doc, *item.note)) {
      make_room();
      if (line.labelled) pdf_text(layout, kNoteLabel, 49, layout.y, 8);
      if (!line.text.empty()) pdf_text(layout, line.text, 49 + line.indent_mm, layout.y, 8);
      layout.y -= 4;
    }
  }
  if (!row.in_catalog) {
    make_room();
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
