/*
 * Opens the PDF document of a presentation together with width tables for its embedded faces, and
 * draws text, boxes, pictures, logos and colour rows on it through cairo. Layout comes before
 * drawing: text is measured with FaceMetrics, shortened or wrapped to a width in millimetres, and
 * then shown at positions computed from those widths. The PresentationCanvas carries the document,
 * the metrics and the caches of decoded pictures and logos, so a repeated picture is decoded once
 * per key. Coordinates are in millimetres with y growing upwards, while font sizes and line widths
 * are in points.
 */
#include "exports/presentation_draw.hpp"

#include "backend/backend.hpp"
#include "core/data_files.hpp"
#include "core/unicode_text.hpp"
#include "exports/export_text.hpp"

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H


#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarn {

namespace fs = std::filesystem;

// ---- faces ------------------------------------------------------------------

struct FaceMetrics::Ft {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::string bytes;  // FreeType reads the face from here
  // The face goes before the library that made it. `bytes` is destroyed only after this body has
  // run, so the memory the face reads is still there while it is closed.
  ~Ft() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

// Defaulted here and not in the class, because a std::unique_ptr<Ft> can only be destroyed where
// Ft is a complete type.
FaceMetrics::~FaceMetrics() = default;

namespace {

// Answers null for empty bytes, for data FreeType can't open and for a face without scalable
// outlines. Whatever was opened before the failing step is released by ~Ft.
std::unique_ptr<FaceMetrics::Ft> open_ft(std::string_view bytes) {
  auto ft = std::make_unique<FaceMetrics::Ft>();
  // The copy must come before FT_New_Memory_Face, which keeps a pointer to the buffer instead of
  // copying it. From here on the string must not change.
  ft->bytes.assign(bytes);
  if (bytes.empty() || FT_Init_FreeType(&ft->library) != 0 ||
      FT_New_Memory_Face(ft->library, reinterpret_cast<const FT_Byte*>(ft->bytes.data()),
                         static_cast<FT_Long>(ft->bytes.size()), 0, &ft->face) != 0 ||
      !(ft->face->face_flags & FT_FACE_FLAG_SCALABLE))
    return nullptr;
  return ft;
}

// The advance of the face's glyph for the character in its own units, or
// none when it has none.
std::optional<long> glyph_advance(FT_Face face, char32_t c) {
  const FT_UInt glyph = FT_Get_Char_Index(face, c);
  // Index 0 is FreeType's answer for a character that the face doesn't map.
  if (glyph == 0) return std::nullopt;
  FT_Fixed adv = 0;
  // FT_LOAD_NO_SCALE gives the advance in font units, so no size has to be set on the face first.
  // An advance of zero or less counts as none.
  if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &adv) != 0 || adv <= 0) return std::nullopt;
  return static_cast<long>(adv);
}

}  // namespace

Result<std::shared_ptr<FaceMetrics>> FaceMetrics::open(std::string_view bytes) {
  std::shared_ptr<FaceMetrics> m(new FaceMetrics());
  m->ft_ = open_ft(bytes);
  if (!m->ft_) return fail(std::string(kPdfFontErrorText));
  // This is a divisor in the width calculations, so a face that states 0 gets 1.
  m->units_per_em_ = m->ft_->face->units_per_EM == 0 ? 1 : m->ft_->face->units_per_EM;
  return m;
}

// The order of the calls is the order in which advance() searches. Bytes that don't open, such as
// the empty view of a build without companions, add nothing. Add the fallbacks before measuring:
// advances already cached are not worked out again.
void FaceMetrics::add_fallback(std::string_view bytes) {
  if (auto ft = open_ft(bytes)) fallbacks_.push_back(std::move(ft));
}

