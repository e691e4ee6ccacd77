/*
 * Lays out the presentation page by page: an optional cover, then either six entries to a page or
 * one page for each entry, at fixed millimetre positions between margins at 16 and 194. A Composer
 * draws on one canvas, which carries the logos, swatches and page counter from page to page. Each
 * page ends with the footer, which counts it and moves the document on, so nothing of a page may
 * be drawn after it. The page total must be known before the first footer prints it. Along the way
 * the positions of entries whose main picture could not be drawn are collected for the caller.
 */
#include "exports/presentation_pdf.hpp"

#include "backend/backend.hpp"
#include "exports/export_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tarn {

namespace {

PdfRgb grey(double g) { return PdfRgb::grey(g); }

// Whitespace alone counts as not given, so a blank client name, note or variant leaves no empty
// line or stray separator.
bool present(const std::optional<std::string>& text) { return text && !trim_whitespace(*text).empty(); }

// Half of A4's 210 mm width, and also the middle between the margins at 16 and 194.
constexpr double kCentre = 105;
// A compact cell's colours take two lines at most, so that they end above
// the next cell's picture.
constexpr std::size_t kCompactColourLines = 2;
// The lowest baseline of a detailed page's rows: the footer's rule lies at
// 19 mm.
constexpr double kLowestRowMm = 22;
// The cover's brands take a second row, this much lower, when one row
// between the margins cannot hold them.
constexpr double kCoverBrandRowStep = 11;

// Holds references only, so the canvas, data and options must outlive it. `unpictured` may be null
// when the caller does not want the positions.
struct Composer {
  PresentationCanvas& c;
  const PresentationData& data;
  const PresentationOptions& options;
  // The positions of the entries drawn without their picture.
  std::vector<std::size_t>* unpictured;

  // Called once per entry, for its main picture, so a position is not reported twice; the smaller
  // pictures of a detailed page do not count.
  void picture_drawn(bool drawn, std::size_t position) {
    if (!drawn && unpictured) unpictured->push_back(position);
  }

  void header(std::string_view heading) {
    // The right end of what stands at the left, the logo or the office name; the heading is
    // shortened to stay clear of it.
    double a = 16;
    if (c.office_logo) {
      const DrawnRect r = place_image_in_box(c, *c.office_logo, 16, 266.5, 56, 15, 0);
      a = r.x + r.w;
    } else if (present(data.office_name)) {
      const std::string name = fit_text_to_width(c, PdfFace::SemiBold, *data.office_name, 12, 100);
      draw_text_run(c, PdfFace::SemiBold, name, 16, 272, 12, grey(0.08));
      // The shortened name is measured, not the full one, as that is what was drawn.
      a = 16 + text_width_mm(c, PdfFace::SemiBold, name, 12);
    }
    if (!heading.empty()) {
      // The heading keeps 10 mm from the left part. With neither logo nor name it may take 194 -
      // 16 - 10 = 168 mm; beside a logo of the full 56 mm it has 112.
      const std::string h = fit_text_to_width(c, PdfFace::Medium, heading, 8, 194 - a - 10);
      draw_text_right(c, PdfFace::Medium, h, 194, 272.5, 8, grey(0.45));
    }
    draw_hline(c, 16, 194, 263, grey(0.88), 0.4);
  }

  void footer(const std::vector<BrandRef>& brands) {
    draw_hline(c, 16, 194, 19, grey(0.86), 0.4);
    // Counted before printing, so the first page reads 1. This is the only place where the counter
    // moves, so each page needs exactly one footer.
    ++c.page;
    const std::string number = fmt::format("{} / {}", c.page, c.total_pages);
    if (!brands.empty()) {
      // The brands end 4 mm before the page number.
      const std::vector<BrandRef> first(brands.begin(), brands.begin() + std::ptrdiff_t(std::min<std::size_t>(3, brands.size())));
      // The page number is centred, so half its width lies left of the centre: a number 8 mm wide
      // leaves 105 - 4 - 4 - 16 = 81 mm for the brands.
      const double room = kCentre - text_width_mm(c, PdfFace::Regular, number, 7.5) / 2 - 4 - 16;
      draw_brand_row(c, first, 16, 9, 15, 4.2, 5, 0, 7, room);
    }
    draw_text_centred(c, PdfFace::Regular, number, kCentre, 10.8, 7.5, grey(0.45));
    // The credit ends at the margin, or 2.2 mm before the logo's left edge as actually placed,
    // since the fitted logo may be narrower than its box.
    double right = 194;
    if (c.app_logo) {
      const DrawnRect r = place_image_in_box(c, *c.app_logo, 178, 9.6, 16, 4.4, 1);
      right = r.x - 2.2;
    }
    draw_text_right(c, PdfFace::Regular, "Tarn Library ile hazırlandı", right, 10.8, 7, grey(0.45));
    c.doc.next_page();
  }

