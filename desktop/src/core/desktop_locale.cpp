/*
 * Takes every locale category from the environment, then resets numbers, which LC_ALL covers too.
 */
#include "core/desktop_locale.hpp"

#include <clocale>

namespace tarn {

void use_desktop_locale() {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace tarn