// Looks in the cache, then in the main face, then in the fallbacks, and answers in units of the
// main face whichever face has the glyph. A glyph that exists without a usable advance counts as
// 0.55 em.
long FaceMetrics::advance(char32_t c) {
  if (auto it = advances_.find(c); it != advances_.end()) return it->second;
  long value = static_cast<long>(0.55 * units_per_em_);
  if (auto own = glyph_advance(ft_->face, c)) {
    value = *own;
  } else if (FT_Get_Char_Index(ft_->face, c) == 0) {
    // The replacement character counts as drawn even when no face has it, so it keeps the 0.55 em
    // default instead of falling to 0.
    bool drawn = c == U'\uFFFD';
    for (const auto& other : fallbacks_) {
      // The first fallback that maps the character decides, even if its advance is unusable; later
      // ones aren't asked.
      if (FT_Get_Char_Index(other->face, c) == 0) continue;
      drawn = true;
      if (auto adv = glyph_advance(other->face, c)) {
        const int upem = other->face->units_per_EM ? other->face->units_per_EM : 1;
        // Converts between the unit grids: an advance of 1024 in a fallback of 2048 units per em
        // becomes 500 in a main face of 1000.
        value = std::lround(double(*adv) * units_per_em_ / upem);
      }
      break;
    }
    if (!drawn) value = 0;  // no embedded face has it: the PDF leaves it out
  }
  advances_.emplace(c, value);
  return value;
}

// Metrics are stored in the order of `faces`, the same list the document is created with, so the
// two must stay in step. The first face that can't be opened fails the whole call.
Result<PresentationDocument> open_presentation_document(std::string_view title) {
  const std::vector<PdfFace> faces{PdfFace::Regular, PdfFace::Medium, PdfFace::SemiBold};
  auto doc = PdfDocument::create(title, faces);
  if (!doc) return fail(doc.error());
  PresentationDocument out{std::move(*doc), {}};
  for (PdfFace f : faces) {
    auto m = FaceMetrics::open(pdf_face_bytes(f));
    if (!m) return fail(m.error());
    for (std::size_t k = 0; k < kPdfFallbackCount; ++k) (*m)->add_fallback(pdf_fallback_face_bytes(f, k));
    out.metrics.push_back(std::move(*m));
  }
  return out;
}

// ---- text -------------------------------------------------------------------

namespace {

// C0 controls, DEL and the C1 range. Tabs and line breaks are among them, so text to be wrapped
// must be split into lines before this test is applied.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

double width_of(FaceMetrics& m, std::u32string_view chars, double size_pt) {
  long units = 0;
  for (char32_t c : chars) units += m.advance(c);
  return double(units) / m.units_per_em() * size_pt * 0.35277778;
}

}  // namespace

// Controls become spaces and are not removed, so words separated only by a tab or line break don't
// run together.
std::string sanitize_pdf_text(std::string_view text) {
  std::u32string chars = utf8_to_scalars(text);
  for (char32_t& c : chars)
    if (is_control(c)) c = U' ';
  // Measured as it is drawn: what no export carries is U+FFFD already.
  return export_safe_text(scalars_to_utf8(chars));
}

// Measures the text exactly as given. Pass it through sanitize_pdf_text first, as the drawing
// functions below do, or the width may differ from what is drawn.
double text_width_mm(PresentationCanvas& canvas, PdfFace face, std::string_view text, double size_pt) {
  return width_of(canvas.face_metrics(face), utf8_to_scalars(text), size_pt);
}

void draw_text_run(PresentationCanvas& canvas, PdfFace face, std::string_view text, double x, double y,
                   double size_pt, PdfRgb colour) {
  pdf_show_text(canvas.doc, face, sanitize_pdf_text(text), x, y, size_pt, colour);
}

void draw_text_centred(PresentationCanvas& canvas, PdfFace face, std::string_view text, double x, double y,
                       double size_pt, PdfRgb colour) {
  // Cleaned before measuring, so that the offset is taken from the characters that are really
  // drawn.
  const std::string s = sanitize_pdf_text(text);
  draw_text_run(canvas, face, s, x - text_width_mm(canvas, face, s, size_pt) / 2, y, size_pt, colour);
}

void draw_text_right(PresentationCanvas& canvas, PdfFace face, std::string_view text, double x, double y,
                     double size_pt, PdfRgb colour) {
  const std::string s = sanitize_pdf_text(text);
  draw_text_run(canvas, face, s, x - text_width_mm(canvas, face, s, size_pt), y, size_pt, colour);
}