  void cover() {
    if (c.office_logo) {
      place_image_in_box(c, *c.office_logo, 45, 196, 120, 48, 0.5);
    } else if (present(data.office_name)) {
      const auto lines = wrap_text_to_width(c, PdfFace::SemiBold, *data.office_name, 24, 150, 2);
      for (std::size_t i = 0; i < lines.size(); ++i)
        draw_text_centred(c, PdfFace::SemiBold, lines[i], kCentre, 222 - 10.0 * double(i), 24, grey(0.08));
    }
    draw_hline(c, 93, 117, 180, grey(0.75), 0.6);
    draw_text_centred(c, PdfFace::Medium, "MÜŞTERİ SUNUMU", kCentre, 165, 8.5, grey(0.45));
    const auto name = wrap_text_to_width(c, PdfFace::SemiBold, data.project.name, 26, 160, 2);
    for (std::size_t i = 0; i < name.size(); ++i)
      draw_text_centred(c, PdfFace::SemiBold, name[i], kCentre, 151 - 10.5 * double(i), 26, grey(0.08));
    // The first baseline under the project name, which takes one or two lines: 138.5 after one,
    // 128 after two. The client line, when there is one, pushes the date down by 6.5 mm, and the
    // description starts 11 mm below the date.
    double m = 151 - 10.5 * double(name.size()) - 2;
    if (present(data.project.client_name)) {
      const std::string client =
          fit_text_to_width(c, PdfFace::Regular, fmt::format("Müşteri  ·  {}", *data.project.client_name), 11, 160);
      draw_text_centred(c, PdfFace::Regular, client, kCentre, m, 11, grey(0.25));
      m -= 6.5;
    }
    draw_text_centred(c, PdfFace::Regular, data.date, kCentre, m, 9.5, grey(0.45));
    if (present(data.project.description)) {
      const auto lines = wrap_text_to_width(c, PdfFace::Regular, *data.project.description, 9.5, 140, 4);
      for (std::size_t i = 0; i < lines.size(); ++i)
        draw_text_centred(c, PdfFace::Regular, lines[i], kCentre, m - 11 - 4.9 * double(i), 9.5, grey(0.3));
    }
    const std::vector<BrandRef> brands = distinct_brands(data.entries);
    if (!brands.empty()) {
      // Between the margins, in two rows when one cannot hold them: the
      // label and the first row then move up by a row.
      const std::vector<BrandRef> first(brands.begin(), brands.begin() + std::ptrdiff_t(std::min<std::size_t>(6, brands.size())));
      const BrandRowLines rows = lay_out_brand_rows(c, first, 30, 9, 12, 9, 194 - 16, 2);
      // The last row stays at 33 mm whatever the count. One row gives 0; two give 11, so the label
      // goes to 61 and the rows to 44 and 33. The subtraction relies on at least one row, hence
      // the check for brands above.
      const double up = kCoverBrandRowStep * double(rows.size() - 1);
      // The number counts entries, so a product added twice counts twice; the quantities are not
      // added up.
      draw_text_centred(c, PdfFace::Medium, fmt::format("{} ÜRÜN  ·  PROJEDEKİ MARKALAR", data.entries.size()),
                        kCentre, 50 + up, 7.5, grey(0.5));
      draw_brand_rows(c, rows, kCentre, 33 + up, 9, 12, 0.5, 9, kCoverBrandRowStep);
    }
    // The cover has shown the brands itself, so its footer gets none.
    footer({});
  }

