#pragma once
// The process's locale on a user's desktop.

namespace tarn {

// Takes the user's locale from the environment (LANG, LC_*), as a desktop
// program does, for everything people read: GTK's and WebKit's texts, their
// input, the system's error texts. Numbers stay in the C locale's form:
// every file the program writes and every text it sends or reads for a
// machine (the workbook's XML, PDF content, JSON, settings, job files) is the
// same under any locale, and a library that formats a number with printf
// (the workbook writer does) would otherwise write "18,7" where a reader
// wants "18.7". Called once at start, before the window's toolkit starts
// (which must not set the locale again) and before any thread formats.
// A locale the environment names that this computer lacks leaves the C
// locale.
void use_desktop_locale();

}  // namespace tarn
