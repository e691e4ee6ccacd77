#pragma once
// Random identifiers for records the program creates itself (workspace
// operations, projects and items queued offline, temporary file names).
#include <string>

namespace tarn {

// A UUID version 4 from the kernel's cryptographically strong source
// (getrandom): 32 lower-case hexadecimal digits in groups of 8-4-4-4-12.
std::string new_uuid_v4();

}  // namespace tarn
