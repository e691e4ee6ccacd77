#pragma once
// Reads exports back with the tools a reader of the file would use:
// poppler's command-line tools (pdftotext, pdffonts, pdfinfo, pdfimages),
// qpdf's structure check, and LibreOffice for workbooks.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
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
