// The IBM Plex Sans faces of the PDFs (SIL Open Font License), compiled into
// the program from the npm package @ibm/plex-sans: the build passes each
// file's path (TARN_PDF_FACE_*); without one the face is empty and every PDF
// fails with "PDF yazı tipi okunamadı".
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

namespace tarn {

std::string_view pdf_face_bytes(PdfFace face) {
  switch (face) {
    case PdfFace::Regular: return face_regular_bytes();
    case PdfFace::Medium: return face_medium_bytes();
    case PdfFace::SemiBold: return face_semibold_bytes();
  }
  return {};
}

}  // namespace tarn
