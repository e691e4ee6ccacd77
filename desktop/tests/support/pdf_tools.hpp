#pragma once
// Reads exports back with the tools a reader of the file would use:
// poppler's command-line tools (pdftotext, pdffonts, pdfinfo, pdfimages,
// pdftoppm), qpdf's structure check, and LibreOffice for workbooks.
#include "core/unicode_text.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tarn::testing {

// What is wrong with `shown` as `text` shortened with "…" between two of its
// grapheme clusters (a letter keeps its accents): empty when nothing is.
inline std::string cut_between_graphemes_fault(const std::u32string& text, const std::string& shown) {
  const std::string ellipsis = "…";
  if (!shown.ends_with(ellipsis)) return "no \"…\" at the end: " + shown;
  const std::u32string kept = utf8_to_scalars(shown.substr(0, shown.size() - ellipsis.size()));
  if (text.substr(0, kept.size()) != kept) return "not a beginning of the text: " + shown;
  const std::vector<std::size_t> ends = grapheme_ends(text);
  if (!kept.empty() && std::find(ends.begin(), ends.end(), kept.size()) == ends.end())
    return "cut inside a cluster: " + shown;
  return {};
}

// Standard output of the tool run on the file, with the arguments before
// the file's path (each quoted for the shell).
inline std::string poppler_output(const std::string& tool, const std::vector<std::string>& args,
                                  const std::filesystem::path& file) {
  auto quote = [](const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  std::string command = tool;
  for (const auto& a : args) command += " " + quote(a);
  command += " " + quote(file.string()) + (tool == "pdftotext" ? " -" : "") + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The text of the PDF as pdftotext lays it out, with every run of blanks
// made one (pdftotext writes the gap between words as one blank whatever
// the number of spaces drawn, so texts drawn with two spaces around a slash
// are compared in this form).
inline std::string pdf_words(const std::filesystem::path& file) {
  std::string text = poppler_output("pdftotext", {"-layout"}, file), out;
  for (char c : text)
    if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
  return out;
}

// A word of a PDF as `pdftotext -bbox` gives it, in millimetres from the
// page's left and top edges, with its page (from 1).
struct PdfWord {
  double x0, y0, x1, y1;
  std::string text;
  int page = 1;
};
// Every word of every page, page by page in reading order.
inline std::vector<PdfWord> pdf_word_boxes(const std::filesystem::path& file) {
  constexpr double mm = 25.4 / 72;
  std::vector<PdfWord> words;
  const std::string xml = poppler_output("pdftotext", {"-bbox"}, file);
  const std::regex word(
      R"re(<word xMin="([0-9.-]+)" yMin="([0-9.-]+)" xMax="([0-9.-]+)" yMax="([0-9.-]+)">([^<]*)</word>)re");
  int page = 0;
  for (std::size_t at = xml.find("<page "); at != std::string::npos;) {
    const std::size_t next = xml.find("<page ", at + 1);
    const std::string text = xml.substr(at, next == std::string::npos ? std::string::npos : next - at);
    ++page;
    for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it)
      words.push_back({std::stod((*it)[1]) * mm, std::stod((*it)[2]) * mm, std::stod((*it)[3]) * mm,
                       std::stod((*it)[4]) * mm, (*it)[5], page});
    at = next;
  }
  return words;
}
// Whether two words' boxes are apart (they may touch within `slack` mm).
inline bool words_apart(const PdfWord& a, const PdfWord& b, double slack) {
  return a.x1 <= b.x0 + slack || b.x1 <= a.x0 + slack || a.y1 <= b.y0 + slack || b.y1 <= a.y0 + slack;
}

// One page of a PDF rendered by pdftoppm in grey, a byte a pixel; empty
// when the page cannot be rendered.
struct PdfRaster {
  int width = 0, height = 0;
  double mm_per_px = 0;
  std::string pixels;
  bool empty() const { return pixels.empty(); }
  // The leftmost and rightmost ink (a pixel darker than 0.9 grey) between
  // `top` and `bottom` millimetres from the page's top edge, in millimetres
  // from its left edge; left above right when there is none.
  std::pair<double, double> ink_extent(double top, double bottom) const {
    double left = 1e9, right = -1e9;
    for (int y = std::max(0, int(top / mm_per_px)); y < std::min(height, int(bottom / mm_per_px)); ++y)
      for (int x = 0; x < width; ++x)
        if (static_cast<unsigned char>(pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]) < 230) {
          left = std::min(left, x * mm_per_px);
          right = std::max(right, (x + 1) * mm_per_px);
        }
    return {left, right};
  }
};
inline PdfRaster pdf_render_page(const std::filesystem::path& pdf, int page, int dpi = 144) {
  const std::string n = std::to_string(page);
  const std::string pgm = poppler_output("pdftoppm", {"-f", n, "-l", n, "-r", std::to_string(dpi), "-gray"}, pdf);
  std::istringstream in(pgm);
  std::string magic;
  PdfRaster r;
  int max = 0;
  in >> magic >> r.width >> r.height >> max;
  in.get();
  const std::size_t offset = std::size_t(in.tellg());
  const std::size_t size = std::size_t(r.width) * std::size_t(r.height);
  if (magic != "P5" || !in || r.width <= 0 || r.height <= 0 || pgm.size() < offset + size) return {};
  r.pixels = pgm.substr(offset, size);
  r.mm_per_px = 25.4 / dpi;
  return r;
}

// Whether a program is on the PATH (a test that needs a reader the machine
// lacks skips itself).
inline bool have_program(const std::string& name) {
  return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

struct CommandRun {
  int status = -1;  // the exit status, -1 when it did not end normally
  std::string output;  // standard output and standard error
};
// Runs a shell command line and collects what it prints.
inline CommandRun run_command(const std::string& command) {
  CommandRun run;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
    const int status = ::pclose(p);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

// `qpdf --check` on the file: status 0 when its structure, streams and
// cross-reference table are sound (2 errors, 3 warnings).
inline CommandRun qpdf_check(const std::filesystem::path& file) {
  return run_command("qpdf --check '" + file.string() + "'");
}

// The workbook's first sheet as LibreOffice reads it, converted headless to
// CSV (UTF-8, comma-separated) in `work` with a profile of its own there;
// empty when the conversion failed.
inline std::string libreoffice_csv(const std::filesystem::path& xlsx, const std::filesystem::path& work) {
  std::filesystem::create_directories(work);
  const std::string command = "timeout 600 soffice -env:UserInstallation=file://" + (work / "profile").string() +
                              " --headless --norestore --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' --outdir '" +
                              work.string() + "' '" + xlsx.string() + "'";
  run_command(command);
  const std::filesystem::path csv = work / (xlsx.stem().string() + ".csv");
  std::string out;
  if (FILE* f = std::fopen(csv.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

}  // namespace tarn::testing
