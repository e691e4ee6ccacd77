#pragma once
#include <string_view>

namespace tarn {

inline constexpr std::string_view kProductName = "Tarn Library";
inline constexpr std::string_view kAppVersion = "0.1.9";
inline constexpr std::string_view kAppIdentifier = "com.brivanelle.tarnlibrary";

}  // namespace tarn