  // A catalogue product's own measures are used alone: when one of them is missing, the snapshot's
  // are not tried in its place.
  static std::optional<std::string> dimensions(const PresentationEntry& e) {
    if (e.product) return dimensions_text(e.product->w_cm, e.product->d_cm, e.product->h_cm);
    return dimensions_text(e.item.snapshot_w_cm, e.item.snapshot_d_cm, e.item.snapshot_h_cm);
  }
  static std::string brand_name(const PresentationEntry& e) {
    if (e.product) return e.product->brand_name;
    return e.item.snapshot_brand.value_or("");
  }
  // The picture placeholder of an entry without product. Not "access
  // ended": a product the service does not show her may be withdrawn, of a
  // brand she never had, or of one whose access ended, and which of these
  // cannot be told here; so only that no catalogue of hers holds it.
  static std::string_view missing_product_text(const PresentationEntry& e) {
    return e.catalog_absent ? kCatalogAbsentText : std::string_view("Katalogda bulunamayan ürün");
  }
  // Name and SKU come from the item's snapshot even when the catalogue has the product, unlike the
  // brand and the measures.
  static std::string item_name(const PresentationEntry& e) {
    return e.item.snapshot_name ? *e.item.snapshot_name : std::string("Katalogda bulunamayan ürün");
  }
  static std::string sku(const PresentationEntry& e) {
    return e.item.snapshot_sku ? *e.item.snapshot_sku : std::string("—");
  }
  static std::string with_variant(std::string text, const PresentationEntry& e) {
    if (present(e.item.snapshot_variant)) text += fmt::format("  ·  {}", *e.item.snapshot_variant);
    return text;
  }

  void compact_pages() {
    const auto& entries = data.entries;
    for (std::size_t first = 0; first < entries.size(); first += 6) {
      header(data.project.name);
      const std::size_t last = std::min(entries.size(), first + 6);
      for (std::size_t k = 0; k < last - first; ++k) {
        const PresentationEntry& e = entries[first + k];
        // Cells fill row by row, in columns 85 mm wide with 8 mm between them. The fourth cell, k
        // = 3, lands at x = 109 and t = 178.5, t being the top of its picture.
        const double x = k % 2 == 0 ? 16 : 109;
        const double t = 257 - 78.5 * double(k / 2);
        std::optional<std::filesystem::path> picture;
        if (!e.pictures.empty()) picture = e.pictures.front();
        // A product without a usable picture gets an empty box here, because the texts for a
        // missing product would be wrong for it.
        picture_drawn(draw_image_box(c, picture, 800, x, t - 50, 85, 50, 3, e.product ? "" : missing_product_text(e)),
                      first + k);
        // The width kept free for the quantity at the cell's right edge, with a 3 mm gap; it stays
        // 0 when quantities are off, so the name may fill the whole 85 mm.
        double r = 0;
        std::string quantity;
        if (options.quantities) {
          quantity = fmt::format("× {}", e.item.quantity);
          r = text_width_mm(c, PdfFace::Medium, quantity, 9) + 3;
        }
        draw_text_run(c, PdfFace::SemiBold, fit_text_to_width(c, PdfFace::SemiBold, item_name(e), 10, 85 - r), x,
                      t - 56, 10, grey(0.08));
        if (options.quantities) draw_text_right(c, PdfFace::Medium, quantity, x + 85, t - 56, 9, grey(0.3));
        const std::string second = with_variant(fmt::format("{}  ·  {}", brand_name(e), sku(e)), e);
        draw_text_run(c, PdfFace::Regular, fit_text_to_width(c, PdfFace::Regular, second, 7.5, 85), x, t - 60.8, 7.5,
                      grey(0.45));
        if (auto dims = dimensions(e)) draw_text_run(c, PdfFace::Regular, *dims, x, t - 65.6, 8, grey(0.25));
        if (e.product) {
          const auto& colours = e.product->colors;
          // Four colours at most are handed on; the line limit may cut them further when the
          // labels are long.
          const std::vector<std::string> four(colours.begin(),
                                              colours.begin() + std::ptrdiff_t(std::min<std::size_t>(4, colours.size())));
          draw_colour_rows(c, four, x, t - 70.6, 85, 7.5, kCompactColourLines);
        }
      }
      // Only the brands of this page's own entries stand in its footer, so they can differ from
      // page to page.
      footer(distinct_brands(std::vector<PresentationEntry>(entries.begin() + std::ptrdiff_t(first),
                                                            entries.begin() + std::ptrdiff_t(last))));
    }
  }

