#include "exports/pdf_common.hpp"

#include "core/unicode_text.hpp"
#include "exports/export_text.hpp"
#include "platform/asset_pack.hpp"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <hb-ft.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace tarn {

namespace {

// Text for cairo: export_safe_text (cairo refuses noncharacters and invalid
// sequences, and puts the whole drawing context into an error state on one)
// without NUL, at which cairo would stop.
std::u32string cairo_safe_chars(std::string_view text) {
  std::u32string chars = utf8_to_scalars(export_safe_text(text));
  std::erase(chars, U'\0');
  return chars;
}
std::string cairo_safe_text(std::string_view text) { return scalars_to_utf8(cairo_safe_chars(text)); }

// One parsed face: FreeType's library and face (and HarfBuzz's view of it,
// made when text is first shaped with it) live as long as cairo keeps the
// font face, and are released by its user-data destructor.
struct FaceOwner {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  hb_font_t* shaper = nullptr;
  std::string bytes;  // FreeType reads the face from here
  ~FaceOwner() {
    if (shaper) hb_font_destroy(shaper);
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
  bool maps(char32_t c) const { return FT_Get_Char_Index(face, c) != 0; }
  // The advance of the glyph of the character (glyph 0 for one the face
  // does not map) in font units per em, remembered.
  double em_advance(char32_t c) {
    if (auto it = advances.find(c); it != advances.end()) return it->second;
    FT_Fixed adv = 0;
    const int upem = face->units_per_EM ? face->units_per_EM : 1000;
    double value = 0;
    if (FT_Get_Advance(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_SCALE, &adv) == 0 && adv > 0)
      value = double(adv) / upem;
    advances.emplace(c, value);
    return value;
  }
  std::unordered_map<char32_t, double> advances;
  // HarfBuzz on the FreeType face (which reads WOFF2), in font units.
  hb_font_t* hb() {
    if (!shaper) {
      hb_face_t* f = hb_ft_face_create_referenced(face);
      shaper = hb_font_create(f);
      hb_face_destroy(f);
      const int upem = face->units_per_EM ? face->units_per_EM : 1000;
      hb_font_set_scale(shaper, upem, upem);
    }
    return shaper;
  }
};
const cairo_user_data_key_t kFaceOwnerKey{};

FaceOwner* owner_of(cairo_font_face_t* face) {
  return static_cast<FaceOwner*>(cairo_font_face_get_user_data(face, &kFaceOwnerKey));
}

cairo_font_face_t* open_face(std::string_view bytes) {
  if (bytes.empty()) return nullptr;
  auto owner = std::make_unique<FaceOwner>();
  owner->bytes.assign(bytes);
  if (FT_Init_FreeType(&owner->library) != 0) return nullptr;
  if (FT_New_Memory_Face(owner->library, reinterpret_cast<const FT_Byte*>(owner->bytes.data()),
                         static_cast<FT_Long>(owner->bytes.size()), 0, &owner->face) != 0)
    return nullptr;
  if (!(owner->face->face_flags & FT_FACE_FLAG_SCALABLE)) return nullptr;
  cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(owner->face, 0);
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    return nullptr;
  }
  if (cairo_font_face_set_user_data(face, &kFaceOwnerKey, owner.get(),
                                    [](void* p) { delete static_cast<FaceOwner*>(p); }) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    return nullptr;
  }
  owner.release();
  return face;
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// ---- images -----------------------------------------------------------------

std::optional<PdfImage> make_pdf_image(const Image& image) {
  if (image.width <= 0 || image.height <= 0 || (image.channels != 3 && image.channels != 4)) return std::nullopt;
  // RGB pictures become opaque RGB images (no soft mask in the file).
  const bool alpha = image.has_alpha();
  cairo_surface_t* surface =
      cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, image.width, image.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const std::size_t channels = std::size_t(image.channels);
  // Cairo holds premultiplied native-endian ARGB.
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
    const std::uint8_t* px = image.pixels.data() + std::size_t(y) * std::size_t(image.width) * channels;
    for (int x = 0; x < image.width; ++x, px += channels) {
      const std::uint32_t a = alpha ? px[3] : 255;
      const auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (pre(px[0]) << 16) | (pre(px[1]) << 8) | pre(px[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  return PdfImage{std::shared_ptr<cairo_surface_t>(surface, cairo_surface_destroy), image.width, image.height};
}

// ---- the document -----------------------------------------------------------

Result<std::unique_ptr<PdfDocument>> PdfDocument::create(std::string_view title, std::vector<PdfFace> faces) {
  std::vector<std::pair<PdfFace, std::string_view>> with_bytes;
  for (PdfFace f : faces) with_bytes.emplace_back(f, pdf_face_bytes(f));
  return create_with_faces(title, with_bytes);
}

Result<std::unique_ptr<PdfDocument>> PdfDocument::create_with_faces(
    std::string_view title, const std::vector<std::pair<PdfFace, std::string_view>>& faces) {
  std::unique_ptr<PdfDocument> doc(new PdfDocument());
  for (const auto& [which, bytes] : faces) {
    cairo_font_face_t* face = open_face(bytes);
    if (!face) return fail(std::string(kPdfFontErrorText));
    doc->faces_.emplace_back(which, face);
  }
  if (doc->faces_.empty()) return fail(std::string(kPdfFontErrorText));
  doc->bytes_ = std::make_shared<std::string>();
  doc->surface_ = cairo_pdf_surface_create_for_stream(append_bytes, doc->bytes_.get(), kA4WidthPt, kA4HeightPt);
  if (cairo_surface_status(doc->surface_) != CAIRO_STATUS_SUCCESS)
    return fail(fmt::format("PDF oluşturulamadı (çizim hatası {})", static_cast<int>(cairo_surface_status(doc->surface_))));
  const std::string safe_title = cairo_safe_text(title);
  cairo_pdf_surface_set_metadata(doc->surface_, CAIRO_PDF_METADATA_TITLE, safe_title.c_str());
  doc->cr_ = cairo_create(doc->surface_);
  return doc;
}

PdfDocument::~PdfDocument() {
  if (cr_) cairo_destroy(cr_);
  if (surface_) {
    if (!finished_) cairo_surface_finish(surface_);
    cairo_surface_destroy(surface_);
  }
  for (auto& [which, face] : faces_) cairo_font_face_destroy(face);
  for (auto& f : fallbacks_)
    if (f.font) cairo_font_face_destroy(f.font);
}

cairo_font_face_t* PdfDocument::fallback(PdfFace which, std::size_t index) {
  for (const auto& f : fallbacks_)
    if (f.face == which && f.index == index) return f.font;
  cairo_font_face_t* font = open_face(pdf_fallback_face_bytes(which, index));
  fallbacks_.push_back({which, index, font});
  return font;
}

cairo_font_face_t* PdfDocument::face(PdfFace which) const {
  for (const auto& [w, f] : faces_)
    if (w == which) return f;
  return faces_.front().second;
}

void PdfDocument::next_page() { cairo_show_page(cr_); }

Result<std::string> PdfDocument::finish() {
  if (finished_) return fail("PDF yazılamadı: belge kapandı");
  cairo_status_t status = cairo_status(cr_);
  cairo_destroy(cr_);
  cr_ = nullptr;
  cairo_surface_finish(surface_);
  finished_ = true;
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface_);
  // cairo's own texts are English: its code is named instead.
  if (status != CAIRO_STATUS_SUCCESS) return fail(fmt::format("PDF yazılamadı (çizim hatası {})", static_cast<int>(status)));
  return std::move(*bytes_);
}

// ---- primitives -------------------------------------------------------------

namespace {

bool is_right_to_left(char32_t c) {
  const auto d = u_charDirection(static_cast<UChar32>(c));
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

// A piece of a line drawn with one face in one direction.
struct TextPiece {
  std::u32string chars;
  cairo_font_face_t* font = nullptr;
  bool primary = true;
  bool rtl = false;
};

// The line's pieces from left to right: its runs of one direction in their
// visual order (Unicode's bidirectional algorithm, the line's direction
// taken from its first strong letter), each cut where the face changes. A
// character stays with the face before it while that face has it (so the
// blanks between Hebrew words stay Hebrew), else takes the first face that
// has it: the main face, then its fallbacks; one that none has stays with
// the main face.
std::vector<TextPiece> line_pieces(PdfDocument& doc, PdfFace face, const std::u32string& chars) {
  std::u16string text16;
  std::vector<std::size_t> scalar_at;  // UTF-16 index → scalar index
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c > 0xFFFF) {
      text16.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      text16.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      scalar_at.push_back(i);
    } else {
      text16.push_back(static_cast<char16_t>(c));
    }
    scalar_at.push_back(i);
  }
  scalar_at.push_back(chars.size());

  struct Run {
    std::size_t start, length;
    bool rtl;
  };
  std::vector<Run> runs;
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_openSized(static_cast<int32_t>(text16.size()), 0, &status);
  if (U_SUCCESS(status))
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(text16.data()), static_cast<int32_t>(text16.size()),
                  UBIDI_DEFAULT_LTR, nullptr, &status);
  const int32_t count = U_SUCCESS(status) ? ubidi_countRuns(bidi, &status) : 0;
  for (int32_t i = 0; U_SUCCESS(status) && i < count; ++i) {
    int32_t start = 0, length = 0;
    const UBiDiDirection dir = ubidi_getVisualRun(bidi, i, &start, &length);
    const std::size_t first = scalar_at[static_cast<std::size_t>(start)];
    const std::size_t end = scalar_at[static_cast<std::size_t>(start + length)];
    runs.push_back({first, end - first, dir == UBIDI_RTL});
  }
  if (bidi) ubidi_close(bidi);
  if (!U_SUCCESS(status) || runs.empty()) runs = {{0, chars.size(), false}};

  cairo_font_face_t* main = doc.face(face);
  std::vector<TextPiece> pieces;
  for (const Run& run : runs) {
    std::vector<TextPiece> cut;
    for (std::size_t i = run.start; i < run.start + run.length; ++i) {
      const char32_t c = chars[i];
      cairo_font_face_t* font = main;
      if (!cut.empty() && owner_of(cut.back().font)->maps(c)) {
        font = cut.back().font;
      } else if (!owner_of(main)->maps(c)) {
        for (std::size_t k = 0; k < kPdfFallbackCount; ++k)
          if (cairo_font_face_t* other = doc.fallback(face, k); other && owner_of(other)->maps(c)) {
            font = other;
            break;
          }
      }
      if (cut.empty() || cut.back().font != font) cut.push_back({{}, font, font == main, run.rtl});
      cut.back().chars.push_back(c);
    }
    // A right-to-left run's pieces go from its logical end on the left.
    if (run.rtl) std::reverse(cut.begin(), cut.end());
    for (auto& piece : cut) pieces.push_back(std::move(piece));
  }
  return pieces;
}

// Draws one piece shaped by HarfBuzz at the current point and moves the
// point past it. The glyphs carry their text in clusters, so the letters are
// extracted as written, not as their joined or mirrored forms.
void show_shaped(cairo_t* cr, const TextPiece& piece, double size_pt) {
  FaceOwner* owner = owner_of(piece.font);
  const std::string utf8 = scalars_to_utf8(piece.chars);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, utf8.data(), static_cast<int>(utf8.size()), 0, static_cast<int>(utf8.size()));
  hb_buffer_guess_segment_properties(buffer);
  hb_buffer_set_direction(buffer, piece.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_shape(owner->hb(), buffer, nullptr, 0);
  unsigned int n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
  const double scale = size_pt / (owner->face->units_per_EM ? owner->face->units_per_EM : 1000);

  double x = 0, y = 0;
  cairo_get_current_point(cr, &x, &y);
  std::vector<cairo_glyph_t> glyphs(n);
  std::vector<unsigned int> starts(n);  // each glyph's cluster: the byte its text starts at
  for (unsigned int i = 0; i < n; ++i) {
    glyphs[i].index = info[i].codepoint;
    glyphs[i].x = x + pos[i].x_offset * scale;
    glyphs[i].y = y - pos[i].y_offset * scale;
    x += pos[i].x_advance * scale;
    starts[i] = info[i].cluster;
  }
  // The glyphs in the text's order (each keeps its place on the page): a
  // right-to-left piece comes out of the shaper from its end.
  if (piece.rtl) {
    std::reverse(glyphs.begin(), glyphs.end());
    std::reverse(starts.begin(), starts.end());
  }
  // Each cluster: its glyphs, and its bytes up to the next cluster's start.
  std::vector<cairo_text_cluster_t> clusters;
  for (unsigned int i = 0; i < n; ++i) {
    if (i > 0 && starts[i] == starts[i - 1]) {
      ++clusters.back().num_glyphs;
      continue;
    }
    if (!clusters.empty()) clusters.back().num_bytes = static_cast<int>(starts[i]) - static_cast<int>(starts[i - 1]);
    clusters.push_back({0, 1});
  }
  if (!clusters.empty()) clusters.back().num_bytes = static_cast<int>(utf8.size()) - static_cast<int>(starts[n - 1]);
  cairo_set_font_face(cr, piece.font);
  cairo_set_font_size(cr, size_pt);
  // cairo refuses clusters that do not cover the text and the glyphs
  // exactly, and would fail the whole document: such a piece (never seen)
  // keeps its drawing without its text.
  std::size_t bytes = 0, glyph_count = 0;
  for (const auto& cl : clusters) {
    bytes += static_cast<std::size_t>(std::max(cl.num_bytes, 0));
    glyph_count += static_cast<std::size_t>(cl.num_glyphs);
  }
  if (bytes == utf8.size() && glyph_count == n && !clusters.empty() && starts.front() == 0 &&
      std::all_of(clusters.begin(), clusters.end(), [](const auto& cl) { return cl.num_bytes > 0; }))
    cairo_show_text_glyphs(cr, utf8.data(), static_cast<int>(utf8.size()), glyphs.data(), static_cast<int>(n),
                           clusters.data(), static_cast<int>(clusters.size()), cairo_text_cluster_flags_t(0));
  else
    cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(n));
  hb_buffer_destroy(buffer);
  cairo_move_to(cr, x, y);
}

}  // namespace

namespace {

// The face of the document that draws the character: the main face, else
// the first fallback that has it; none when no embedded face has it (an
// emoji, say), so that it is left out rather than drawn as an empty box.
// U+FFFD, which stands for what an export cannot carry, is always drawn.
FaceOwner* drawing_face(PdfDocument& doc, PdfFace face, char32_t c) {
  FaceOwner* main = owner_of(doc.face(face));
  if (main->maps(c) || c == U'\uFFFD') return main;
  for (std::size_t k = 0; k < kPdfFallbackCount; ++k)
    if (cairo_font_face_t* other = doc.fallback(face, k); other && owner_of(other)->maps(c)) return owner_of(other);
  return nullptr;
}

// The text as pdf_show_text draws it: cairo-safe, without the characters
// no embedded face has.
std::u32string drawable_chars(PdfDocument& doc, PdfFace face, std::string_view text) {
  std::u32string chars = cairo_safe_chars(text);
  std::erase_if(chars, [&](char32_t c) { return drawing_face(doc, face, c) == nullptr; });
  return chars;
}

double chars_width_mm(PdfDocument& doc, PdfFace face, std::u32string_view chars, double size_pt) {
  double em = 0;
  for (char32_t c : chars)
    if (FaceOwner* owner = drawing_face(doc, face, c)) em += owner->em_advance(c);
  return em * size_pt / kPtPerMm;
}

}  // namespace

double pdf_text_width(PdfDocument& doc, PdfFace face, std::string_view text, double size_pt) {
  return chars_width_mm(doc, face, drawable_chars(doc, face, text), size_pt);
}

void pdf_show_text(PdfDocument& doc, PdfFace face, std::string_view text, double x_mm, double y_mm, double size_pt,
                   PdfRgb colour) {
  const std::u32string chars = drawable_chars(doc, face, text);
  if (chars.empty()) return;
  cairo_t* cr = doc.cr();
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_set_font_size(cr, size_pt);
  cairo_move_to(cr, pdf_x(x_mm), pdf_y(y_mm));
  FaceOwner* main = owner_of(doc.face(face));
  const bool plain = std::all_of(chars.begin(), chars.end(), [&](char32_t c) {
    return !is_right_to_left(c) && (main->maps(c) || c == U'\uFFFD');
  });
  if (plain) {
    // The common case, as it always was: one run in the face.
    cairo_set_font_face(cr, doc.face(face));
    cairo_show_text(cr, scalars_to_utf8(chars).c_str());
  } else {
    for (const TextPiece& piece : line_pieces(doc, face, chars)) {
      if (piece.primary && !piece.rtl) {
        cairo_set_font_face(cr, piece.font);
        cairo_set_font_size(cr, size_pt);
        cairo_show_text(cr, scalars_to_utf8(piece.chars).c_str());
      } else {
        show_shaped(cr, piece, size_pt);
      }
    }
  }
  cairo_new_path(cr);
}

void pdf_show_rule(PdfDocument& doc, double y_mm, PdfRgb colour, double width_pt) {
  cairo_t* cr = doc.cr();
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_set_line_width(cr, width_pt);
  cairo_move_to(cr, pdf_x(kBandLeftMm), pdf_y(y_mm));
  cairo_line_to(cr, pdf_x(kBandRightMm), pdf_y(y_mm));
  cairo_stroke(cr);
}

void place_image(PdfDocument& doc, const PdfImage& image, double y_mm, double k, double x_mm) {
  if (image.width <= 0 || image.height <= 0 || !image.surface || !(k > 0)) return;
  cairo_t* cr = doc.cr();
  const double scale = k * kPtPerMm;
  cairo_save(cr);
  cairo_translate(cr, pdf_x(x_mm), pdf_y(y_mm) - image.height * scale);
  cairo_scale(cr, scale, scale);
  cairo_rectangle(cr, 0, 0, image.width, image.height);
  cairo_clip(cr);
  cairo_set_source_surface(cr, image.surface.get(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

// ---- the frame --------------------------------------------------------------

PdfFrame catalogue_frame() {
  PdfFrame f;
  f.text_colour = PdfRgb::grey(0.05);
  f.strip_controls = true;
  f.logo_x = 16, f.logo_y = 268, f.logo_box_w = 43, f.logo_box_h = 13;
  f.header_text = "TARN  LIBRARY";
  f.header_text_x = 16, f.header_text_y = 273, f.header_text_size = 15;
  f.right_text = "PROJE KATALOĞU";
  f.right_x = 153, f.right_y = 273, f.right_size = 9;
  f.header_rule_y = 259, f.header_rule_colour = PdfRgb::grey(0.08), f.header_rule_width = 1.2;
  f.y_after_header = 250;
  f.footer_rule_y = 23, f.footer_rule_colour = PdfRgb::grey(0.72), f.footer_rule_width = 0.5;
  f.footer_text = "TARN LIBRARY  /  PROJE ÇIKTISI";
  f.footer_y = 16, f.footer_size = 7, f.footer_page_x = 179;
  return f;
}

PdfFrame quote_frame(std::string brand_name, std::string title, PdfRgb accent) {
  PdfFrame f;
  f.text_colour = PdfRgb::grey(0.08);
  f.strip_controls = false;
  f.logo_x = 16, f.logo_y = 266, f.logo_box_w = 47, f.logo_box_h = 15;
  f.header_text = brand_name;
  f.header_text_x = 16, f.header_text_y = 274, f.header_text_size = 16;
  f.right_text = std::move(title);
  f.right_x = 151, f.right_y = 274, f.right_size = 10;
  f.header_rule_y = 259, f.header_rule_colour = accent, f.header_rule_width = 1.6;
  f.y_after_header = 248;
  f.footer_rule_y = 22, f.footer_rule_colour = PdfRgb::grey(0.75), f.footer_rule_width = 0.5;
  f.footer_text = std::move(brand_name);
  f.footer_y = 15, f.footer_size = 7, f.footer_page_x = 179;
  return f;
}

void pdf_text(PdfLayout& layout, std::string_view text, double x_mm, double y_mm, double size_pt) {
  if (layout.frame.strip_controls) {
    pdf_show_text(layout.doc, PdfFace::Regular, strip_control_chars(text), x_mm, y_mm, size_pt,
                  layout.frame.text_colour);
  } else {
    pdf_show_text(layout.doc, PdfFace::Regular, text, x_mm, y_mm, size_pt, layout.frame.text_colour);
  }
}

void pdf_rule(PdfLayout& layout, double y_mm, double grey, double width_pt) {
  pdf_show_rule(layout.doc, y_mm, PdfRgb::grey(grey), width_pt);
}
void pdf_rule(PdfLayout& layout, double y_mm, PdfRgb colour, double width_pt) {
  pdf_show_rule(layout.doc, y_mm, colour, width_pt);
}

namespace {

// A frame's text drawn at (x, y) mm, ending at least 4 mm before `end_x`.
void frame_text(PdfLayout& layout, std::string_view text, double x_mm, double y_mm, double size_pt, double end_x_mm) {
  const std::string shown = layout.frame.strip_controls ? strip_control_chars(text) : std::string(text);
  pdf_text(layout, pdf_fit_line(layout.doc, PdfFace::Regular, shown, size_pt, end_x_mm - 4 - x_mm), x_mm, y_mm,
           size_pt);
}

}  // namespace

void pdf_page_header(PdfLayout& layout) {
  const PdfFrame& f = layout.frame;
  if (layout.logo && layout.logo->width > 0 && layout.logo->height > 0) {
    const double k = std::min(f.logo_box_w / layout.logo->width, f.logo_box_h / layout.logo->height);
    place_image(layout.doc, *layout.logo, f.logo_y, k, f.logo_x);
  } else {
    frame_text(layout, f.header_text, f.header_text_x, f.header_text_y, f.header_text_size, f.right_x);
  }
  pdf_text(layout, f.right_text, f.right_x, f.right_y, f.right_size);
  pdf_rule(layout, f.header_rule_y, f.header_rule_colour, f.header_rule_width);
  layout.y = f.y_after_header;
}

void pdf_page_footer(PdfLayout& layout) {
  const PdfFrame& f = layout.frame;
  pdf_rule(layout, f.footer_rule_y, f.footer_rule_colour, f.footer_rule_width);
  frame_text(layout, f.footer_text, 16, f.footer_y, f.footer_size, f.footer_page_x);
  pdf_text(layout, fmt::format("SAYFA {}", layout.page), f.footer_page_x, f.footer_y, f.footer_size);
}

void pdf_ensure_space(PdfLayout& layout, double h_mm) {
  if (!(layout.y - h_mm < kPageBottomMm)) return;
  pdf_page_footer(layout);
  layout.doc.next_page();
  ++layout.page;
  pdf_page_header(layout);
}

Result<std::string> pdf_finish(PdfLayout& layout) {
  pdf_page_footer(layout);
  return layout.doc.finish();
}

// ---- text -------------------------------------------------------------------

namespace {

// Calls `fn` with each run of non-space characters of `chars`, in order.
template <class Fn>
void for_each_word(std::u32string_view chars, Fn&& fn) {
  std::size_t i = 0;
  while (i < chars.size()) {
    while (i < chars.size() && is_unicode_space(chars[i])) ++i;
    if (i == chars.size()) break;
    std::size_t end = i;
    while (end < chars.size() && !is_unicode_space(chars[end])) ++end;
    fn(chars.substr(i, end - i));
    i = end;
  }
}

}  // namespace

std::vector<std::string> pdf_wrap_lines(std::string_view text, std::size_t limit) {
  std::vector<std::string> lines;
  if (limit == 0) return lines;
  const std::u32string chars = utf8_to_scalars(text);
  std::u32string line;
  for_each_word(chars, [&](std::u32string_view word) {
    if (!line.empty() && line.size() + 1 + word.size() > limit) {
      lines.push_back(scalars_to_utf8(line));
      line.clear();
    }
    if (!line.empty()) line.push_back(U' ');
    line.append(word);
    while (line.size() > limit) {
      lines.push_back(scalars_to_utf8(std::u32string_view(line).substr(0, limit)));
      line.erase(0, limit);
    }
  });
  if (!line.empty()) lines.push_back(scalars_to_utf8(line));
  return lines;
}

std::vector<std::string> pdf_wrap_lines(PdfDocument& doc, PdfFace face, std::string_view text, std::size_t limit,
                                        double size_pt, double width_mm) {
  std::vector<std::string> lines;
  if (limit == 0) return lines;
  // Words are told apart in the text as given: white space that no face
  // draws (a line break, a tab, a vertical tab, a form feed) and that
  // drawable_chars would take out or stand in for still separates them.
  const std::u32string given = utf8_to_scalars(text);
  const double space = chars_width_mm(doc, face, U" ", size_pt);
  std::u32string line;
  double line_width = 0;
  const auto flush = [&] {
    if (!line.empty()) lines.push_back(scalars_to_utf8(line));
    line.clear();
    line_width = 0;
  };
  // Whether `count` more characters `width` mm wide still fit on the line.
  const auto fits = [&](std::size_t count, double width) {
    return line.size() + count <= limit && line_width + width <= width_mm + 1e-9;
  };
  for_each_word(given, [&](std::u32string_view written) {
    const std::u32string drawn = drawable_chars(doc, face, scalars_to_utf8(written));
    if (drawn.empty()) return;
    const std::u32string_view word = drawn;
    const double word_width = chars_width_mm(doc, face, word, size_pt);
    if (!line.empty()) {
      if (fits(1 + word.size(), space + word_width)) {
        line.push_back(U' ');
        line.append(word);
        line_width += space + word_width;
        return;
      }
      flush();
    }
    if (fits(word.size(), word_width)) {
      line.append(word);
      line_width = word_width;
      return;
    }
    // Wider or longer than a whole line: cut between the characters a reader
    // sees (grapheme clusters), each piece as long as fits; a cluster that
    // alone is wider or longer than a line, between its code points.
    const auto append = [&](std::u32string_view piece) {
      const double w = chars_width_mm(doc, face, piece, size_pt);
      if (!line.empty() && !fits(piece.size(), w)) flush();
      line.append(piece);
      line_width += w;
    };
    std::size_t from = 0;
    for (std::size_t to : grapheme_ends(word)) {
      const std::u32string_view cluster = word.substr(from, to - from);
      from = to;
      if (cluster.size() <= limit && chars_width_mm(doc, face, cluster, size_pt) <= width_mm + 1e-9) {
        append(cluster);
      } else {
        for (std::size_t i = 0; i < cluster.size(); ++i) append(cluster.substr(i, 1));
      }
    }
  });
  flush();
  return lines;
}

namespace {

// The line ending with "…": the characters a reader sees (grapheme
// clusters, so that a letter keeps its combining accents) come off its end,
// and the blanks before the cut, until it fits the limit and the box.
std::string with_ellipsis(PdfDocument& doc, PdfFace face, std::u32string line, std::size_t limit, double size_pt,
                          double width_mm) {
  const double ellipsis = chars_width_mm(doc, face, U"…", size_pt);
  std::vector<std::size_t> ends = grapheme_ends(line);
  while (!line.empty() &&
         (line.size() + 1 > limit || is_unicode_space(line.back()) ||
          chars_width_mm(doc, face, line, size_pt) + ellipsis > width_mm + 1e-9)) {
    ends.pop_back();
    line.resize(ends.empty() ? 0 : ends.back());
  }
  line.push_back(U'…');
  return scalars_to_utf8(line);
}

}  // namespace

std::vector<std::string> pdf_wrap_lines(PdfDocument& doc, PdfFace face, std::string_view text, std::size_t limit,
                                        double size_pt, double width_mm, std::size_t max_lines) {
  std::vector<std::string> lines = pdf_wrap_lines(doc, face, text, limit, size_pt, width_mm);
  if (lines.size() <= max_lines) return lines;
  lines.resize(max_lines);
  if (lines.empty()) return lines;
  lines.back() = with_ellipsis(doc, face, utf8_to_scalars(lines.back()), limit, size_pt, width_mm);
  return lines;
}

std::vector<std::string> pdf_wrap_text_lines(PdfDocument& doc, PdfFace face, std::string_view text, std::size_t limit,
                                             double size_pt, double width_mm, std::size_t max_lines) {
  const std::u32string chars = text_in_lines(utf8_to_scalars(text));
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= chars.size() && lines.size() <= max_lines;) {
    std::size_t end = chars.find(U'\n', start);
    if (end == std::u32string::npos) end = chars.size();
    const std::string part = scalars_to_utf8(std::u32string_view(chars).substr(start, end - start));
    for (std::string& line : pdf_wrap_lines(doc, face, part, limit, size_pt, width_mm))
      lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.size() <= max_lines) return lines;
  lines.resize(max_lines);
  if (lines.empty()) return lines;
  lines.back() = with_ellipsis(doc, face, utf8_to_scalars(lines.back()), limit, size_pt, width_mm);
  return lines;
}

std::string pdf_fit_line(PdfDocument& doc, PdfFace face, std::string_view text, double size_pt, double width_mm) {
  std::u32string chars = drawable_chars(doc, face, text);
  // The characters up to the first that ends past the box; none past it
  // when the whole text fits.
  double width = 0;
  std::size_t fits = 0;
  while (fits < chars.size() && width <= width_mm + 1e-9) {
    width += chars_width_mm(doc, face, std::u32string_view(&chars[fits], 1), size_pt);
    ++fits;
  }
  if (width <= width_mm + 1e-9) return std::string(text);
  // Cut after the whole cluster of the last character kept.
  for (std::size_t end : grapheme_ends(chars))
    if (end >= fits) {
      fits = end;
      break;
    }
  chars.resize(fits);
  return with_ellipsis(doc, face, std::move(chars), std::u32string::npos, size_pt, width_mm);
}

std::string strip_control_chars(std::string_view text) {
  std::u32string chars = utf8_to_scalars(text);
  std::erase_if(chars, [](char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); });
  return scalars_to_utf8(chars);
}

// ---- logos ------------------------------------------------------------------

void darken_light_logo(Image& image) {
  if (image.channels != 4) return;
  const std::size_t n = std::size_t(image.width) * std::size_t(image.height);
  bool transparent = false;
  std::uint64_t total = 0, light = 0, dark = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &image.pixels[i * 4];
    const std::uint32_t a = p[3];
    if (a < 240) transparent = true;
    if (a < 16) continue;
    total += a;
    const std::uint64_t luma = 2126ull * p[0] + 7152ull * p[1] + 722ull * p[2];
    const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
    if (luma >= 2'100'000 && spread < 56) light += a;
    if (luma < 1'010'000) dark += a;
  }
  if (total == 0 || !transparent || light * 10 < total * 8 || dark * 10 > total) return;
  for (std::size_t i = 0; i < n; ++i) std::memset(&image.pixels[i * 4], 0, 3);
}

std::optional<Image> trim_transparent_edges(const Image& image) {
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  if (!image.has_alpha()) return image;
  int left = image.width, right = -1, top = image.height, bottom = -1;
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + std::size_t(y) * std::size_t(image.width) * 4;
    for (int x = 0; x < image.width; ++x) {
      if (row[x * 4 + 3] < 17) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  Image out;
  out.width = right - left + 1;
  out.height = bottom - top + 1;
  out.channels = 4;
  out.pixels.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + std::size_t(y) * std::size_t(out.width) * 4,
                image.pixels.data() + (std::size_t(top + y) * std::size_t(image.width) + std::size_t(left)) * 4,
                std::size_t(out.width) * 4);
  return out;
}

std::optional<Image> prepare_logo(const Image& image, const LogoPreparation& how) {
  std::optional<Image> logo = how.trim ? trim_transparent_edges(image) : std::optional<Image>(image);
  if (!logo || logo->width <= 0 || logo->height <= 0) return std::nullopt;
  auto fitted = fit_within(*logo, how.box_width, how.box_height, Enlarge::Yes);
  if (!fitted) return std::nullopt;
  Image rgba = to_rgba(*fitted);
  switch (how.colour) {
    case LogoColour::Keep: break;
    case LogoColour::DarkenLight: darken_light_logo(rgba); break;
    case LogoColour::Black:
      for (std::size_t i = 0; i + 3 < rgba.pixels.size(); i += 4) std::memset(&rgba.pixels[i], 0, 3);
      break;
  }
  return rgba;
}

std::optional<Image> product_logo() {
  // The same artwork the page shows, taken from the packed page.
  auto file = find_packed("/assets/img/brand/tarn-logo.png");
  if (!file) return std::nullopt;
  auto image = decode_image(unpack(*file));
  if (!image) return std::nullopt;
  return std::move(*image);
}

}  // namespace tarn
