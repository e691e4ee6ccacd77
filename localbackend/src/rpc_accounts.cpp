// Procedures of accounts and brand access: legal acceptance, memberships,
// invitations, join codes, discovery, applications and e-mail grants.
#include <fmt/format.h>

#include "procedures.hpp"
#include "rest.hpp"

namespace localbackend {

// Answers the account side of the rpc endpoint: register_account_procedures puts the handlers into
// b.procedures, and handle_rpc finds them there by name and runs them once the argument names
// match. Each registered handler calls require_user first, then reads its arguments, runs SQL on
// the shared database and returns JSON; a null result becomes a 204 answer. Invitations, e-mail
// grants and applications all end in the one brand_memberships row per person and brand, written
// by activate_membership or by request_brand_access. Changes that touch several tables run inside
// a Transaction together with their brand_history row. The argument readers and raise are shared
// with the brand panel's procedures.
const Caller& require_user(RpcContext& ctx, const std::string& procedure) {
  if (!ctx.caller.signed_in)
    throw ApiError{401, "42501", fmt::format("permission denied for function {}", procedure), std::nullopt,
                   "Sign in first."};
  return ctx.caller;
}

std::string text_arg(RpcContext& ctx, const std::string& procedure, const std::string& name) {
  // matches() in handle_rpc has compared the argument names only, so the type is tested here. A
  // number or null is refused with the same PGRST202 code as an unknown signature and is never
  // converted to text.
  if (!ctx.args.contains(name) || !ctx.args[name].is_string())
    throw ApiError{404, "PGRST202",
                   fmt::format("Could not find the function public.{}({}) in the schema cache", procedure, name),
                   std::nullopt, std::nullopt};
  return ctx.args[name].get<std::string>();
}

std::optional<std::string> optional_text_arg(RpcContext& ctx, const std::string& name) {
  // A value of the wrong type counts as absent, not as an error. This lets a caller send null for
  // an argument whose name the procedure's declaration requires, such as p_note.
  if (!ctx.args.contains(name) || !ctx.args[name].is_string()) return std::nullopt;
  return ctx.args[name].get<std::string>();
}

std::string uuid_arg(RpcContext& ctx, const std::string& procedure, const std::string& name) {
  std::string id = text_arg(ctx, procedure, name);
  if (!is_uuid(id))
    throw ApiError{400, "22P02", fmt::format("invalid input syntax for type uuid: \"{}\"", id), std::nullopt,
                   std::nullopt};
  // Ids are compared as text in SQL, so upper- and lower-case spellings of one id are brought to
  // the same form before they are bound.
  return lower_ascii(id);
}

// Builds the error but does not throw it; call sites write `throw raise(...)`. P0001 is
// PostgreSQL's code for an exception raised inside a function, and the message is the text meant
// for the user.
ApiError raise(const std::string& message) { return ApiError{400, "P0001", message, std::nullopt, std::nullopt}; }

json text_or_null(const DbValue& v) {
  // std::monostate is how a DbValue holds SQL NULL. Nullable columns go through this function so
  // that they reach the client as JSON null.
  if (std::holds_alternative<std::monostate>(v)) return nullptr;
  return value_text(v);
}

namespace {

// An SQL expression, not a value: it is pasted into statements and the database evaluates it when
// they run. It gives UTC text such as 2024-05-01T09:30:00.000 and holds no placeholder, so it
// never shifts the order of bound parameters.
constexpr const char* kNow = "strftime('%Y-%m-%dT%H:%M:%f','now')";

json json_or_null(const DbValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return nullptr;
  // Parsing with exceptions turned off gives a discarded value for malformed text, which is then
  // answered as null. One brand with an unreadable theme therefore does not fail the whole
  // membership list.
  json j = json::parse(value_text(v), nullptr, false);
  return j.is_discarded() ? json(nullptr) : j;
}

// Gives the user an active membership of the brand, whatever state an
// earlier one was in.
void activate_membership(Backend& b, const std::string& profile, const std::string& brand, const std::string& role,
                         const std::string& source, const DbValue& expires_at) {
  // The conflict target (profile_id, brand_id) keeps one row per person and brand, so a rejected,
  // revoked or expired membership is revived in place. Role, source and expiry are replaced by the
  // new ones, and retry_after is cleared so that an old rejection leaves no waiting time behind.
  // Passing monostate as expires_at gives access without an end.
  b.db->execute(
      fmt::format("INSERT INTO brand_memberships (profile_id, brand_id, role, status, source, decided_at, expires_at) "
                  "VALUES (?, ?, ?, 'active', ?, {0}, ?) ON CONFLICT (profile_id, brand_id) DO UPDATE SET "
                  "status = 'active', role = excluded.role, source = excluded.source, decided_at = excluded.decided_at, "
                  "expires_at = excluded.expires_at, retry_after = NULL, updated_at = {0}",
                  kNowSql),
      {profile, brand, role, source, expires_at});
}

json brand_row(Backend& b, const std::string& brand_id) {
  auto r = b.db->query_one("SELECT id, slug, name, logo_url, accepting_requests FROM brands WHERE id = ?", {brand_id});
  // An unknown id gives JSON null. The callers here pass ids they have just read from the
  // database, and they append the result to a list or edit it as an object.
  if (!r) return nullptr;
  return json{{"brand_id", value_text((*r)[0])},
              {"slug", value_text((*r)[1])},
              {"name", value_text((*r)[2])},
              {"logo_url", text_or_null((*r)[3])},
              {"accepting", std::get<std::int64_t>((*r)[4]) != 0}};
}

json has_current_legal_acceptance(RpcContext& ctx) {
  const Caller& c = require_user(ctx, "has_current_legal_acceptance");
  // Both versions must match within one acceptance row; the current kvkk text accepted in one row
  // and the current privacy text in another do not add up. If a kind has no document, its subquery
  // is NULL, the comparison is not true and the count stays 0, so the answer is false.
  auto r = ctx.b.db->query_one(
      "SELECT COUNT(*) FROM legal_acceptances a WHERE a.profile_id = ? "
      "AND a.kvkk_version = (SELECT version FROM legal_documents WHERE kind = 'kvkk') "
      "AND a.privacy_version = (SELECT version FROM legal_documents WHERE kind = 'privacy')",
      {c.user_id});
  return std::get<std::int64_t>((*r)[0]) > 0;
}

json accept_current_legal_documents(RpcContext& ctx) {
  const Caller& c = require_user(ctx, "accept_current_legal_documents");
  const std::string kvkk = text_arg(ctx, "accept_current_legal_documents", "p_kvkk_version");
  const std::string privacy = text_arg(ctx, "accept_current_legal_documents", "p_privacy_version");
  auto current = [&](const char* kind) {
    auto r = ctx.b.db->query_one("SELECT version FROM legal_documents WHERE kind = ?", {std::string(kind)});
    return r ? value_text((*r)[0]) : std::string();
  };
  // The client sends the versions it displayed. If a new text was published while the page was
  // open, the versions differ and nothing is recorded, so an acceptance refers to the texts that
  // were current when it was stored.
  if (kvkk != current("kvkk") || privacy != current("privacy"))
    throw raise("Onaylanan metin sürümü güncel değil; sayfayı yenileyip tekrar deneyin.");
  ctx.b.db->execute("INSERT INTO legal_acceptances (profile_id, kvkk_version, privacy_version) VALUES (?, ?, ?)",
                    {c.user_id, kvkk, privacy});
  return nullptr;
}

// The caller's memberships of brands not deleted. An administrator reaches
// every such brand: each is listed as an active manager's membership, with
// the dates of a membership row where there is one.
json my_memberships(RpcContext& ctx) {
  const Caller& c = require_user(ctx, "my_memberships");
  // Both queries must return the same fifteen columns in the same order, because the loop below
  // reads them by position. In the administrator's query the profile test belongs in the join
  // condition: in WHERE it would drop the brands where the administrator has no membership row. In
  // the member's query 'expired' is computed while reading; the stored status stays 'active' after
  // the end date.
  auto rows = c.admin
      ? ctx.b.db->query(
            "SELECT b.id, b.slug, b.name, b.logo_url, 'active', 'manager', COALESCE(m.source, 'admin'), "
            "m.requested_at, m.decided_at, NULL, NULL, b.theme, b.renderer, b.units, b.catalog_version "
            "FROM brands b LEFT JOIN brand_memberships m ON m.brand_id = b.id AND m.profile_id = ? "
            "WHERE b.is_deleted = 0 ORDER BY b.name, b.slug",
            {c.user_id})
      : ctx.b.db->query(
            fmt::format("SELECT m.brand_id, b.slug, b.name, b.logo_url, "
                        "CASE WHEN m.status = 'active' AND m.expires_at IS NOT NULL AND m.expires_at <= {} THEN "
                        "'expired' ELSE m.status END, m.role, m.source, m.requested_at, m.decided_at, m.expires_at, "
                        "m.retry_after, b.theme, b.renderer, b.units, b.catalog_version "
                        "FROM brand_memberships m JOIN brands b ON b.id = m.brand_id "
                        "WHERE m.profile_id = ? AND b.is_deleted = 0 ORDER BY b.name, b.slug",
                        kNow),
            {c.user_id});
  json out = json::array();
  for (const auto& r : rows) {
    out.push_back(json{{"brand_id", value_text(r[0])},
                       {"slug", value_text(r[1])},
                       {"name", value_text(r[2])},
                       {"logo_url", text_or_null(r[3])},
                       {"status", value_text(r[4])},
                       {"role", value_text(r[5])},
                       {"source", value_text(r[6])},
                       {"requested_at", text_or_null(r[7])},
                       {"decided_at", text_or_null(r[8])},
                       {"expires_at", text_or_null(r[9])},
                       {"retry_after", text_or_null(r[10])},
                       {"theme", json_or_null(r[11])},
                       {"renderer", text_or_null(r[12])},
                       {"units", text_or_null(r[13])},
                       {"catalog_version", text_or_null(r[14])}});
  }
  return out;
}

json claim_my_brand_email_access(RpcContext& ctx) {
  const Caller& c = require_user(ctx, "claim_my_brand_email_access");
  Transaction tx(*ctx.b.db);
  // Claiming does not change a grant's status, so claimed_by IS NULL is what separates waiting
  // grants from used ones. An expired grant, or one for a deleted brand, is passed over and stays
  // unclaimed.
  auto grants = ctx.b.db->query(
      fmt::format("SELECT g.id, g.brand_id, g.role, g.expires_at FROM brand_email_grants g JOIN brands b ON b.id = g.brand_id "
                  "WHERE lower(g.email) = ? AND g.status = 'active' AND g.claimed_by IS NULL AND b.is_deleted = 0 "
                  "AND (g.expires_at IS NULL OR g.expires_at > {})",
                  kNow),
      {lower_ascii(c.email)});
  for (const auto& g : grants) {
    // The grant's own end date becomes the end of the membership. Granting access, marking the
    // grant as claimed and writing the history row happen in one transaction, so a grant is not
    // used up without the access it promised.
    activate_membership(ctx.b, c.user_id, value_text(g[1]), value_text(g[2]), "email_grant", g[3]);
    ctx.b.db->execute(fmt::format("UPDATE brand_email_grants SET claimed_at = {}, claimed_by = ? WHERE id = ?", kNowSql),
                      {c.user_id, g[0]});
    record_brand_history(ctx.b, value_text(g[1]), "accepted", c.user_id, std::monostate{}, c.user_id);
  }
  tx.commit();
  // The number of grants claimed, for example 2 when two brands had granted this address. Zero is
  // a normal answer, not an error.
  return static_cast<std::int64_t>(grants.size());
}

json my_invites(RpcContext& ctx) {
  const Caller& c = require_user(ctx, "my_invites");
  // Invitations created without an address do not appear here: lower(NULL) equals nothing. They
  // can only be accepted with their code.
  auto rows = ctx.b.db->query(
      fmt::format("SELECT i.id, i.brand_id, b.name, b.slug, b.logo_url, i.role, i.created_at, i.expires_at "
                  "FROM brand_invites i JOIN brands b ON b.id = i.brand_id WHERE lower(i.email) = ? "
                  "AND i.status = 'pending' AND b.is_deleted = 0 AND (i.expires_at IS NULL OR i.expires_at > {}) "
                  "ORDER BY i.created_at",
                  kNow),
      {lower_ascii(c.email)});
  json out = json::array();
  for (const auto& r : rows)
    out.push_back(json{{"invite_id", value_text(r[0])},
                       {"brand_id", value_text(r[1])},
                       {"name", value_text(r[2])},
                       {"slug", value_text(r[3])},
                       {"logo_url", text_or_null(r[4])},
                       {"role", value_text(r[5])},
                       {"created_at", text_or_null(r[6])},
                       {"expires_at", text_or_null(r[7])}});
  return out;
}

// Accepts one pending invitation found by `where` (trusted SQL on alias i).
json accept_invite_where(RpcContext& ctx, const std::string& where, const std::vector<DbValue>& params) {
  // Reads the caller without checking it, so callers must have run require_user before.
  const Caller& c = ctx.caller;
  Transaction tx(*ctx.b.db);
  // `where` comes first in the statement and is the only part with placeholders, so `params` must
  // follow the order of its question marks. An unknown, already decided or expired invitation and
  // one for a deleted brand all end in the same message.
  auto r = ctx.b.db->query_one(
      fmt::format("SELECT i.id, i.brand_id, i.role FROM brand_invites i JOIN brands b ON b.id = i.brand_id "
                  "WHERE {} AND i.status = 'pending' AND b.is_deleted = 0 "
                  "AND (i.expires_at IS NULL OR i.expires_at > {})",
                  where, kNow),
      params);
  if (!r) throw raise("Davet bulunamadı veya süresi dolmuş.");
  const std::string brand = value_text((*r)[1]);
  activate_membership(ctx.b, c.user_id, brand, value_text((*r)[2]), "invite", std::monostate{});
  ctx.b.db->execute(fmt::format("UPDATE brand_invites SET status = 'accepted', decided_at = {} WHERE id = ?", kNowSql),
                    {(*r)[0]});
  record_brand_history(ctx.b, brand, "accepted", c.user_id, std::monostate{}, c.user_id);
  tx.commit();
  // The answer is the brand's public row with `accepting` replaced by the new status and role,
  // wrapped in an array because the procedure answers a set of rows.
  json row = brand_row(ctx.b, brand);
  row.erase("accepting");
  row["status"] = "active";
  row["role"] = value_text((*r)[2]);
  return json::array({row});
}

json accept_invite(RpcContext& ctx) {
  require_user(ctx, "accept_invite");
  std::string token = trim(text_arg(ctx, "accept_invite", "p_token"));
  // The table holds only the digest of a code, so the code given is hashed in the same way and the
  // digests are compared. Spaces around a pasted code are trimmed first, since they would change
  // the digest.
  return accept_invite_where(ctx, "i.token = ?", {invite_token_digest(token)});
}

std::string invite_id_arg(RpcContext& ctx, const std::string& procedure) {
  return uuid_arg(ctx, procedure, "p_invite");
}

json accept_invite_by_id(RpcContext& ctx) {
  const Caller& c = require_user(ctx, "accept_invite_by_id");
  std::string id = invite_id_arg(ctx, "accept_invite_by_id");
  // The address is part of the condition, so knowing an invitation's id is not enough to accept
  // it; it must be addressed to the caller.
  return accept_invite_where(ctx, "i.id = ? AND lower(i.email) = ?", {id, lower_ascii(c.email)});
}

json decline_invite(RpcContext& ctx) {
  const Caller& c = require_user(ctx, "decline_invite");
  std::string id = invite_id_arg(ctx, "decline_invite");
  // Ownership and state are tested in the UPDATE itself, so no separate read is needed. Zero
  // changed rows covers an unknown id, another person's invitation and one already decided.
  int n = ctx.b.db->execute(
      fmt::format("UPDATE brand_invites SET status = 'declined', decided_at = {} WHERE id = ? AND lower(email) = ? "
                  "AND status = 'pending'",
                  kNowSql),
      {id, lower_ascii(c.email)});
  if (n == 0) throw raise("Davet bulunamadı veya artık geçerli değil.");
  return nullptr;
}

json discover_brands(RpcContext& ctx) {
  require_user(ctx, "discover_brands");
  auto rows = ctx.b.db->query(
      "SELECT id FROM brands WHERE discovery = 'listed' AND is_deleted = 0 ORDER BY name, slug");
  json out = json::array();
  for (const auto& r : rows) out.push_back(brand_row(ctx.b, value_text(r[0])));
  return out;
}

json resolve_join_code(RpcContext& ctx) {
  require_user(ctx, "resolve_join_code");
  std::string code = trim(text_arg(ctx, "resolve_join_code", "p_code"));
  json out = json::array();
  // An empty code and an unknown one both give an empty array, so the client can treat them alike.
  if (code.empty()) return out;
  // Codes match in either letter case. A brand set to invite_only is not found even with its
  // correct code.
  auto r = ctx.b.db->query_one(
      "SELECT id FROM brands WHERE upper(join_code) = upper(?) AND discovery IN ('code', 'listed') AND is_deleted = 0",
      {code});
  if (r) out.push_back(brand_row(ctx.b, value_text((*r)[0])));
  return out;
}

json request_brand_access(RpcContext& ctx) {
  const Caller& c = require_user(ctx, "request_brand_access");
  std::string brand = text_arg(ctx, "request_brand_access", "p_brand");
  std::string source = text_arg(ctx, "request_brand_access", "p_source");
  auto note = optional_text_arg(ctx, "p_note");
  // A malformed id gets the same answer as a brand that does not exist, which is why text_arg is
  // used here instead of uuid_arg.
  if (!is_uuid(brand)) throw raise("Marka bulunamadı.");
  brand = lower_ascii(brand);
  Transaction tx(*ctx.b.db);
  auto b = ctx.b.db->query_one(
      "SELECT discovery, accepting_requests FROM brands WHERE id = ? AND is_deleted = 0", {brand});
  if (!b) throw raise("Marka bulunamadı.");
  // The third column is NULL when there is no retry date, hence the type test before it is read
  // below. An active row past its end date is read as 'expired', which lets a former member get
  // past the 'active' answer and apply again.
  auto m = ctx.b.db->query_one(
      fmt::format("SELECT CASE WHEN status = 'active' AND expires_at IS NOT NULL AND expires_at <= {0} THEN 'expired' "
                  "ELSE status END, retry_after, retry_after > {0} FROM brand_memberships "
                  "WHERE profile_id = ? AND brand_id = ?",
                  kNow),
      {c.user_id, brand});
  // A member applies for nothing: the answer says so and nothing is recorded.
  if (m && value_text((*m)[0]) == "active") return "active";
  // A second application while the first waits would record nothing either.
  if (m && value_text((*m)[0]) == "pending") throw raise("Bu markaya başvurunuz zaten inceleniyor.");
  // After a rejection the date lies 30 days ahead: someone rejected on 1 June who applies again on
  // 10 June is refused and told the date.
  if (m && std::holds_alternative<std::int64_t>((*m)[2]) && std::get<std::int64_t>((*m)[2]) != 0)
    throw raise(fmt::format("Bu markaya {} tarihinden önce yeniden başvurulamaz.", value_text((*m)[1])));
  if (std::get<std::int64_t>((*b)[1]) == 0) throw raise("Bu marka şu an yeni başvuru almıyor.");
  // Brands that admit only by invitation still take renewals from former members.
  if (!m && value_text((*b)[0]) == "invite_only") throw raise("Bu marka yalnızca davetle üye kabul ediyor.");
  DbValue note_value = note && !trim(*note).empty() ? DbValue{trim(*note)} : DbValue{};
  // On conflict expires_at is left alone on purpose: brand_requests recognises a renewal by that
  // earlier end date. The role of an existing row is kept as well.
  ctx.b.db->execute(
      fmt::format("INSERT INTO brand_memberships (profile_id, brand_id, status, source, note, requested_at) "
                  "VALUES (?, ?, 'pending', ?, ?, {0}) ON CONFLICT (profile_id, brand_id) DO UPDATE SET "
                  "status = 'pending', source = excluded.source, note = excluded.note, requested_at = excluded.requested_at, "
                  "decided_at = NULL, decided_by = NULL, updated_at = {0}",
                  kNowSql),
      {c.user_id, brand, source, note_value});
  record_brand_history(ctx.b, brand, "requested", c.user_id, std::monostate{}, c.user_id);
  tx.commit();
  return "pending";
}

}  // namespace

// Each entry lists the argument names a call must carry, then the handler. handle_rpc refuses a
// call that lacks one of them or brings an undeclared one, so p_note must be sent even when it is
// null.
void register_account_procedures(Backend& b) {
  b.procedures["has_current_legal_acceptance"] = {{}, has_current_legal_acceptance};
  b.procedures["accept_current_legal_documents"] = {{"p_kvkk_version", "p_privacy_version"},
                                                    accept_current_legal_documents};
  b.procedures["my_memberships"] = {{}, my_memberships};
  b.procedures["claim_my_brand_email_access"] = {{}, claim_my_brand_email_access};
  b.procedures["my_invites"] = {{}, my_invites};
  b.procedures["accept_invite"] = {{"p_token"}, accept_invite};
  b.procedures["accept_invite_by_id"] = {{"p_invite"}, accept_invite_by_id};
  b.procedures["decline_invite"] = {{"p_invite"}, decline_invite};
  b.procedures["discover_brands"] = {{}, discover_brands};
  b.procedures["resolve_join_code"] = {{"p_code"}, resolve_join_code};
  b.procedures["request_brand_access"] = {{"p_brand", "p_note", "p_source"}, request_brand_access};
}

}  // namespace localbackend