namespace {

// Shortens `s` to its first `keep` characters and answers the advance of
// those it dropped.
long drop_after(std::u32string& s, std::size_t keep, FaceMetrics& m) {
  long dropped = 0;
  for (std::size_t i = keep; i < s.size(); ++i) dropped += m.advance(s[i]);
  // `keep` must not exceed the current length, since resize would then pad the string with null
  // characters.
  s.resize(keep);
  return dropped;
}

}  // namespace

// Answers the cleaned text unchanged when it fits. Otherwise at least one cluster goes, until the
// rest and "…" fit together. With six characters of 600 units, an ellipsis of 900 and room for
// 3000, three are dropped: 1800 + 900 = 2700. If nothing else fits the result is "…" alone, which
// may still be wider than `width`.
std::string fit_text_to_width(PresentationCanvas& canvas, PdfFace face, std::string_view text, double size_pt,
                              double width) {
  FaceMetrics& m = canvas.face_metrics(face);
  std::u32string s = utf8_to_scalars(sanitize_pdf_text(text));
  if (width_of(m, s, size_pt) <= width) return scalars_to_utf8(s);
  // Measure once and take the characters a reader sees (grapheme clusters,
  // so that a letter keeps its accents) off the end.
  long units = 0;
  for (char32_t c : s) units += m.advance(c);
  const long ellipsis = m.advance(U'…');
  const auto mm = [&](long u) { return double(u) / m.units_per_em() * size_pt * 0.35277778; };
  std::vector<std::size_t> ends = grapheme_ends(s);
  // `ends` and `s` shrink together: once the last end is popped, the one before it is the new
  // length. Subtracting the dropped advances saves measuring the whole string again on each pass.
  while (!s.empty()) {
    ends.pop_back();
    units -= drop_after(s, ends.empty() ? 0 : ends.back(), m);
    if (mm(units + ellipsis) <= width) break;
  }
  s.push_back(U'…');
  return scalars_to_utf8(s);
}

// Fills lines greedily, paragraph by paragraph, and cuts a word only when it is wider than a line
// by itself. The whole text is laid out before `max_lines` applies, because only then is it known
// whether the last kept line needs "…". Blank paragraphs give no line, and a `max_lines` of 0
// gives an empty result.
std::vector<std::string> wrap_text_to_width(PresentationCanvas& canvas, PdfFace face, std::string_view text,
                                            double size_pt, double width, std::size_t max_lines) {
  FaceMetrics& m = canvas.face_metrics(face);
  // Its lines as the text breaks them (a line break of any kind); a tab
  // keeps the words apart.
  const std::u32string chars = text_in_lines(utf8_to_scalars(text));
  std::vector<std::u32string> lines;
  const auto fits = [&](std::u32string_view s) { return width_of(m, s, size_pt) <= width; };
  std::size_t start = 0;
  // Equality is allowed so that an empty text, or the empty rest after a final line break, passes
  // through once and leaves by the break below.
  while (start <= chars.size()) {
    std::size_t end = chars.find(U'\n', start);
    if (end == std::u32string::npos) end = chars.size();
    const std::u32string_view para(chars.data() + start, end - start);
    std::u32string line;
    std::size_t i = 0;
    while (i < para.size()) {
      while (i < para.size() && is_unicode_space(para[i])) ++i;
      if (i == para.size()) break;
      std::size_t j = i;
      while (j < para.size() && !is_unicode_space(para[j])) ++j;
      const std::u32string_view word = para.substr(i, j - i);
      i = j;
      // Words are joined by one plain space, whatever run of whitespace stood between them.
      std::u32string candidate = line.empty() ? std::u32string(word) : line + U' ' + std::u32string(word);
      if (fits(candidate)) {
        line = std::move(candidate);
        continue;
      }
      // The word starts a new line. The loop below also serves a word that fits by itself: its
      // clusters then gather in `piece` without a cut.
      if (!line.empty()) lines.push_back(std::move(line));
      // Cut between the characters a reader sees (grapheme clusters); a
      // cluster that alone is wider than a line, between its code points.
      std::u32string piece;
      const auto append = [&](std::u32string_view part) {
        std::u32string longer = piece + std::u32string(part);
        // An empty piece takes the part even if it is too wide. This guarantees progress and keeps
        // empty lines out when a single code point exceeds the width.
        if (!piece.empty() && !fits(longer)) {
          lines.push_back(std::move(piece));
          piece = std::u32string(part);
        } else {
          piece = std::move(longer);
        }
      };
      std::size_t from = 0;
      for (std::size_t to : grapheme_ends(word)) {
        const std::u32string_view cluster = word.substr(from, to - from);
        from = to;
        if (fits(cluster)) {
          append(cluster);
        } else {
          for (std::size_t k = 0; k < cluster.size(); ++k) append(cluster.substr(k, 1));
        }
      }
      // The tail of a cut word stays open as the current line, so the next word can still join it.
      line = std::move(piece);
    }
    if (!line.empty()) lines.push_back(std::move(line));
    if (end == chars.size()) break;
    start = end + 1;
  }
  std::vector<std::string> out;
  for (std::size_t k = 0; k < lines.size() && k < max_lines; ++k) out.push_back(scalars_to_utf8(lines[k]));
  // A non-empty `out` also means that `max_lines` is at least 1, which makes the index `max_lines
  // - 1` valid.
  if (lines.size() > max_lines && !out.empty()) {
    // The last kept line always ends with "…": fitted with one appended.
    std::u32string last = lines[max_lines - 1];
    long units = 0;
    for (char32_t c : last) units += m.advance(c);
    const long ellipsis = m.advance(U'…');
    std::vector<std::size_t> ends = grapheme_ends(last);
    // fit_text_to_width would not do here, as it leaves a fitting line without "…". This loop may
    // drop nothing: a line of 2000 units with an ellipsis of 900 stays whole where 3000 fit.
    while (!last.empty() && double(units + ellipsis) / m.units_per_em() * size_pt * 0.35277778 > width) {
      ends.pop_back();
      units -= drop_after(last, ends.empty() ? 0 : ends.back(), m);
    }
    last.push_back(U'…');
    out.back() = scalars_to_utf8(last);
  }
  return out;
}

