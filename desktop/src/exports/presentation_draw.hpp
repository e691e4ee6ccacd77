#pragma once
// The drawing primitives of the customer presentation: text measured by the
// embedded faces' own advance widths (so names can be shortened with "…",
// wrapped, centred and right-aligned), text runs, rules and rectangles,
// pictures fitted into framed boxes, logos, the brand row, the colour
// swatches, the dimension text and the Turkish upper-casing of headings.
//
// They draw on pdf_common's page (millimetres from the lower-left corner of
// A4, sizes in points) through one `PresentationCanvas` per document, which
// also keeps every picture and brand logo it has embedded, so that a picture
// shown on many pages is in the file once.
#include "core/json.hpp"
#include "catalog/materials.hpp"
#include "exports/image.hpp"
#include "exports/pdf_common.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn {

// A face's metrics read with FreeType from the compiled-in bytes: units per
// em and the advance width of each mapped character, in font units.
class FaceMetrics {
 public:
  // kPdfFontErrorText when the bytes are not a scalable face.
  static Result<std::shared_ptr<FaceMetrics>> open(std::string_view bytes);
  ~FaceMetrics();
  FaceMetrics(const FaceMetrics&) = delete;
  FaceMetrics& operator=(const FaceMetrics&) = delete;

  int units_per_em() const { return units_per_em_; }
  // The advance of the character's glyph; a character the face does not
  // map takes the advance of the fallback face that draws it (in this
  // face's units), and 0 when no face has it (the PDF leaves it out; U+FFFD
  // excepted); 0.55 em (truncated) for a glyph without advance.
  long advance(char32_t c);
  // The faces the PDF draws the letters with that this one lacks, in the
  // order it tries them (pdf_fallback_face_bytes); bytes that are no face
  // are skipped.
  void add_fallback(std::string_view bytes);
  struct Ft;  // FreeType's library and face

 private:
  FaceMetrics() = default;
  std::unique_ptr<Ft> ft_;
  std::vector<std::unique_ptr<Ft>> fallbacks_;
  int units_per_em_ = 1000;
  std::unordered_map<char32_t, long> advances_;
};

// A document image with its size in pixels.
using DocImage = PdfImage;

struct PresentationCanvas {
  PresentationCanvas(PdfDocument& document, std::vector<std::shared_ptr<FaceMetrics>> face_metrics)
      : doc(document), metrics(std::move(face_metrics)) {}
  PdfDocument& doc;
  std::vector<std::shared_ptr<FaceMetrics>> metrics;  // Regular, Medium, SemiBold
  std::optional<DocImage> office_logo;
  std::optional<DocImage> app_logo;
  std::map<std::string, std::optional<DocImage>> brand_logo_cache;
  std::map<std::pair<std::string, int>, std::optional<DocImage>> picture_cache;
  std::unordered_map<std::string, PdfRgb> swatches;
  std::map<std::string, std::filesystem::path> brand_logo_files;
  int page = 0;         // pages finished so far
  int total_pages = 0;  // pages the document will have

  FaceMetrics& face_metrics(PdfFace face) { return *metrics[static_cast<std::size_t>(face)]; }
};

// The document with the three faces and their metrics; kPdfFontErrorText
// when one cannot be parsed.
struct PresentationDocument {
  std::unique_ptr<PdfDocument> doc;
  std::vector<std::shared_ptr<FaceMetrics>> metrics;
};
Result<PresentationDocument> open_presentation_document(std::string_view title);

// Every control character (U+0000..U+001F, U+007F..U+009F) becomes a space.
std::string sanitize_pdf_text(std::string_view text);

double text_width_mm(PresentationCanvas& canvas, PdfFace face, std::string_view text, double size_pt);
void draw_text_run(PresentationCanvas& canvas, PdfFace face, std::string_view text, double x, double y,
                   double size_pt, PdfRgb colour);
// The text centred on x, or ending at x.
void draw_text_centred(PresentationCanvas& canvas, PdfFace face, std::string_view text, double x, double y,
                       double size_pt, PdfRgb colour);
void draw_text_right(PresentationCanvas& canvas, PdfFace face, std::string_view text, double x, double y,
                     double size_pt, PdfRgb colour);
void draw_hline(PresentationCanvas& canvas, double x1, double x2, double y, PdfRgb colour, double width_pt);
void draw_rect(PresentationCanvas& canvas, double x, double y, double w, double h, PdfRgb fill,
               std::optional<PdfRgb> outline = std::nullopt);

