// The IBM Plex Sans faces of the PDFs (SIL Open Font License), compiled into
// the program from the npm package @ibm/plex-sans: the build passes each
// file's path (TARN_PDF_FACE_*); without one the face is empty and every PDF
// fails with "PDF yazı tipi okunamadı". Their Hebrew and Arabic companions
// (@ibm/plex-sans-hebrew, @ibm/plex-sans-arabic; TARN_PDF_FALLBACK_*) draw
// the letters the main faces lack; without them those letters are boxes.
#include "exports/pdf_common.hpp"


// Puts a file's bytes into read-only data between two symbols.
#define TARN_INCBIN(name, file)                                       \
  __asm__(".section .rodata\n"                                      \
          ".balign 16\n"                                            \
          ".global tarn_" #name "_begin\n"                          \
          ".hidden tarn_" #name "_begin\n"                          \
          "tarn_" #name "_begin:\n"                                 \
          ".incbin \"" file "\"\n"                                  \
          ".global tarn_" #name "_end\n"                            \
          ".hidden tarn_" #name "_end\n"                            \
          "tarn_" #name "_end:\n"                                   \
          ".byte 0\n"                                               \
          ".previous\n");                                           \
  extern "C" const char tarn_##name##_begin[];                      \
  extern "C" const char tarn_##name##_end[];                        \
  static std::string_view name##_bytes() { return {tarn_##name##_begin, std::size_t(tarn_##name##_end - tarn_##name##_begin)}; }

#if defined(TARN_PDF_FACE_REGULAR) && defined(TARN_PDF_FACE_MEDIUM) && defined(TARN_PDF_FACE_SEMIBOLD)
TARN_INCBIN(face_regular, TARN_PDF_FACE_REGULAR)
TARN_INCBIN(face_medium, TARN_PDF_FACE_MEDIUM)
TARN_INCBIN(face_semibold, TARN_PDF_FACE_SEMIBOLD)
#else
static std::string_view face_regular_bytes() { return {}; }
static std::string_view face_medium_bytes() { return {}; }
static std::string_view face_semibold_bytes() { return {}; }
#endif

#if defined(TARN_PDF_FALLBACK_HEBREW_REGULAR) && defined(TARN_PDF_FALLBACK_ARABIC_REGULAR)
TARN_INCBIN(hebrew_regular, TARN_PDF_FALLBACK_HEBREW_REGULAR)
TARN_INCBIN(hebrew_medium, TARN_PDF_FALLBACK_HEBREW_MEDIUM)
TARN_INCBIN(hebrew_semibold, TARN_PDF_FALLBACK_HEBREW_SEMIBOLD)
TARN_INCBIN(arabic_regular, TARN_PDF_FALLBACK_ARABIC_REGULAR)
TARN_INCBIN(arabic_medium, TARN_PDF_FALLBACK_ARABIC_MEDIUM)
TARN_INCBIN(arabic_semibold, TARN_PDF_FALLBACK_ARABIC_SEMIBOLD)
#define TARN_HAVE_PDF_FALLBACKS 1
#endif

namespace tarn {

std::string_view pdf_fallback_face_bytes(PdfFace face, std::size_t index) {
#ifdef TARN_HAVE_PDF_FALLBACKS
  switch (face) {
    case PdfFace::Regular: return index == 0 ? hebrew_regular_bytes() : index == 1 ? arabic_regular_bytes() : std::string_view{};
    case PdfFace::Medium: return index == 0 ? hebrew_medium_bytes() : index == 1 ? arabic_medium_bytes() : std::string_view{};
    case PdfFace::SemiBold:
      return index == 0 ? hebrew_semibold_bytes() : index == 1 ? arabic_semibold_bytes() : std::string_view{};
  }
#else
  (void)face;
  (void)index;
#endif
  return {};
}

std::string_view pdf_face_bytes(PdfFace face) {
  switch (face) {
    case PdfFace::Regular: return face_regular_bytes();
    case PdfFace::Medium: return face_medium_bytes();
    case PdfFace::SemiBold: return face_semibold_bytes();
  }
  return {};
}

}  // namespace tarn