// ---- lines and boxes --------------------------------------------------------

void draw_hline(PresentationCanvas& canvas, double x1, double x2, double y, PdfRgb colour, double width_pt) {
  cairo_t* cr = canvas.doc.cr();
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  // The thickness is already in points and is passed on as it is; only the coordinates are
  // converted from millimetres.
  cairo_set_line_width(cr, width_pt);
  cairo_move_to(cr, pdf_x(x1), pdf_y(y));
  cairo_line_to(cr, pdf_x(x2), pdf_y(y));
  cairo_stroke(cr);
}

void draw_rect(PresentationCanvas& canvas, double x, double y, double w, double h, PdfRgb fill,
               std::optional<PdfRgb> outline) {
  cairo_t* cr = canvas.doc.cr();
  // `y` is the bottom edge, but cairo's rectangle starts at the top-left corner and extends
  // downwards, hence `y + h`.
  cairo_rectangle(cr, pdf_x(x), pdf_y(y + h), w * kPtPerMm, h * kPtPerMm);
  cairo_set_source_rgb(cr, fill.r, fill.g, fill.b);
  if (!outline) {
    cairo_fill(cr);
    return;
  }
  // A plain cairo_fill would clear the path and leave the stroke below nothing to draw.
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, outline->r, outline->g, outline->b);
  cairo_set_line_width(cr, 0.4);
  cairo_stroke(cr);
}

// Scales the image, up or down, to the largest size that keeps its proportions inside the box, and
// answers the area it really covers. `align` places it horizontally (0 left, 0.5 centre, 1 right);
// vertically it is centred. A 400 × 200 image in a 60 × 40 box gets k = min(0.15, 0.2) = 0.15,
// covers 60 × 30 and sits 5 above the bottom.
DrawnRect place_image_in_box(PresentationCanvas& canvas, const DocImage& image, double x, double y, double w,
                             double h, double align) {
  if (image.width <= 0 || image.height <= 0) return {x, y, 0, 0};
  const double k = std::min(w / image.width, h / image.height);
  const double dw = image.width * k, dh = image.height * k;
  const double left = x + (w - dw) * align, bottom = y + (h - dh) * 0.5;
  place_image(canvas.doc, image, bottom, k, left);
  return {left, bottom, dw, dh};
}

