#pragma once
// Reads PDFs back with poppler's command-line tools (pdftotext, pdffonts,
// pdfinfo, pdfimages), as a reader of the file would.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tarn::testing {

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

}  // namespace tarn::testing
