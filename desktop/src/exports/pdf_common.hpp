#pragma once
// What every PDF the program writes shares: the A4 page on cairo's PDF
// surface, millimetres measured from the lower-left corner (y upwards), the
// IBM Plex Sans faces compiled into the program and embedded in each
// document, the drawing primitives (text run, horizontal rule, image), the
// line wrapping, the page frame (header, footer, page break) and the
// preparation of logos.
//
// A document is built by one call on one thread:
//
//   auto doc = PdfDocument::create(project.name);          // "PDF yazı tipi okunamadı"
//   PdfLayout layout(**doc, catalogue_frame(), logo);
//   pdf_page_header(layout);                                // y = frame.y_after_header
//   pdf_ensure_space(layout, 8);
//   pdf_text(layout, "…", 16, layout.y, 17);
//   auto bytes = pdf_finish(layout);                        // footer, last page, bytes
//
// The frame's values differ between the project catalogue and the quote and
// request PDFs; `catalogue_frame` and `quote_frame` give them.
#include "core/json.hpp"
#include "exports/image.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_font_face cairo_font_face_t;

namespace tarn {

// Points per millimetre (72 / 25.4) and the A4 page in points.
inline constexpr double kPtPerMm = 72.0 / 25.4;
inline constexpr double kA4WidthPt = 595.2756;
inline constexpr double kA4HeightPt = 841.8898;
// The content band of rules; text and images start at its left edge.
inline constexpr double kBandLeftMm = 16.0;
inline constexpr double kBandRightMm = 194.0;
// A block that would reach below this line starts a new page.
inline constexpr double kPageBottomMm = 32.0;
// The most lines an item's name, and each of its other lines (brand and
// code, variant), take in an item's block of a list: a longer text ends
// with "…", so that no item's block is taller than a page.
inline constexpr std::size_t kPdfItemNameMaxLines = 4;
inline constexpr std::size_t kPdfItemDetailMaxLines = 3;

inline constexpr std::string_view kPdfFontErrorText = "PDF yazı tipi okunamadı";

enum class PdfFace { Regular, Medium, SemiBold };
// The face's bytes as compiled into the program (empty when the build had
// no font files; opening such a face fails with kPdfFontErrorText).
std::string_view pdf_face_bytes(PdfFace face);
// The faces of the same weight that draw what IBM Plex Sans has no glyph
// for, tried in this order: IBM Plex Sans Hebrew, IBM Plex Sans Arabic.
inline constexpr std::size_t kPdfFallbackCount = 2;
// The fallback's bytes (empty when the build had none: such text is drawn
// with the face's own empty boxes).
std::string_view pdf_fallback_face_bytes(PdfFace face, std::size_t index);

struct PdfRgb {
  double r = 0, g = 0, b = 0;
  static PdfRgb grey(double level) { return {level, level, level}; }
};

// An image added to a document: 8-bit RGB, or RGBA with its alpha kept.
struct PdfImage {
  std::shared_ptr<cairo_surface_t> surface;
  int width = 0;
  int height = 0;
};
// The picture as a document image: an RGB picture stays opaque RGB, an RGBA
// one keeps its alpha. None for a picture with a zero side.
std::optional<PdfImage> make_pdf_image(const Image& image);

// One PDF under construction: the cairo PDF surface writing into memory,
// its drawing context and the faces it uses, parsed from the compiled-in
// bytes. Nothing is shared with another document.
class PdfDocument {
 public:
  // A document with `title` as its title property and the given faces;
  // kPdfFontErrorText when a face cannot be parsed.
  static Result<std::unique_ptr<PdfDocument>> create(std::string_view title,
                                                     std::vector<PdfFace> faces = {PdfFace::Regular});
  // The same with face bytes of the caller's (tests give broken ones).
  static Result<std::unique_ptr<PdfDocument>> create_with_faces(
      std::string_view title, const std::vector<std::pair<PdfFace, std::string_view>>& faces);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  cairo_t* cr() const { return cr_; }
  // The face, or the first face of the document when it was not asked for.
  cairo_font_face_t* face(PdfFace face) const;
  // Fallback `index` of the face's weight, opened when first asked for;
  // null when the build has none or it cannot be parsed.
  cairo_font_face_t* fallback(PdfFace face, std::size_t index);
  // Ends the current page; drawing continues on a new one.
  void next_page();
  // Ends the document and gives its bytes; the writer's text on failure.
  Result<std::string> finish();