// ---- pictures and logos -----------------------------------------------------

namespace {

// A picture file is read at most this large (the decoder refuses more pixels
// than it allows from the header).
constexpr std::size_t kMaxPictureFileBytes = 64u << 20;

// An opaque document image of the RGB picture that the PDF carries as JPEG
// (quality 90): the PDF writer embeds those bytes as they are, instead of the
// raw pixels, which keeps a 200-page document small.
std::optional<DocImage> make_photo_image(const Image& rgb) {
  auto image = make_pdf_image(rgb);
  if (!image) return std::nullopt;
  // A failed encoding is no error: the image then simply keeps its raw pixels.
  if (auto jpeg = encode_jpeg(rgb, 90)) {
    // The surface needs these bytes for as long as it lives, so they go on the heap and cairo
    // frees them through the callback. When attaching fails the callback isn't called, and the
    // string is deleted here.
    auto* bytes = new std::string(std::move(*jpeg));
    if (cairo_surface_set_mime_data(image->surface.get(), CAIRO_MIME_TYPE_JPEG,
                                    reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                                    [](void* p) { delete static_cast<std::string*>(p); }, bytes) != CAIRO_STATUS_SUCCESS)
      delete bytes;
  }
  return image;
}

// Every channel c with alpha a: round(c·a/255 + (1 − a/255)·255).
Image flatten_onto_white(const Image& image) {
  if (!image.has_alpha()) return image;
  Image out;
  out.width = image.width, out.height = image.height, out.channels = 3;
  const std::size_t n = std::size_t(image.width) * std::size_t(image.height);
  out.pixels.resize(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    // Pixels are read as four bytes with alpha last. A channel of 100 with alpha 51 has a = 0.2
    // and becomes 20 + 204 = 224.
    const double a = image.pixels[i * 4 + 3] / 255.0;
    for (int c = 0; c < 3; ++c) {
      const double v = std::round(image.pixels[i * 4 + c] * a + (1 - a) * 255);
      out.pixels[i * 3 + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  }
  return out;
}

}  // namespace

// A file that can't be read, can't be decoded or has no area gives the same empty answer, so
// callers simply draw without it.
std::optional<Image> load_image_file(const fs::path& path) {
  auto bytes = read_regular_file(path, kMaxPictureFileBytes);
  if (!bytes) return std::nullopt;
  auto image = decode_image(*bytes);  // by content: WebP, PNG or JPEG
  if (!image || image->width <= 0 || image->height <= 0) return std::nullopt;
  return std::move(*image);
}

std::optional<DocImage> make_logo_image(const Image& image, bool darken) {
  LogoPreparation how = kPresentationLogo;
  how.colour = darken ? LogoColour::DarkenLight : LogoColour::Keep;
  auto prepared = prepare_logo(image, how);
  if (!prepared) return std::nullopt;
  return make_pdf_image(*prepared);
}

std::optional<DocImage> make_app_logo_image() {
  auto logo = product_logo();
  if (!logo) return std::nullopt;
  Image rgba = to_rgba(*logo);
  // Sets red, green and blue to the same dark grey and leaves the fourth byte, alpha, which
  // carries the logo's shape. No darkening is asked for below, as the colour is already set.
  for (std::size_t i = 0; i + 3 < rgba.pixels.size(); i += 4) std::memset(&rgba.pixels[i], 70, 3);
  return make_logo_image(rgba, false);
}

// Failures are cached too, so a brand without a usable logo is looked up and decoded only once.
// lay_out_brand_rows keeps pointers to the cached images, so entries must stay in place until the
// rows are drawn.
const std::optional<DocImage>& brand_logo(PresentationCanvas& canvas, const std::string& slug) {
  if (auto it = canvas.brand_logo_cache.find(slug); it != canvas.brand_logo_cache.end()) return it->second;
  std::optional<DocImage> logo;
  if (auto file = canvas.brand_logo_files.find(slug); file != canvas.brand_logo_files.end())
    if (auto image = load_image_file(file->second)) logo = make_logo_image(*image, true);
  return canvas.brand_logo_cache.emplace(slug, std::move(logo)).first->second;
}

// Draws the grey box and, inside it, the picture or else the placeholder; answers true only when a
// picture was placed.
bool draw_image_box(PresentationCanvas& canvas, const std::optional<fs::path>& path, int pixel_limit, double x,
                    double y, double w, double h, double inset, std::string_view placeholder) {
  draw_rect(canvas, x, y, w, h, PdfRgb::grey(0.965));
  const std::optional<DocImage>* picture = nullptr;
  if (path) {
    // The limit belongs to the key because one file may be wanted at several resolutions, each
    // with its own reduced copy.
    const auto key = std::make_pair(path->string(), pixel_limit);
    auto it = canvas.picture_cache.find(key);
    if (it == canvas.picture_cache.end()) {
      std::optional<DocImage> made;
      if (auto image = load_image_file(*path)) {
        // Small pictures keep their own pixels here; enlarging is left to the placement.
        // Transparency is flattened first because JPEG has no alpha channel.
        if (auto fitted = fit_within(*image, pixel_limit, pixel_limit, Enlarge::No))
          made = make_photo_image(flatten_onto_white(*fitted));
      }
      it = canvas.picture_cache.emplace(key, std::move(made)).first;
    }
    picture = &it->second;
  }
  if (picture && *picture) {
    place_image_in_box(canvas, **picture, x + inset, y + inset, w - 2 * inset, h - 2 * inset, 0.5);
    return true;
  }
  if (!placeholder.empty())
    draw_text_centred(canvas, PdfFace::Medium, placeholder, x + w / 2, y + h / 2 - 1.5, 9, PdfRgb::grey(0.55));
  return false;
}

namespace {

// Makes the row no wider than `max_width`: its widest items are brought to
// one width (a logo drawn narrower, a name shortened with "…"), the least
// that lets the row fit.
void fit_brand_row(PresentationCanvas& canvas, std::vector<BrandRowItem>& row, double gap, double size_pt,
                   double max_width) {
  // The row must not be empty: `size() - 1` is unsigned and would wrap round.
  double total = double(row.size() - 1) * gap;
  for (const BrandRowItem& item : row) total += item.width;
  if (total <= max_width) return;
  std::vector<double> widths;
  for (const BrandRowItem& item : row) widths.push_back(item.width);
  std::sort(widths.begin(), widths.end());
  // When the gaps alone exceed the width there is nothing to share out, and the cap becomes 0.
  double left = std::max(0.0, max_width - double(row.size() - 1) * gap);
  double cap = 0;
  // From the narrowest up, an item within an equal share keeps its width and leaves the rest to
  // the others. For widths 10, 20 and 50 with 60 to share, the shares are 20, 25 and 30; only the
  // 50 exceeds its share, so the cap is 30 and the row takes exactly 60.
  for (std::size_t i = 0; i < widths.size(); ++i) {
    cap = left / double(widths.size() - i);
    if (widths[i] > cap) break;
    left -= widths[i];
  }
  for (BrandRowItem& item : row) {
    if (item.width <= cap) continue;
    if (item.logo) {
      // Narrowing the width is enough: place_image_in_box later scales the height in proportion.
      item.width = cap;
    } else {
      item.name = fit_text_to_width(canvas, PdfFace::SemiBold, item.name, size_pt, cap);
      // Measured again because a name cut between characters usually ends short of the cap, and
      // the next item should follow it closely.
      item.width = text_width_mm(canvas, PdfFace::SemiBold, item.name, size_pt);
    }
  }
}

}  // namespace

// Chooses logo or name for each brand and fixes the widths; draw_brand_rows then only places them.
// A brand without a slug or a usable logo is shown by its name.
BrandRowLines lay_out_brand_rows(PresentationCanvas& canvas, const std::vector<BrandRef>& brands, double box_w,
                                 double box_h, double gap, double size_pt, double max_width, std::size_t max_rows) {
  BrandRowLines rows;
  if (brands.empty()) return rows;
  std::vector<BrandRowItem> items;
  double total = double(brands.size() - 1) * gap;
  for (const BrandRef& b : brands) {
    BrandRowItem item;
    if (!b.slug.empty())
      if (const auto& logo = brand_logo(canvas, b.slug); logo && logo->width > 0 && logo->height > 0) item.logo = &*logo;
    if (item.logo) {
      item.width = item.logo->width * std::min(box_w / item.logo->width, box_h / item.logo->height);
    } else {
      item.name = sanitize_pdf_text(b.name);
      item.width = text_width_mm(canvas, PdfFace::SemiBold, item.name, size_pt);
    }
    total += item.width;
    items.push_back(std::move(item));
  }
  // One row when the brands fit it; else as many rows as allowed, the
  // earlier ones taking one brand more when they cannot be even.
  const std::size_t count = total <= max_width ? 1 : std::clamp<std::size_t>(max_rows, 1, items.size());
  std::size_t from = 0;
  for (std::size_t r = 0; r < count; ++r) {
    // Rounds up the share of the rows still to come: seven items in three rows give 3, 2 and 2.
    // There are never more rows than items, so no row is empty.
    const std::size_t take = (items.size() - from + (count - r) - 1) / (count - r);
    std::vector<BrandRowItem> row(items.begin() + std::ptrdiff_t(from), items.begin() + std::ptrdiff_t(from + take));
    fit_brand_row(canvas, row, gap, size_pt, max_width);
    rows.push_back(std::move(row));
    from += take;
  }
  return rows;
}

void draw_brand_rows(PresentationCanvas& canvas, const BrandRowLines& rows, double x, double y, double box_h,
                     double gap, double align, double size_pt, double step) {
  for (const std::vector<BrandRowItem>& row : rows) {
    double total = double(row.size() - 1) * gap;
    for (const BrandRowItem& item : row) total += item.width;
    // Each row is aligned on its own about `x`: with align 0.5, a row 80 wide at x = 100 starts at
    // 60.
    double start = x - align * total;
    for (const BrandRowItem& item : row) {
      if (item.logo) {
        place_image_in_box(canvas, *item.logo, start, y, item.width, box_h, 0);
      } else {
        draw_text_run(canvas, PdfFace::SemiBold, item.name, start, y + 0.5 * box_h - 0.12 * size_pt, size_pt,
                      PdfRgb::grey(0.3));
      }
      start += item.width + gap;
    }
    y -= step;
  }
}

void draw_brand_row(PresentationCanvas& canvas, const std::vector<BrandRef>& brands, double x, double y,
                    double box_w, double box_h, double gap, double align, double size_pt, double max_width) {
  // With a single row there is no next line to step down to, hence the step of 0.
  draw_brand_rows(canvas, lay_out_brand_rows(canvas, brands, box_w, box_h, gap, size_pt, max_width, 1), x, y, box_h,
                  gap, align, size_pt, 0);
}

// ---- colours ----------------------------------------------------------------

std::unordered_map<std::string, PdfRgb> colour_swatches(const std::vector<Material>& taxonomy) {
  // Keys are lower-cased labels, so lookups must lower-case theirs too. A row without exactly six
  // hex digits after any leading "#" is skipped, and of two rows with the same label the later one
  // wins.
  std::unordered_map<std::string, PdfRgb> out;
  const auto hex_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (const Material& row : taxonomy) {
    std::string hex = trim_whitespace(row.hex);
    std::size_t hashes = 0;
    while (hashes < hex.size() && hex[hashes] == '#') ++hashes;
    const std::string_view digits = std::string_view(hex).substr(hashes);
    if (digits.size() != 6) continue;
    int v[6];
    bool ok = true;
    // The && stops reading at the first bad digit, which leaves the rest of `v` unset; it may be
    // used only after the check of `ok`.
    for (int i = 0; i < 6; ++i) ok = ok && (v[i] = hex_value(digits[std::size_t(i)])) >= 0;
    if (!ok) continue;
    out.insert_or_assign(unicode_lower(row.label),
                         PdfRgb{(v[0] * 16 + v[1]) / 255.0, (v[2] * 16 + v[3]) / 255.0, (v[4] * 16 + v[5]) / 255.0});
  }
  return out;
}

// Works out the places first and draws afterwards, because colours at the end may have to give way
// to "…". Answers the baseline of the last line used, so the caller can continue below it.
double draw_colour_rows(PresentationCanvas& canvas, const std::vector<std::string>& labels, double x0, double y,
                        double width, double size_pt, std::size_t max_lines) {
  max_lines = std::max<std::size_t>(max_lines, 1);
  const double s = 0.36 * size_pt;
  const double step = 0.5 * size_pt;
  struct Placed {
    std::string key;    // the label, for its swatch
    std::string shown;  // the label as it fits a line
    double x;
    std::size_t line;
  };
  std::vector<Placed> placed;
  double x = x0;
  std::size_t line = 0;
  bool left_out = false;
  for (const std::string& label : labels) {
    const std::string l = sanitize_pdf_text(label);
    const std::string shown = fit_text_to_width(canvas, PdfFace::Regular, l, size_pt, width - s - 1.4);
    const double m = text_width_mm(canvas, PdfFace::Regular, shown, size_pt) + 1.4 + s;
    // The first label of a line is never moved on, as another line would offer it no more room.
    if (x > x0 && x + m > x0 + width) {
      if (line + 1 == max_lines) {
        left_out = true;
        break;
      }
      ++line;
      x = x0;
    }
    placed.push_back({l, shown, x, line});
    x += m + 0.9 * size_pt;
  }
  if (left_out) {
    // The last line ends with "…", the colours before it giving it room.
    const double dots = text_width_mm(canvas, PdfFace::Regular, "…", size_pt);
    // Each step takes back one colour and returns to where it began. With x0 = 0, a width of 100
    // and dots 3 wide, x = 99 is too far; removing a colour that began at 70 puts "…" there.
    while (!placed.empty() && x + dots > x0 + width) {
      x = placed.back().x;
      placed.pop_back();
    }
    draw_text_run(canvas, PdfFace::Regular, "…", x, y - step * double(max_lines - 1), size_pt, PdfRgb::grey(0.08));
  }
  for (const Placed& p : placed) {
    const double baseline = y - step * double(p.line);
    PdfRgb swatch{1, 1, 1};
    // Looked up by the full label, since the shown one may be shortened. A colour without an entry
    // keeps the white square, which its grey outline makes visible.
    if (auto it = canvas.swatches.find(unicode_lower(p.key)); it != canvas.swatches.end()) swatch = it->second;
    draw_rect(canvas, p.x, baseline - 0.5, s, s, swatch, PdfRgb::grey(0.7));
    draw_text_run(canvas, PdfFace::Regular, p.shown, p.x + s + 1.4, baseline, size_pt, PdfRgb::grey(0.08));
  }
  // Without any colour this counts as one line, so `y` is answered unchanged.
  const std::size_t lines = left_out ? max_lines : (placed.empty() ? 1 : placed.back().line + 1);
  return y - step * double(lines - 1);
}

// ---- texts ------------------------------------------------------------------

std::optional<std::string> dimensions_text(std::optional<double> w, std::optional<double> d, std::optional<double> h) {
  // All three measures are needed; a partial set gives no text at all.
  if (!w || !d || !h) return std::nullopt;
  const auto fmt_value = [](double v) {
    const double r = std::round(v * 10) / 10;  // half away from zero
    // Tested after rounding, so 79.96 becomes "80" while 79.94 becomes "79,9". The test for zero
    // turns a negative zero, as from -0.04, into "0" instead of "-0".
    if (r == std::floor(r)) return fmt::format("{:.0f}", r == 0 ? 0.0 : r);
    std::string text = fmt::format("{:.1f}", r);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
  };
  return fmt::format("G {} × D {} × Y {} cm", fmt_value(*w), fmt_value(*d), fmt_value(*h));
}

std::string turkish_upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  // Turkish pairs i with İ (U+0130) and ı with I, so "ip" must become "İP". The general case rules
  // would give "IP", which is why the locale is also named in toUpper.
  u.findAndReplace(icu::UnicodeString(u'i'), icu::UnicodeString(char16_t(0x0130)));
  u.toUpper(icu::Locale("tr"));
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace tarn
