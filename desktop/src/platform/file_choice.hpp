#pragma once
// The one-path file choice that the areas' commands share: a dialog of the
// calling shell answered as a path text, or null when it was cancelled.
#include "core/json.hpp"

#include <string>

namespace tarn {

// Path text for the page: bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::string& raw);

struct CallContext;
struct DialogRequest;
// Runs a single-choice dialog on the calling shell: the chosen path as text,
// or null when it was cancelled (or there is no shell).
Result<OJson> pick_one_path(CallContext& ctx, DialogRequest request);

}  // namespace tarn
