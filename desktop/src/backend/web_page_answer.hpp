#pragma once
// Answers that are a web page where a file or the service's data was asked
// for: the login page of a hotel's or café's Wi-Fi (a captive portal), or a
// page a proxy sends in place of the answer. What the user reads about it is
// said here once.
#include <string_view>

namespace tarn {

// "Ağ, dosya yerine bir web sayfası gönderdi (otel veya kafe Wi-Fi'sinde önce
// giriş yapmanız gerekebilir)."
std::string_view web_page_answer_text();

// Whether a Content-Type names a web page: text/html or
// application/xhtml+xml, whatever its parameters and letter case.
bool is_web_page_type(std::string_view content_type);

// Whether the first bytes of an answer open an HTML document: after a byte
// order mark and white space, "<!doctype html", "<html", "<head" or "<body"
// in any letter case. A few dozen bytes are enough.
bool looks_like_web_page(std::string_view first_bytes);

}  // namespace tarn
