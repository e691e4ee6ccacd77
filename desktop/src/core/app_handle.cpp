/*
 * Checks an event's name before anything is serialized or sent, and turns a failed delivery into
 * an error the caller can pass on.
 */
#include "core/app_handle.hpp"
#include "core/ascii_text.hpp"

#include <cctype>

namespace tarn {

Result<void> emit_event(AppHandle& handle, std::string_view name, const OJson& payload) {
  if (name.empty()) return fail("invalid event name");
  for (char c : name) {
    if (!is_ascii_alnum(c) && c != '-' && c != '/' && c != ':' && c != '_')
      return fail("invalid event name");
  }
  if (!handle.deliver_event(name, to_text(payload))) return fail("event could not be delivered");
  return {};
}

}  // namespace tarn
