// Procedures of the platform administrators: the brand registry (list, save,
// soft delete) and the brand grants (grant or renew a membership, switch its
// role). Every one refuses anyone but an administrator.
#include <fmt/format.h>

#include <cctype>

#include "procedures.hpp"

namespace localbackend {

namespace {

// This is the whole whitelist: checked_theme walks it, so a new theme colour needs only an entry
// here to be checked and stored.
constexpr const char* kThemeKeys[] = {"ink", "paper", "brass", "btn_bg", "btn_fg"};

// Each procedure calls this before it reads an argument, so a caller who is not an administrator
// gets the 403 and never learns whether the arguments were valid. The returned caller supplies the
// user id that the grant and role procedures write into the history.
const Caller& require_admin_caller(RpcContext& ctx, const std::string& procedure) {
  const Caller& c = require_user(ctx, procedure);
  if (!c.admin)
    throw ApiError{403, "42501", "Bu işlem yalnızca platform yöneticilerine açık.", std::nullopt, std::nullopt};
  return c;
}

// Only lower-case ASCII passes: "brand-2" is accepted, while "Brand", "b" and "çini" are refused.
// Every byte of a Turkish letter falls outside the three ranges.
bool is_slug(const std::string& s) {
  if (s.size() < 2 || s.size() > 64) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Accepts exactly a hash and six hex digits in either case: "#1a2B3c" passes, "#fff" and "1a2b3c"
// do not. The cast to unsigned char matters because isxdigit is undefined for negative char
// values, which UTF-8 bytes can be.
bool is_colour(const json& v) {
  if (!v.is_string()) return false;
  const std::string s = v.get<std::string>();
  if (s.size() != 7 || s[0] != '#') return false;
  for (size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The five theme colours of the argument; anything else in it is dropped.
std::string checked_theme(RpcContext& ctx) {
  // The conditional yields a temporary in both cases, and binding it to a const reference keeps it
  // alive to the end of the function. A missing argument becomes null and is refused by the next
  // check like any other non-object.
  const json& theme = ctx.args.contains("p_theme") ? ctx.args["p_theme"] : json(nullptr);
  if (!theme.is_object()) throw raise("Tema bir nesne olmalı.");
  json out = json::object();
  for (const char* key : kThemeKeys) {
    // A missing key is simply left out, so an empty object is a valid theme and is stored as {}. A
    // key that is present with null is refused by the colour check.
    if (!theme.contains(key)) continue;
    if (!is_colour(theme[key])) throw raise(fmt::format("Geçersiz renk: {}", key));
    out[key] = theme[key];
  }
  return out.dump();
}

// A brand name lowered for comparison: ASCII letters and the Turkish
// capitals, with I lowered the Turkish way (ı) or the other way (i).
std::string folded_name(const std::string& name, bool turkish) {
  static const std::pair<std::string_view, std::string_view> kCapitals[] = {
      {"Ç", "ç"}, {"Ğ", "ğ"}, {"İ", "i"}, {"Ö", "ö"}, {"Ş", "ş"}, {"Ü", "ü"}};
  std::string out;
  // The index advances by a whole matched capital, which takes several bytes in UTF-8, or else by
  // one byte. Bytes of other non-ASCII letters are copied unchanged, so they compare only by exact
  // match.
  for (std::size_t i = 0; i < name.size();) {
    bool done = false;
    for (const auto& [upper, lower] : kCapitals)
      if (std::string_view(name).substr(i).starts_with(upper)) {
        out += lower;
        i += upper.size();
        done = true;
        break;
      }
    if (done) continue;
    const char c = name[i++];
    if (c == 'I') out += turkish ? "ı" : "i";
    else out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// A brand other than `id` (empty: none) whose name reads as `name`, or none.
std::optional<std::string> same_named_brand(RpcContext& ctx, const std::string& name, const std::string& id) {
  for (const auto& r : ctx.b.db->query("SELECT id, name FROM brands WHERE is_deleted = 0")) {
    const std::string other = trim(value_text(r[1]));
    // Without this skip, saving a brand under its unchanged name would clash with itself.
    if (!id.empty() && value_text(r[0]) == id) continue;
    if (other == name || folded_name(other, true) == folded_name(name, true) ||
        folded_name(other, false) == folded_name(name, false))
      return other;
  }
  return std::nullopt;
}

// Parsing runs with exceptions off, so one row with unreadable theme text shows a null theme
// instead of failing the whole list.
json theme_or_null(const DbValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return nullptr;
  json j = json::parse(value_text(v), nullptr, false);
  return j.is_discarded() ? json(nullptr) : j;
}

// Every brand that is not deleted, by name.
json admin_brand_list(RpcContext& ctx) {
  require_admin_caller(ctx, "admin_brand_list");
  auto rows = ctx.b.db->query(
      "SELECT id, slug, name, logo_url, theme, created_at, updated_at FROM brands WHERE is_deleted = 0 "
      "ORDER BY name, slug");
  json out = json::array();
  for (const auto& r : rows)
    out.push_back(json{{"id", value_text(r[0])},
                       {"slug", value_text(r[1])},
                       {"name", value_text(r[2])},
                       {"logo_url", text_or_null(r[3])},
                       {"theme", theme_or_null(r[4])},
                       {"created_at", text_or_null(r[5])},
                       {"updated_at", text_or_null(r[6])}});
  return out;
}

// A new brand (p_id null) or the name, logo and theme of an existing one;
// a saved brand keeps its slug. Answers the brand's id.
json admin_save_brand(RpcContext& ctx) {
  const char* name_ = "admin_save_brand";
  require_admin_caller(ctx, name_);
  const std::string slug = text_arg(ctx, name_, "p_slug");
  const std::string name = trim(text_arg(ctx, name_, "p_name"));
  const auto logo = optional_text_arg(ctx, "p_logo_url");
  std::optional<std::string> id;
  if (ctx.args.contains("p_id") && !ctx.args["p_id"].is_null()) id = uuid_arg(ctx, name_, "p_id");
  if (!is_slug(slug)) throw raise("Kısa ad 2-64 karakter olmalı: küçük harf, rakam ve tire.");
  if (name.size() < 2) throw raise("Marka adı en az 2 karakter olmalı.");
  const std::string theme = checked_theme(ctx);
  // An empty logo is stored as NULL, the same as no logo.
  const DbValue logo_value = logo && !logo->empty() ? DbValue{*logo} : DbValue{};

  // The checks and the write share one transaction, and every refusal below throws before the
  // commit is reached.
  Transaction tx(*ctx.b.db);
  if (auto other = same_named_brand(ctx, name, id.value_or("")))
    throw raise(fmt::format("Bu adla bir marka zaten kayıtlı: {}", *other));
  // Unlike the name check, this query also sees deleted brands, so a deleted brand's slug stays
  // taken.
  auto same_slug = ctx.b.db->query_one("SELECT id FROM brands WHERE slug = ?", {slug});
  if (!id) {
    if (same_slug) throw raise("Bu kısa ad başka bir markada kullanılıyor.");
    auto row = ctx.b.db->query_one(
        "INSERT INTO brands (slug, name, logo_url, theme, discovery) VALUES (?, ?, ?, ?, 'invite_only') RETURNING id",
        {slug, name, logo_value, theme});
    tx.commit();
    return value_text((*row)[0]);
  }
  // The caller must send the stored slug back even though it cannot change; a different one is
  // refused and the update never writes the column.
  auto existing = ctx.b.db->query_one("SELECT slug FROM brands WHERE id = ? AND is_deleted = 0", {*id});
  if (!existing) throw raise("Marka bulunamadı.");
  if (value_text((*existing)[0]) != slug) throw raise("Kayıtlı bir markanın kısa adı değiştirilemez.");
  // Logo and theme are replaced, not merged: a colour left out of p_theme is gone after the save,
  // and a save without a logo clears the old one.
  ctx.b.db->execute(
      fmt::format("UPDATE brands SET name = ?, logo_url = ?, theme = ?, updated_at = {} WHERE id = ?", kNowSql),
      {name, logo_value, theme, *id});
  tx.commit();
  return *id;
}

// Takes the brand out of every online use; its rows stay. Answers its id.
json admin_soft_delete_brand(RpcContext& ctx) {
  require_admin_caller(ctx, "admin_soft_delete_brand");
  const std::string id = uuid_arg(ctx, "admin_soft_delete_brand", "p_brand");
  // The is_deleted condition makes a second delete change no row, so it is refused like an unknown
  // id and the first deletion's updated_at stays.
  const int n = ctx.b.db->execute(
      fmt::format("UPDATE brands SET is_deleted = 1, updated_at = {} WHERE id = ? AND is_deleted = 0", kNowSql), {id});
  if (n == 0) throw raise("Marka bulunamadı.");
  return id;
}

// An active membership of the profile in the brand, made or renewed, with
// the role and the expiry (null: none) given.
json admin_grant_membership(RpcContext& ctx) {
  const char* name = "admin_grant_membership";
  const Caller& c = require_admin_caller(ctx, name);
  const std::string profile = uuid_arg(ctx, name, "p_profile");
  const std::string brand = uuid_arg(ctx, name, "p_brand");
  const std::string role = text_arg(ctx, name, "p_role");
  const auto expires = optional_text_arg(ctx, "p_expires");
  if (role != "architect" && role != "manager") throw raise("Geçersiz rol.");
  // The result is not used here; the form that gets stored is computed by strftime below.
  if (expires) checked_timestamp(ctx, *expires);
  Transaction tx(*ctx.b.db);
  if (!ctx.b.db->query_one("SELECT 1 FROM profiles WHERE id = ?", {profile})) throw raise("Kullanıcı bulunamadı.");
  if (!ctx.b.db->query_one("SELECT 1 FROM brands WHERE id = ? AND is_deleted = 0", {brand}))
    throw raise("Marka bulunamadı.");
  // Stored in the server's own form, so that it compares with the clock as text.
  const DbValue expiry = expires ? DbValue{value_text((*ctx.b.db->query_one(
                                        "SELECT strftime('%Y-%m-%dT%H:%M:%f', ?) || '+00:00'", {*expires}))[0])}
                                 : DbValue{};
  // On a conflict the existing row is updated and keeps its id, so RETURNING gives the same
  // membership id on a renewal. Every granted field is overwritten: renewing without p_expires
  // removes an earlier expiry, and retry_after is cleared.
  auto row = ctx.b.db->query_one(
      fmt::format("INSERT INTO brand_memberships (profile_id, brand_id, role, status, source, decided_at, decided_by, "
                  "expires_at) VALUES (?, ?, ?, 'active', 'admin', {0}, ?, ?) ON CONFLICT (profile_id, brand_id) DO "
                  "UPDATE SET status = 'active', role = excluded.role, source = excluded.source, "
                  "decided_at = excluded.decided_at, decided_by = excluded.decided_by, expires_at = excluded.expires_at, "
                  "retry_after = NULL, updated_at = {0} RETURNING id",
                  kNowSql),
      {profile, brand, role, DbValue{c.user_id}, expiry});
  // Written before the commit, so the grant and its history entry belong to the same transaction.
  // A renewal is recorded as "approved" too.
  record_brand_history(ctx.b, brand, "approved", profile, std::monostate{}, c.user_id);
  tx.commit();
  return value_text((*row)[0]);
}

// Changes the role alone: status and expiry stay as they are, and the membership need not be
// active. Answers null.
json set_membership_role(RpcContext& ctx) {
  const char* name = "set_membership_role";
  const Caller& c = require_admin_caller(ctx, name);
  const std::string id = uuid_arg(ctx, name, "p_membership");
  const std::string role = text_arg(ctx, name, "p_role");
  if (role != "architect" && role != "manager") throw raise("Geçersiz rol.");
  Transaction tx(*ctx.b.db);
  // The caller sends only the membership id, so this row supplies the brand and profile for the
  // history entry as well as proving that the membership exists.
  auto row = ctx.b.db->query_one("SELECT brand_id, profile_id FROM brand_memberships WHERE id = ?", {id});
  if (!row) throw raise("Üyelik bulunamadı.");
  ctx.b.db->execute(fmt::format("UPDATE brand_memberships SET role = ?, updated_at = {} WHERE id = ?", kNowSql),
                    {role, id});
  record_brand_history(ctx.b, value_text((*row)[0]), "role_changed", (*row)[1], std::monostate{}, c.user_id);
  tx.commit();
  return nullptr;
}

}  // namespace

// Each entry pairs the argument names with the handler, and those names must match the ones the
// handler reads. The administrator check is not part of the table, so a new handler has to call
// require_admin_caller itself.
void register_brand_registry_procedures(Backend& b) {
  b.procedures["admin_brand_list"] = {{}, admin_brand_list};
  b.procedures["admin_save_brand"] = {{"p_id", "p_logo_url", "p_name", "p_slug", "p_theme"}, admin_save_brand};
  b.procedures["admin_soft_delete_brand"] = {{"p_brand"}, admin_soft_delete_brand};
  b.procedures["admin_grant_membership"] = {{"p_brand", "p_expires", "p_profile", "p_role"}, admin_grant_membership};
  b.procedures["set_membership_role"] = {{"p_membership", "p_role"}, set_membership_role};
}

}  // namespace localbackend