  void label(std::string_view text, double x, double y) { draw_text_run(c, PdfFace::Medium, text, x, y, 7.2, grey(0.5)); }

  void detailed_page(const PresentationEntry& e, std::size_t position) {
    std::string heading;
    // Empty parts are skipped, so the separator only ever stands between two texts: "Ada" and
    // "Deniz" give "ADA  ·  DENİZ", and a brand without collection stands alone.
    for (const std::string& part : {brand_name(e), e.product ? e.product->collection : std::string()}) {
      if (part.empty()) continue;
      if (!heading.empty()) heading += "  ·  ";
      heading += turkish_upper(part);
    }
    header(heading);
    const std::string_view placeholder = e.product ? "Görsel önbellekte yok" : missing_product_text(e);
    // Both layouts fill the same area, from 84 to 257 mm. With two or more pictures the main box
    // ends at 120, and the small ones, 31 mm high, reach 115, leaving 5 mm between. With one or
    // none, a single box takes the full 173 mm.
    if (e.pictures.size() >= 2) {
      picture_drawn(draw_image_box(c, e.pictures[0], 1600, 16, 120, 178, 137, 6, placeholder), position);
      draw_image_box(c, e.pictures[1], 700, 16, 84, 86, 31, 2.5, "");
      if (e.pictures.size() >= 3) draw_image_box(c, e.pictures[2], 700, 108, 84, 86, 31, 2.5, "");
    } else {
      std::optional<std::filesystem::path> picture;
      if (!e.pictures.empty()) picture = e.pictures.front();
      picture_drawn(draw_image_box(c, picture, 1600, 16, 84, 178, 173, 8, placeholder), position);
    }
    // Drawn over the picture box, after it, so that the box's fill does not cover the text.
    if (!e.product)
      draw_text_centred(c, PdfFace::Regular, "Bilgiler projeye eklendiği andaki hâliyle gösteriliyor.", kCentre, 160,
                        8.5, grey(0.5));
    draw_text_run(c, PdfFace::SemiBold, fit_text_to_width(c, PdfFace::SemiBold, item_name(e), 19, 178), 16, 71, 19,
                  grey(0.08));
    const std::string sku_line = with_variant(fmt::format("SKU {}", sku(e)), e);
    draw_text_run(c, PdfFace::Regular, fit_text_to_width(c, PdfFace::Regular, sku_line, 9, 178), 16, 64.5, 9,
                  grey(0.4));
    draw_hline(c, 16, 194, 60, grey(0.9), 0.4);

    // The baseline of the next row at the left. Rows that are absent take no space: without
    // measures the materials start at 53, otherwise at 46.5.
    double o = 53;
    if (auto dims = dimensions(e)) {
      label("ÖLÇÜLER", 16, 53);
      draw_text_run(c, PdfFace::Regular, *dims, 42, 53, 10, grey(0.08));
      o = 46.5;
    }
    if (e.product && !e.product->materials.empty()) {
      label("MALZEME", 16, o);
      std::string joined;
      for (const std::string& m : e.product->materials) joined += (joined.empty() ? "" : ", ") + m;
      for (const std::string& line : wrap_text_to_width(c, PdfFace::Regular, joined, 10, 76, 2)) {
        draw_text_run(c, PdfFace::Regular, line, 42, o, 10, grey(0.08));
        o -= 4.8;
      }
      // With the 4.8 mm already taken after the last line this makes 6.5 mm, the same step as
      // between the other rows.
      o -= 1.7;
    }
    if (e.product && !e.product->colors.empty()) {
      label("RENK", 16, o);
      // As many lines as leave the quantity's row above the footer.
      const double lowest = kLowestRowMm + (options.quantities ? 6.5 : 0);
      // Counts 5 mm per line, with one line as the minimum. After measures and two material lines
      // o is 35.2; with quantities the limit is 28.5, so floor(6.7 / 5) + 1 = 2 lines. The tiny
      // addend keeps a quotient that should be whole from being rounded down to one line fewer.
      const auto lines = std::size_t(std::max(0.0, std::floor((o - lowest) / 5 + 1e-9))) + 1;
      o = draw_colour_rows(c, e.product->colors, 42, o, 76, 10, lines) - 6.5;
    }
    if (options.quantities) {
      label("ADET", 16, o);
      draw_text_run(c, PdfFace::Regular, fmt::format("{}", e.item.quantity), 42, o, 10, grey(0.08));
    }
    if (options.notes && present(e.item.note)) {
      label("MİMAR NOTU", 128, 53);
      // The note has its own column from 128 to 194 mm, clear of the left values, which end at
      // 118. Its six lines run from 47.5 down to 24.5, above the footer's rule at 19.
      const auto lines = wrap_text_to_width(c, PdfFace::Regular, *e.item.note, 9.5, 66, 6);
      for (std::size_t i = 0; i < lines.size(); ++i)
        draw_text_run(c, PdfFace::Regular, lines[i], 128, 47.5 - 4.6 * double(i), 9.5, grey(0.2));
    }
    footer(distinct_brands({e}));
  }
};

}  // namespace