struct DrawnRect {
  double x = 0, y = 0, w = 0, h = 0;
};
// Fits the image into the box (enlarging a small one), left edge by `align`
// (0 left, 0.5 centred, 1 right), always centred vertically.
DrawnRect place_image_in_box(PresentationCanvas& canvas, const DocImage& image, double x, double y, double w,
                             double h, double align);

// The sanitised text, or its longest beginning followed by "…" that fits.
std::string fit_text_to_width(PresentationCanvas& canvas, PdfFace face, std::string_view text, double size_pt,
                              double width);
// Lines of at most `width` mm, words cut when wider; a line break of the
// text (text_in_lines) ends a line. At most `max_lines`, the last one then
// ending with "…".
std::vector<std::string> wrap_text_to_width(PresentationCanvas& canvas, PdfFace face, std::string_view text,
                                            double size_pt, double width, std::size_t max_lines);

// A picture file decoded by its content; none when unreadable.
std::optional<Image> load_image_file(const std::filesystem::path& path);
// The presentation's logo preparation (crop, fit 600 × 240, RGBA, darkening
// when asked) as a document image.
std::optional<DocImage> make_logo_image(const Image& image, bool darken);
// The program's own logo recoloured to a grey of 70 with its alpha kept.
std::optional<DocImage> make_app_logo_image();
// The brand's logo, looked up once per document.
const std::optional<DocImage>& brand_logo(PresentationCanvas& canvas, const std::string& slug);

// A grey (0.965) box with the picture (at most `pixel_limit` pixels on its
// larger side, flattened onto white) fitted inside the inset, or the
// placeholder text. Whether the picture was drawn.
bool draw_image_box(PresentationCanvas& canvas, const std::optional<std::filesystem::path>& path, int pixel_limit,
                    double x, double y, double w, double h, double inset, std::string_view placeholder);

struct BrandRef {
  std::string slug;  // empty: drawn by name
  std::string name;
  bool operator==(const BrandRef&) const = default;
};
// One brand of a brand row as laid out: its logo `width` mm wide (fitted
// into that width and the row's box height), or its name, `width` mm wide at
// the row's size.
struct BrandRowItem {
  const DocImage* logo = nullptr;
  std::string name;
  double width = 0;
};
using BrandRowLines = std::vector<std::vector<BrandRowItem>>;
// The brands in order, each by its logo fitted into box_w × box_h (a brand
// with a slug whose logo the canvas has) or by its name (SemiBold,
// `size_pt`), `gap` mm apart, in rows no wider than `max_width`: one row
// when they fit it, else `max_rows` rows (the earlier ones taking one brand
// more when they cannot be even). In a row still too wide, the widest are
// brought to one width, the least that lets it fit: a logo drawn narrower,
// a name shortened with "…".
BrandRowLines lay_out_brand_rows(PresentationCanvas& canvas, const std::vector<BrandRef>& brands, double box_w,
                                 double box_h, double gap, double size_pt, double max_width, std::size_t max_rows);
// Draws the rows: the first with its boxes' bottom at y, each next one
// `step` mm lower, each placed on x by `align` (0 starting there, 0.5
// centred), names in grey 0.3 centred on the box height.
void draw_brand_rows(PresentationCanvas& canvas, const BrandRowLines& rows, double x, double y, double box_h,
                     double gap, double align, double size_pt, double step);
// The brands in one row no wider than `max_width` (lay_out_brand_rows),
// drawn.
void draw_brand_row(PresentationCanvas& canvas, const std::vector<BrandRef>& brands, double x, double y,
                    double box_w, double box_h, double gap, double align, double size_pt, double max_width);

// Lower-case label → colour for each entry whose `hex` is six hexadecimal
// digits after its leading "#"s (a later label replaces an earlier one).
std::unordered_map<std::string, PdfRgb> colour_swatches(const std::vector<Material>& taxonomy);
// Swatch and label of each colour, wrapping within the width in at most
// `max_lines` lines (a label wider than a line shortened with "…"); when
// the colours need more, the last line ends with "…" after those that
// leave room for it. The baseline of the last line drawn.
double draw_colour_rows(PresentationCanvas& canvas, const std::vector<std::string>& labels, double x0, double y,
                        double width, double size_pt, std::size_t max_lines);

// "G {} × D {} × Y {} cm" with one decimal at most (comma), or none unless
// all three are given.
std::optional<std::string> dimensions_text(std::optional<double> w, std::optional<double> d, std::optional<double> h);
// Upper case by the Turkish rules: i → İ, ı → I.
std::string turkish_upper(std::string_view text);

}  // namespace tarn
