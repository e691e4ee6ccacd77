#pragma once
// The user's memberships of brands, the brand list derived from them (kept
// in the state and in catalog/brands.json, tied to the user it belongs to),
// and the user's side of invitations, join codes and applications.
#include "backend/backend.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/record.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarn {

// One membership as the procedure `my_memberships` gives it.
struct Membership {
  std::string brand_id;
  std::string slug;
  std::string name;
  std::optional<std::string> logo_url;
  std::string status;
  std::string role;
  std::string source;
  std::optional<std::string> requested_at;
  std::optional<std::string> decided_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> retry_after;
  OJson theme;  // null when absent
  std::optional<std::string> renderer;
  std::optional<std::string> units;
  std::optional<std::string> catalog_version;

  static constexpr std::string_view record_name = "Membership";
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("brand_id", &Membership::brand_id),
                      field("slug", &Membership::slug),
                      field("name", &Membership::name),
                      field("logo_url", &Membership::logo_url),
                      field("status", &Membership::status),
                      field("role", &Membership::role),
                      field("source", &Membership::source),
                      field("requested_at", &Membership::requested_at),
                      field("decided_at", &Membership::decided_at),
                      field("expires_at", &Membership::expires_at),
                      field("retry_after", &Membership::retry_after),
                      record::field_or_default("theme", &Membership::theme),
                      field("renderer", &Membership::renderer),
                      field("units", &Membership::units),
                      field("catalog_version", &Membership::catalog_version)};
  }
};

// Claims the access granted to the user's e-mail address (not for the role
// "admin"), then asks for the memberships, in the backend's order.
Result<std::vector<Membership>> fetch_memberships(const BackendConfig& config, const std::string& access_token,
                                                  const std::string& role);
Brand brand_from_membership(const Membership& membership);
// The brands of the memberships whose status is exactly "active", in order.
std::vector<Brand> derive_brands(const std::vector<Membership>& memberships);

// Makes `brands` the state's brand list (and `role`, when given, its role)
// when `user_id` is still the one signed in, and saves the list to
// brands.json for that user. False (and nothing changed) when someone else
// is signed in by now.
bool set_user_brands(AppState& state, const std::string& user_id, const std::vector<Brand>& brands,
                     const std::optional<std::string>& role = std::nullopt);

// catalog/brands.json of the data root.
std::filesystem::path brands_file_path();
// Saves the list for its user (temporary sibling and rename, one writer at a
// time). An empty list leaves the file as it is. Failures are ignored.
void save_cached_brands(const std::string& user_id, const std::vector<Brand>& brands);
// The saved list, when it belongs to `user_id` (or, without one, to the user
// whose refresh token is stored: the file never outlives a change of user).
// Anything unreadable gives an empty list.
std::vector<Brand> load_cached_brands(const std::optional<std::string>& user_id);
// Deletes the saved list unless it belongs to `user_id`.
void forget_cached_brands_of_others(const std::string& user_id);
// Deletes the saved list (logout).
void clear_cached_brands();

// catalog/brand-names.json: by brand id, the names each brand bore before
// (as this computer saw them), which the saved lists and the state's carry
// as `Brand::former_names`. It outlives a sign-out: a brand's old name is
// no secret of a user's.
std::filesystem::path brand_names_file_path();
// Gives each brand of `after` its former names: those known, and its name
// in `before` (the same id) when it has changed since (a name it bears again
// is no longer a former one). Stores what is new.
void note_brand_renames(const std::vector<Brand>& before, std::vector<Brand>& after);

// Fetches the memberships with the current role, replaces the brand list of
// the state and brands.json, and gives the memberships.
Result<std::vector<Membership>> reload_memberships(AppState& state, const BackendConfig& config, const Session& session);

// What a user reads of a brand that is not (any more) among the brands the
// user may open: a membership that is no longer active, or none at all (the
// brand removed, or its membership with it).
inline constexpr std::string_view kBrandAccessEndedText = "bu markaya erişiminiz sona erdi";
inline constexpr std::string_view kBrandGoneText =
    "bu marka artık erişebildiğiniz markalar arasında değil — erişiminiz sona ermiş ya da marka kaldırılmış";

// The words of a refusal of a file's address (`status`, its text
// `refused`) for a product of brand `slug`: a 403 or a 404 for a brand the
// memberships read now no longer hold (they replace the brand list, as
// reload_memberships does) says that; anything else, or memberships that
// cannot be read, keeps `refused`.
std::string file_refusal_words(AppState& state, const BackendConfig& config, const Session& session,
                               std::string_view slug, int status, std::string refused);

// POST rpc/{name} with the body; the answer as JSON, or "{label} ({status}):
// {detail}" (read_json_reply).
Result<OJson> membership_rpc(const BackendConfig& config, const std::string& access_token, std::string_view name,
                             std::string_view label, const OJson& body);

OJson brands_json(const std::vector<Brand>& brands);
OJson memberships_json(const std::vector<Membership>& memberships);

class Dispatcher;
// memberships_refresh, brand_former_names ({slug: [former names]} of the
// brand list, for the page's rule of which brand a project item is of), the
// invitations and joins.
void register_membership_commands(Dispatcher& dispatcher);

}  // namespace tarn