// Keeps the order of first appearance, which decides the brands shown where a row takes only the
// first few. Entries with no known brand are passed over.
std::vector<BrandRef> distinct_brands(const std::vector<PresentationEntry>& entries) {
  std::vector<BrandRef> out;
  for (const PresentationEntry& e : entries) {
    BrandRef b;
    if (e.product) {
      b = {e.product->brand_slug, e.product->brand_name};
    } else if (present(e.item.snapshot_brand)) {
      b = {"", *e.item.snapshot_brand};
    } else {
      continue;
    }
    const bool seen = std::any_of(out.begin(), out.end(), [&](const BrandRef& o) {
      // Empty slugs are not compared, or all brands known by name alone would pass for one. The
      // name comparison also joins a snapshot's brand with the catalogue's of the same name;
      // whichever came first is kept.
      return (!b.slug.empty() && o.slug == b.slug) || o.name == b.name;
    });
    if (!seen) out.push_back(std::move(b));
  }
  return out;
}

Result<std::string> compose_presentation_pdf(const PresentationData& data, const PresentationOptions& options,
                                             std::vector<std::size_t>* unpictured) {
  // The layout and the entry count are checked before the document is opened, so a refused request
  // draws nothing and leaves `unpictured` untouched.
  if (options.layout != "compact" && options.layout != "detailed") return fail("Düzen geçersiz");
  if (data.entries.empty()) return fail("Projede ürün yok");
  if (data.entries.size() > kMaxPresentationEntries)
    return fail(fmt::format("Sunum en fazla {} ürün içerebilir", kMaxPresentationEntries));
  auto opened = open_presentation_document(data.project.name);
  if (!opened) return fail(opened.error());

  PresentationCanvas canvas(*opened->doc, opened->metrics);
  // A logo that cannot be read or prepared leaves the canvas without one, and the cover and
  // headers then fall back to the office name.
  if (data.office_logo)
    if (auto image = load_image_file(*data.office_logo)) canvas.office_logo = make_logo_image(*image, true);
  canvas.app_logo = make_app_logo_image();
  // Set before the first page, because a brand's logo is looked up once per document and the
  // result is kept.
  canvas.brand_logo_files = data.brand_logos;
  canvas.swatches = colour_swatches(color_taxonomy());
  const std::size_t n = data.entries.size();
  // Rounds up to whole pages of six, in step with the loop in compact_pages: 13 entries give (13 +
  // 5) / 6 = 3 pages, and a cover makes the total 4.
  const std::size_t product_pages = options.layout == "compact" ? std::max<std::size_t>(1, (n + 5) / 6) : n;
  canvas.total_pages = int(product_pages + (options.cover ? 1 : 0));

  Composer composer{canvas, data, options, unpictured};
  if (options.cover) composer.cover();
  if (options.layout == "compact") {
    composer.compact_pages();
  } else {
    // The index goes along because a detailed page sees only its own entry but must report its
    // position in the whole list.
    for (std::size_t i = 0; i < data.entries.size(); ++i) composer.detailed_page(data.entries[i], i);
  }
  return opened->doc->finish();
}

}  // namespace tarn