 private:
  PdfDocument() = default;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::vector<std::pair<PdfFace, cairo_font_face_t*>> faces_;
  struct Fallback {
    PdfFace face;
    std::size_t index;
    cairo_font_face_t* font;  // null: not available
  };
  std::vector<Fallback> fallbacks_;
  std::shared_ptr<std::string> bytes_;
  bool finished_ = false;
};

// Millimetres from the lower-left corner into cairo's points from the top.
inline double pdf_x(double x_mm) { return x_mm * kPtPerMm; }
inline double pdf_y(double y_mm) { return kA4HeightPt - y_mm * kPtPerMm; }

// One run of text with its baseline starting at (x, y) mm in the face at
// `size` pt, filled with `colour`. The text first passes export_safe_text.
// Letters the face lacks are drawn with its fallbacks (Hebrew, Arabic),
// right-to-left text in its visual order and Arabic joined (shaped); every
// run keeps its text extractable. A character that no embedded face has
// (emoji, for one) is left out, never drawn as an empty box.
void pdf_show_text(PdfDocument& doc, PdfFace face, std::string_view text, double x_mm, double y_mm, double size_pt,
                   PdfRgb colour);
// The width in mm of the text as pdf_show_text draws it, from the faces'
// advances (each character measured in the face that draws it).
double pdf_text_width(PdfDocument& doc, PdfFace face, std::string_view text, double size_pt);
// A horizontal rule across the content band at y mm.
void pdf_show_rule(PdfDocument& doc, double y_mm, PdfRgb colour, double width_pt);
// Draws the image with its lower-left corner at (x, y) mm, each pixel k mm
// wide and high (k = min(W / w, H / h) fits a W × H mm box). An image with a
// zero side is not drawn.
void place_image(PdfDocument& doc, const PdfImage& image, double y_mm, double k, double x_mm = kBandLeftMm);

// ---- the page frame -------------------------------------------------------

struct PdfFrame {
  PdfRgb text_colour;
  bool strip_controls = false;  // pdf_text first removes control characters
  // Header: the logo fitted into a box, or the text in its place.
  double logo_x = 16, logo_y = 0, logo_box_w = 0, logo_box_h = 0;
  std::string header_text;
  double header_text_x = 16, header_text_y = 0, header_text_size = 0;
  std::string right_text;
  double right_x = 0, right_y = 0, right_size = 0;
  double header_rule_y = 259;
  PdfRgb header_rule_colour;
  double header_rule_width = 0;
  double y_after_header = 0;
  // Footer: rule, left text, "SAYFA {}".
  double footer_rule_y = 0;
  PdfRgb footer_rule_colour;
  double footer_rule_width = 0.5;
  std::string footer_text;
  double footer_y = 0, footer_size = 7, footer_page_x = 179;
};
// The project catalogue's frame: the product logo or "TARN  LIBRARY",
// "PROJE KATALOĞU", text in 0.05 grey without control characters.
PdfFrame catalogue_frame();
// The quote and request PDFs' frame: the brand's logo or name, the document
// title, the accent-coloured header rule, text in 0.08 grey as given.
PdfFrame quote_frame(std::string brand_name, std::string title, PdfRgb accent);

// The state of one document being laid out.
struct PdfLayout {
  PdfLayout(PdfDocument& document, PdfFrame page_frame, std::optional<PdfImage> logo_image = std::nullopt)
      : doc(document), frame(std::move(page_frame)), logo(std::move(logo_image)) {}
  PdfDocument& doc;
  PdfFrame frame;
  std::optional<PdfImage> logo;
  double y = 0;  // mm
  int page = 1;
};

// A text run in the frame's colour (Regular face), control characters
// removed first when the frame says so.
void pdf_text(PdfLayout& layout, std::string_view text, double x_mm, double y_mm, double size_pt);
// A rule in a grey level or an RGB colour.
void pdf_rule(PdfLayout& layout, double y_mm, double grey, double width_pt);
void pdf_rule(PdfLayout& layout, double y_mm, PdfRgb colour, double width_pt);
// The header (logo or its text, the right-hand text, the rule); y is set
// below it. The text in the logo's place ends 4 mm before the right-hand
// text, shortened with "…" when it must be.
void pdf_page_header(PdfLayout& layout);
// The footer with the current page's number; its left text ends 4 mm
// before the number, shortened with "…" when it must be.
void pdf_page_footer(PdfLayout& layout);
// Starts a new page (footer, next page, header) when a block of h mm would
// reach below kPageBottomMm.
void pdf_ensure_space(PdfLayout& layout, double h_mm);
// Draws the footer on the last page and gives the document's bytes.
Result<std::string> pdf_finish(PdfLayout& layout);

// ---- text -----------------------------------------------------------------

// Splits the text into lines of at most `limit` characters (code points) at
// white space; words longer than the limit are cut. Runs of white space of
// any kind count as one space; an empty or blank text gives no line.
std::vector<std::string> pdf_wrap_lines(std::string_view text, std::size_t limit);
// The same within a box `width_mm` wide: a line also ends before a word
// that would make it wider than the box in the face at `size_pt`, and a word
// longer than the limit or wider than the box is cut between grapheme
// clusters, so that no line runs past the box. Characters pdf_show_text
// leaves out are left out here too, after the words are told apart (a line
// break or a tab between two words still keeps them apart).
std::vector<std::string> pdf_wrap_lines(PdfDocument& doc, PdfFace face, std::string_view text, std::size_t limit,
                                        double size_pt, double width_mm);
// The same, at most `max_lines` lines: when the text takes more, the last
// line kept is shortened to end with "…" within the limit and the box.
std::vector<std::string> pdf_wrap_lines(PdfDocument& doc, PdfFace face, std::string_view text, std::size_t limit,
                                        double size_pt, double width_mm, std::size_t max_lines);
// The same for a text typed in a box of many lines (a note): each of its
// line breaks (text_in_lines) also ends a line, and blank lines are left
// out; at most `max_lines` lines, the last then ending with "…".
std::vector<std::string> pdf_wrap_text_lines(PdfDocument& doc, PdfFace face, std::string_view text, std::size_t limit,
                                             double size_pt, double width_mm, std::size_t max_lines);
// The text, as pdf_show_text draws it, when it is at most `width_mm` wide
// in the face at `size_pt`; else its longest beginning that is, followed by
// "…" (blanks before the "…" left out).
std::string pdf_fit_line(PdfDocument& doc, PdfFace face, std::string_view text, double size_pt, double width_mm);
// The text without U+0000..U+001F and U+007F..U+009F (invalid UTF-8 bytes
// become U+FFFD).
std::string strip_control_chars(std::string_view text);

// ---- logos ----------------------------------------------------------------

// Paints a light logo black in place (alpha kept) when it is transparent
// somewhere, at least 80 % of its visible weight is light and neutral and at
// most 10 % dark; any other logo is left as it is. Expects RGBA.
void darken_light_logo(Image& rgba);

enum class LogoColour { Keep, DarkenLight, Black };
struct LogoPreparation {
  bool trim = true;
  int box_width = 480;
  int box_height = 180;
  LogoColour colour = LogoColour::Keep;
};
inline constexpr LogoPreparation kCatalogueLogo{true, 480, 180, LogoColour::Black};
inline constexpr LogoPreparation kQuoteLogo{false, 480, 180, LogoColour::DarkenLight};
inline constexpr LogoPreparation kPresentationLogo{true, 600, 240, LogoColour::Keep};

// The picture cropped to the pixels whose alpha is at least 17; none when
// there is no such pixel. RGB pictures are returned whole.
std::optional<Image> trim_transparent_edges(const Image& image);
// Trimming (when asked), fitting into the pixel box (smaller logos are
// enlarged), RGBA, colour treatment. None when nothing is left.
std::optional<Image> prepare_logo(const Image& image, const LogoPreparation& how);
// The program's own logo (the page's artwork), decoded. None when the build
// has none.
std::optional<Image> product_logo();

}  // namespace tarn
