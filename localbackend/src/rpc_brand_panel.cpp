// Procedures of the brand manager's panel: who may use a brand (members,
// applications, invitations, e-mail grants), the join code and discovery,
// the history of these decisions, and the usage reports computed from the
// events received through the function log-event.
//
// Every procedure that names a brand, or a membership, grant or invitation
// by its id, first checks that the caller manages that brand (administrators
// manage every brand): the program's own checks cannot see which brand an id
// belongs to.
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "procedures.hpp"
#include "rest.hpp"

namespace localbackend {

// Passes for administrators and active managers of the brand; anyone else
// is refused the way the hosted service refuses (403, 42501).
void require_manager_of(RpcContext& ctx, const std::string& procedure, const std::string& brand_id) {
  // Sign-in is checked first, so an anonymous call gets 401 and only a signed-in one can get 403.
  require_user(ctx, procedure);
  // The argument names the column that holds the brand's id: "id" here, because the rule is
  // applied to brands itself, and "brand_id" in the history table below.
  Predicate rule = rules::brand_manager("id")(ctx.caller);
  std::vector<DbValue> params = rule.params;
  // Parameters are bound by position, and `b.id = ?` stands before the rendered rule in the
  // statement. The brand id therefore has to go in front of the rule's own values.
  params.insert(params.begin(), brand_id);
  auto r = ctx.b.db->query_one("SELECT 1 FROM brands b WHERE b.id = ? AND b.is_deleted = 0 AND (" + rule.render("b") + ")",
                               params);
  // An unknown brand, a deleted one and one the caller does not manage give the same answer.
  if (!r) throw ApiError{403, "42501", "Bu marka için yönetici yetkiniz yok.", std::nullopt, std::nullopt};
}

namespace {

constexpr const char* kNow = "strftime('%Y-%m-%dT%H:%M:%f','now')";
// In seconds, to be added to now_seconds(): 30 days are 2,592,000 and 14 days are 1,209,600.
constexpr long long kDay = 86400;
constexpr long long kRetryAfterRejection = 30 * kDay;
constexpr long long kInviteLifetime = 14 * kDay;
constexpr std::int64_t kDefaultHistoryRows = 50;
constexpr std::int64_t kMostHistoryRows = 200;
// Enough for about five and a half years of daily buckets; it bounds the size of one time series
// answer.
constexpr std::size_t kMostTimeBuckets = 2000;
// Codes are read and typed by people: no 0/O, 1/I.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

std::int64_t int_of(const DbValue& v) {
  // Used for counts, sums and SQL truth values. NULL and text give 0, and a fraction is cut off,
  // so 2.9 gives 2.
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  return 0;
}

std::string random_code(std::size_t length) {
  std::string out;
  // randombytes_uniform draws every index with equal chance. The alphabet has 32 characters, so
  // four of them make 1,048,576 different codes.
  for (std::size_t i = 0; i < length; ++i)
    out += kCodeAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kCodeAlphabet.size()))];
  return out;
}

// ---- access ------------------------------------------------------------------

// `p_brand`, checked as above.
std::string managed_brand_arg(RpcContext& ctx, const std::string& procedure) {
  // Returns the id in lower case, and only after the right to manage the brand is confirmed.
  // Handlers call this before they query, so the id they bind has already passed the check.
  std::string brand = uuid_arg(ctx, procedure, "p_brand");
  require_manager_of(ctx, procedure, brand);
  return brand;
}

// The row `id` of `table` (trusted name) with the given columns (trusted
// SQL), its brand_id first; refused unless the caller manages that brand.
std::vector<DbValue> managed_row(RpcContext& ctx, const std::string& procedure, const std::string& table,
                                 const std::string& columns, const std::string& id, const std::string& missing) {
  // The brand is known only from the row, so the row is read before the rights are checked: an
  // unknown id gives `missing`, a row of another brand gives 403. Table and columns are pasted
  // into the SQL and must be fixed text from the code. In the result index 0 is brand_id and the
  // requested columns start at 1.
  auto r = ctx.b.db->query_one(fmt::format("SELECT brand_id, {} FROM {} WHERE id = ?", columns, table), {id});
  if (!r) throw raise(missing);
  require_manager_of(ctx, procedure, value_text((*r)[0]));
  return *r;
}

DbValue actor(RpcContext& ctx) { return ctx.caller.user_id; }

// A plain address check; the panel checks the same before sending.
std::string checked_email(const std::string& given) {
  // Trimmed and lower-cased before the checks, so the address returned can be compared directly
  // with lower(email) in SQL.
  std::string email = lower_ascii(trim(given));
  const auto at = email.find('@');
  const bool ok = email.size() <= 254 && at != std::string::npos && at > 0 && email.find('@', at + 1) == std::string::npos &&
                  email.find_first_of(" \t\r\n") == std::string::npos && email.find('.', at + 2) != std::string::npos &&
                  email.back() != '.';
  if (!ok) throw raise("Geçerli bir e-posta adresi girin.");
  return email;
}

// ---- lists -------------------------------------------------------------------

json brand_members(RpcContext& ctx) {
  const std::string brand = managed_brand_arg(ctx, "brand_members");
  // Members past their end date stay in the list with `expired` true, because their stored status
  // is still 'active'. `m.role = 'manager'` evaluates to 1 or 0, so sorting it in descending order
  // puts managers first. Where no decision date exists, the row's creation date serves as
  // granted_at.
  auto rows = ctx.b.db->query(
      fmt::format("SELECT m.id, p.full_name, p.email, p.company_name, m.role, "
                  "m.expires_at IS NOT NULL AND m.expires_at <= {}, m.expires_at, COALESCE(m.decided_at, m.created_at) "
                  "FROM brand_memberships m JOIN profiles p ON p.id = m.profile_id "
                  "WHERE m.brand_id = ? AND m.status = 'active' "
                  "ORDER BY m.role = 'manager' DESC, lower(COALESCE(p.full_name, p.email, '')), m.created_at",
                  kNow),
      {brand});
  json out = json::array();
  for (const auto& r : rows)
    out.push_back(json{{"membership_id", value_text(r[0])},
                       {"full_name", text_or_null(r[1])},
                       {"email", text_or_null(r[2])},
                       {"company_name", text_or_null(r[3])},
                       {"role", value_text(r[4])},
                       {"expired", int_of(r[5]) != 0},
                       {"expires_at", text_or_null(r[6])},
                       {"granted_at", text_or_null(r[7])}});
  return out;
}

json brand_requests(RpcContext& ctx) {
  const std::string brand = managed_brand_arg(ctx, "brand_requests");
  // The oldest application comes first, with the creation time deciding between equal request
  // times.
  auto rows = ctx.b.db->query(
      "SELECT m.id, p.full_name, p.company_name, p.email, m.requested_at, m.source, m.expires_at, m.note "
      "FROM brand_memberships m JOIN profiles p ON p.id = m.profile_id "
      "WHERE m.brand_id = ? AND m.status = 'pending' ORDER BY m.requested_at, m.created_at",
      {brand});
  json out = json::array();
  for (const auto& r : rows) {
    // An application that still carries the end of an earlier access is a
    // former member asking again.
    const bool renewal = !std::holds_alternative<std::monostate>(r[6]);
    // For a renewal the stored source is replaced by "renewal" in the answer, and previous_until
    // tells when the earlier access ended or would have ended. For a new applicant previous_until
    // is null.
    out.push_back(json{{"membership_id", value_text(r[0])},
                       {"full_name", text_or_null(r[1])},
                       {"company_name", text_or_null(r[2])},
                       {"email", text_or_null(r[3])},
                       {"requested_at", text_or_null(r[4])},
                       {"source", renewal ? json("renewal") : text_or_null(r[5])},
                       {"previous_until", text_or_null(r[6])},
                       {"note", text_or_null(r[7])}});
  }
  return out;
}

// Pending invitations; the code itself is answered once, by create_invite.
json brand_invites_list(RpcContext& ctx) {
  const std::string brand = managed_brand_arg(ctx, "brand_invites_list");
  // Expiry does not change the stored status, so the date has to be tested besides 'pending'.
  auto rows = ctx.b.db->query(
      fmt::format("SELECT id, email, created_at, expires_at FROM brand_invites WHERE brand_id = ? "
                  "AND status = 'pending' AND (expires_at IS NULL OR expires_at > {}) ORDER BY created_at DESC",
                  kNow),
      {brand});
  json out = json::array();
  for (const auto& r : rows)
    out.push_back(json{{"invite_id", value_text(r[0])},
                       {"email", text_or_null(r[1])},
                       {"created_at", text_or_null(r[2])},
                       {"expires_at", text_or_null(r[3])}});
  return out;
}

json brand_settings(RpcContext& ctx) {
  const std::string brand = managed_brand_arg(ctx, "brand_settings");
  auto r = ctx.b.db->query_one("SELECT join_code, accepting_requests, discovery FROM brands WHERE id = ?", {brand});
  json out = json::array();
  // The answer is a set of at most one row, so the client receives an array here too.
  if (r)
    out.push_back(json{{"join_code", text_or_null((*r)[0])},
                       {"accepting_requests", int_of((*r)[1]) != 0},
                       {"discovery", value_text((*r)[2])}});
  return out;
}

// Addresses that were granted access and have not signed in since.
json brand_email_grants_list(RpcContext& ctx) {
  const std::string brand = managed_brand_arg(ctx, "brand_email_grants_list");
  // A claimed grant keeps the status 'active'; without the claimed_by test, people who already
  // became members would still be listed as waiting.
  auto rows = ctx.b.db->query(
      "SELECT id, email, created_at, expires_at FROM brand_email_grants WHERE brand_id = ? AND status = 'active' "
      "AND claimed_by IS NULL ORDER BY created_at DESC",
      {brand});
  json out = json::array();
  for (const auto& r : rows)
    out.push_back(json{{"grant_id", value_text(r[0])},
                       {"email", value_text(r[1])},
                       {"created_at", text_or_null(r[2])},
                       {"expires_at", text_or_null(r[3])}});
  return out;
}

json brand_pending_count(RpcContext& ctx) {
  const std::string brand = managed_brand_arg(ctx, "brand_pending_count");
  auto r = ctx.b.db->query_one("SELECT COUNT(*) FROM brand_memberships WHERE brand_id = ? AND status = 'pending'", {brand});
  // COUNT returns one row even when nothing matches, so the result can be read without a test and
  // the answer is then 0.
  return int_of((*r)[0]);
}

json brand_history(RpcContext& ctx) {
  const std::string brand = managed_brand_arg(ctx, "brand_history");
  std::int64_t limit = kDefaultHistoryRows;
  // A limit of 500 becomes 200, and 0 or a negative one becomes 1. Anything that is not a JSON
  // integer, null included, leaves the default of 50.
  if (ctx.args.contains("p_limit") && ctx.args["p_limit"].is_number_integer())
    limit = std::clamp<std::int64_t>(ctx.args["p_limit"].get<std::int64_t>(), 1, kMostHistoryRows);
  // The outer joins keep entries that have no person or no actor, such as a rotated join code.
  // Entries with the same time are ordered by rowid, so the later insert comes first.
  auto rows = ctx.b.db->query(
      "SELECT h.at, p.full_name, p.company_name, h.action, h.email, COALESCE(a.full_name, a.email) "
      "FROM brand_history h LEFT JOIN profiles p ON p.id = h.profile_id LEFT JOIN profiles a ON a.id = h.actor_id "
      "WHERE h.brand_id = ? ORDER BY h.at DESC, h.rowid DESC LIMIT ?",
      {brand, limit});
  json out = json::array();
  for (const auto& r : rows)
    out.push_back(json{{"at", text_or_null(r[0])},
                       {"who", text_or_null(r[1])},
                       {"company", text_or_null(r[2])},
                       {"action", value_text(r[3])},
                       {"email", text_or_null(r[4])},
                       {"actor", text_or_null(r[5])}});
  return out;
}

// ---- changes -----------------------------------------------------------------

// Stores the address; whoever signs in with it later is given access
// (claim_my_brand_email_access). An address that is a member already, or
// has a grant waiting, changes nothing; the answer is the same either way,
// so it never tells whether the address has an account.
json grant_brand_email_access(RpcContext& ctx) {
  const std::string brand = managed_brand_arg(ctx, "grant_brand_email_access");
  const std::string email = checked_email(text_arg(ctx, "grant_brand_email_access", "p_email"));
  // Both lookups and the insert share one transaction, so the decision to add a grant and the
  // grant itself belong together.
  Transaction tx(*ctx.b.db);
  // Only a membership still in force counts. Someone whose access has ended can be granted access
  // again by address.
  auto member = ctx.b.db->query_one(
      fmt::format("SELECT 1 FROM brand_memberships m JOIN profiles p ON p.id = m.profile_id WHERE m.brand_id = ? "
                  "AND lower(p.email) = ? AND m.status = 'active' AND (m.expires_at IS NULL OR m.expires_at > {})",
                  kNow),
      {brand, email});
  auto waiting = ctx.b.db->query_one(
      "SELECT 1 FROM brand_email_grants WHERE brand_id = ? AND lower(email) = ? AND status = 'active' AND claimed_by IS NULL",
      {brand, email});
  if (!member && !waiting) {
    ctx.b.db->execute("INSERT INTO brand_email_grants (brand_id, email, role, created_by) VALUES (?, ?, 'architect', ?)",
                      {brand, email, actor(ctx)});
    // The history names the address and no profile, so the entry looks the same whether or not
    // someone with that address has an account.
    record_brand_history(ctx.b, brand, "invited", std::monostate{}, email, actor(ctx));
  }
  tx.commit();
  return nullptr;
}

json revoke_brand_email_access(RpcContext& ctx) {
  const std::string id = uuid_arg(ctx, "revoke_brand_email_access", "p_grant");
  Transaction tx(*ctx.b.db);
  // The rights check has to come before the UPDATE, which selects by id alone and would not notice
  // another brand's grant.
  auto row = managed_row(ctx, "revoke_brand_email_access", "brand_email_grants", "email", id, "Erişim kaydı bulunamadı.");
  // A claimed grant cannot be withdrawn here: it has already become a membership, and that is
  // ended through decide_membership.
  const int n = ctx.b.db->execute(
      "UPDATE brand_email_grants SET status = 'revoked' WHERE id = ? AND status = 'active' AND claimed_by IS NULL", {id});
  if (n == 0) throw raise("Bu erişim kaydı artık iptal edilemez.");
  record_brand_history(ctx.b, value_text(row[0]), "invite_revoked", std::monostate{}, row[1], actor(ctx));
  tx.commit();
  return nullptr;
}

// An invitation for an address, or, without one, a code handed over in
// person. The code is answered here once; only its digest is kept.
json create_invite(RpcContext& ctx) {
  const std::string brand = managed_brand_arg(ctx, "create_invite");
  DbValue email = std::monostate{};
  // A missing, null or blank address leaves the value NULL, which makes this an invitation by code
  // only. Any other text must pass checked_email.
  if (auto given = optional_text_arg(ctx, "p_email"); given && !trim(*given).empty()) email = checked_email(*given);
  // Three groups of four, such as ABCD-EFGH-JKLM. The hyphens are part of the hashed text, so
  // accept_invite needs the code with them.
  const std::string code = random_code(4) + "-" + random_code(4) + "-" + random_code(4);
  const std::string expires = timestamp_at(now_seconds() + kInviteLifetime);
  Transaction tx(*ctx.b.db);
  // The database produces the id and the creation time, and RETURNING brings them back without a
  // second query.
  auto r = ctx.b.db->query_one(
      "INSERT INTO brand_invites (brand_id, email, token, role, created_by, expires_at) "
      "VALUES (?, ?, ?, 'architect', ?, ?) RETURNING id, created_at",
      {brand, email, invite_token_digest(code), actor(ctx), expires});
  record_brand_history(ctx.b, brand, "invited", std::monostate{}, email, actor(ctx));
  tx.commit();
  // `token` holds the readable code. It cannot be recovered from the digest, so if this answer is
  // lost a new invitation is needed.
  return json::array({json{{"invite_id", value_text((*r)[0])},
                           {"email", text_or_null(email)},
                           {"token", code},
                           {"created_at", text_or_null((*r)[1])},
                           {"expires_at", expires}}});
}

json revoke_invite(RpcContext& ctx) {
  const std::string id = uuid_arg(ctx, "revoke_invite", "p_invite");
  Transaction tx(*ctx.b.db);
  auto row = managed_row(ctx, "revoke_invite", "brand_invites", "email", id, "Davet bulunamadı.");
  // Accepted, declined and already revoked invitations match no row and are reported below. One
  // that has expired but is still 'pending' can be revoked.
  const int n = ctx.b.db->execute(
      fmt::format("UPDATE brand_invites SET status = 'revoked', decided_at = {} WHERE id = ? AND status = 'pending'",
                  kNowSql),
      {id});
  if (n == 0) throw raise("Bu davet artık iptal edilemez.");
  // row[1] is the address read before the update; for an invitation by code it is NULL and the
  // history row has no address.
  record_brand_history(ctx.b, value_text(row[0]), "invite_revoked", std::monostate{}, row[1], actor(ctx));
  tx.commit();
  return nullptr;
}

// approve (a pending application, with the expiry as given or none), reject
// (a pending application; the applicant may apply again after 30 days) or
// revoke (an active member other than a manager, whose access only an
// administrator changes). Answers the membership's new status.
json decide_membership(RpcContext& ctx) {
  const std::string id = uuid_arg(ctx, "decide_membership", "p_membership");
  const std::string decision = text_arg(ctx, "decide_membership", "p_decision");
  const auto expires = optional_text_arg(ctx, "p_expires");
  Transaction tx(*ctx.b.db);
  // The columns requested here fix the positions used below: 1 is status, 2 is role and 3 is
  // profile_id.
  auto row = managed_row(ctx, "decide_membership", "brand_memberships", "status, role, profile_id", id,
                         "Üyelik bulunamadı.");
  const std::string brand = value_text(row[0]), status = value_text(row[1]), role = value_text(row[2]);
  std::string next, action;
  // Both start as NULL, and each decision sets only the date it needs. Approving without p_expires
  // gives access without an end, and revoking leaves no waiting time before a new application.
  DbValue expiry = std::monostate{}, retry = std::monostate{};
  if (decision == "approve") {
    if (status != "pending") throw raise("Bu başvuru artık beklemede değil.");
    // Unreadable text throws here, before anything is written.
    if (expires) expiry = checked_timestamp(ctx, *expires);
    next = "active";
    action = "approved";
  } else if (decision == "reject") {
    if (status != "pending") throw raise("Bu başvuru artık beklemede değil.");
    // request_brand_access compares this date with the current time and refuses an application
    // until it has passed.
    retry = timestamp_at(now_seconds() + kRetryAfterRejection);
    next = "rejected";
    action = "rejected";
  } else if (decision == "revoke") {
    // This tests the stored status, so a membership past its end date, still stored as 'active',
    // can also be revoked.
    if (status != "active") throw raise("Bu kişinin etkin bir erişimi yok.");
    if (role == "manager" && !ctx.caller.admin) throw raise("Yönetici erişimini yalnızca platform yöneticisi kaldırabilir.");
    next = "revoked";
    action = "revoked";
  } else {
    throw raise("Geçersiz karar.");
  }
  // Approval writes expires_at even when it is NULL, which removes the end date a renewal carried
  // over from the earlier access. The other two decisions leave expires_at unchanged and write
  // retry_after instead: a date for a rejection, NULL for a revocation.
  if (decision == "approve")
    ctx.b.db->execute(fmt::format("UPDATE brand_memberships SET status = ?, decided_at = {0}, decided_by = ?, "
                                  "expires_at = ?, retry_after = NULL, updated_at = {0} WHERE id = ?",
                                  kNowSql),
                      {next, actor(ctx), expiry, id});
  else
    ctx.b.db->execute(fmt::format("UPDATE brand_memberships SET status = ?, decided_at = {0}, decided_by = ?, "
                                  "retry_after = ?, updated_at = {0} WHERE id = ?",
                                  kNowSql),
                      {next, actor(ctx), retry, id});
  // The person is recorded by profile and the address column is left empty, in keeping with the
  // rule stated at the table's declaration.
  record_brand_history(ctx.b, brand, action, row[3], std::monostate{}, actor(ctx));
  tx.commit();
  return next;
}

json set_brand_discovery(RpcContext& ctx) {
  const std::string brand = managed_brand_arg(ctx, "set_brand_discovery");
  const std::string discovery = text_arg(ctx, "set_brand_discovery", "p_discovery");
  // Only a JSON boolean is taken. Values from a GET query arrive as strings, so "true" sent that
  // way is refused.
  if (!ctx.args.contains("p_accepting") || !ctx.args["p_accepting"].is_boolean())
    throw ApiError{404, "PGRST202", "Could not find the function public.set_brand_discovery(p_accepting) in the schema cache",
                   std::nullopt, std::nullopt};
  const bool accepting = ctx.args["p_accepting"].get<bool>();
  if (discovery != "invite_only" && discovery != "code" && discovery != "listed")
    throw raise("Geçersiz görünürlük seçimi.");
  Transaction tx(*ctx.b.db);
  // The last two comparisons make the UPDATE skip a brand that already has these settings. Saving
  // the form unchanged therefore changes no row, leaves updated_at alone and adds no history
  // entry.
  const int changed = ctx.b.db->execute(
      fmt::format("UPDATE brands SET discovery = ?, accepting_requests = ?, updated_at = {} "
                  "WHERE id = ? AND (discovery <> ? OR accepting_requests <> ?)",
                  kNowSql),
      {discovery, std::int64_t{accepting}, brand, discovery, std::int64_t{accepting}});
  if (changed > 0) record_brand_history(ctx.b, brand, "discovery_changed", std::monostate{}, std::monostate{}, actor(ctx));
  tx.commit();
  return nullptr;
}

// A new join code "<first letters of the slug>-XXXX"; the old one stops
// working at once.
json rotate_join_code(RpcContext& ctx) {
  const std::string brand = managed_brand_arg(ctx, "rotate_join_code");
  Transaction tx(*ctx.b.db);
  auto slug = ctx.b.db->query_one("SELECT slug FROM brands WHERE id = ?", {brand});
  std::string prefix;
  // Takes the first four ASCII letters and skips everything else: "my-brand" gives MYBR. The casts
  // to unsigned char are needed because isalpha and toupper are undefined for negative char
  // values, which bytes of non-ASCII text can be.
  for (char c : value_text((*slug)[0]))
    if (prefix.size() < 4 && std::isalpha(static_cast<unsigned char>(c)))
      prefix += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A slug with fewer than two letters gives no usable prefix: "a1" would leave only "A", so its
  // codes start with KOD.
  if (prefix.size() < 2) prefix = "KOD";
  std::string code;
  // Draws again until no brand has the code. The comparison ignores case on the stored side, as
  // resolve_join_code does, so two brands cannot end up with codes that differ only in case.
  do {
    code = prefix + "-" + random_code(4);
  } while (ctx.b.db->query_one("SELECT 1 FROM brands WHERE upper(join_code) = ?", {code}));
  ctx.b.db->execute(fmt::format("UPDATE brands SET join_code = ?, updated_at = {} WHERE id = ?", kNowSql), {code, brand});
  record_brand_history(ctx.b, brand, "code_rotated", std::monostate{}, std::monostate{}, actor(ctx));
  tx.commit();
  return code;
}

// ---- usage reports -------------------------------------------------------------
//
// The program's usage events carry the SKU only: an event belongs to the
// brand whose product has that SKU. Its time is the moment the program
// recorded it (or, when that is unreadable, when it arrived). Transfers
// counted are those into 3ds Max: SketchUp's results name their host as
// "SketchUp <version>". Companies come from the people's profiles.

constexpr const char* kPeriodEvents =
    "WITH ev AS (SELECT e.profile_id AS person, e.action AS action, e.error_code AS error_code, p.id AS product, "
    "COALESCE(julianday(e.created_at), julianday(e.received_at)) AS t, "
    "NULLIF(trim(pr.company_name), '') AS company, "
    "(e.max_version IS NULL OR e.max_version NOT LIKE 'SketchUp%') AS max_host "
    "FROM usage_events e JOIN products p ON p.sku = e.sku AND p.brand_id = ?1 "
    "LEFT JOIN profiles pr ON pr.id = e.profile_id), "
    "period AS (SELECT *, action = 'download' AS dl, (action = 'merge_ok' AND max_host) AS scene, "
    "(action = 'merge_fail' AND max_host) AS failed FROM ev WHERE t >= julianday(?2) AND t <= julianday(?3)) ";

// A template for fmt::format: the braces take an SQL expression that yields a Julian day number,
// and the percent signs pass through untouched. 2460000.5 becomes 2023-02-25T00:00:00Z, and NULL
// stays NULL.
constexpr const char* kIsoOfJulian = "strftime('%Y-%m-%dT%H:%M:%SZ', {})";

struct Period {
  std::string brand, from, to;
  // The order is fixed by kPeriodEvents: ?1 is the brand, ?2 the start and ?3 the end. Queries
  // built on it may use the same numbers again without binding anything more.
  std::vector<DbValue> params() const { return {brand, from, to}; }
};

Period period_args(RpcContext& ctx, const std::string& procedure) {
  // The right to manage the brand is checked before the dates are read. Both ends belong to the
  // period, and a start later than the end selects no events.
  const std::string brand = managed_brand_arg(ctx, procedure);
  return Period{brand, checked_timestamp(ctx, text_arg(ctx, procedure, "p_from")),
                checked_timestamp(ctx, text_arg(ctx, procedure, "p_to"))};
}

json brand_stats_overview(RpcContext& ctx) {
  const Period p = period_args(ctx, "brand_stats_overview");
  // Previews count distinct pairs of person and product: one person opening the same product five
  // times counts once. COUNT(DISTINCT company) passes over NULL, so people without a company name
  // add to active users but not to active companies. SUM over no rows is NULL, hence COALESCE. The
  // number of active products does not depend on the period.
  auto r = ctx.b.db->query_one(
      std::string(kPeriodEvents) +
          "SELECT (SELECT COALESCE(SUM(dl), 0) FROM period), (SELECT COALESCE(SUM(scene), 0) FROM period), "
          "(SELECT COUNT(*) FROM (SELECT DISTINCT person, product FROM period WHERE action = 'preview')), "
          "(SELECT COUNT(DISTINCT company) FROM period), (SELECT COUNT(DISTINCT person) FROM period), "
          "(SELECT COUNT(DISTINCT product) FROM period WHERE dl), "
          "(SELECT COUNT(*) FROM products WHERE brand_id = ?1 AND is_active = 1)",
      p.params());
  const auto& v = *r;
  return json::array({json{{"downloads", int_of(v[0])},
                           {"scene_uses", int_of(v[1])},
                           {"previews", int_of(v[2])},
                           {"active_companies", int_of(v[3])},
                           {"active_users", int_of(v[4])},
                           {"products_used", int_of(v[5])},
                           {"active_products", int_of(v[6])}}});
}

json brand_stats_products(RpcContext& ctx) {
  const Period p = period_args(ctx, "brand_stats_products");
  // Starting from products with an outer join keeps active products nobody used, with zeros and a
  // null last download. Events of inactive products drop out, so these rows can add up to less
  // than the overview's totals. Previews are distinct people here, and a company counts only if it
  // downloaded or used the product in a scene.
  auto rows = ctx.b.db->query(
      std::string(kPeriodEvents) +
          "SELECT pr.name, pr.sku, pr.collection, pr.category, COALESCE(a.previews, 0) AS previews, "
          "COALESCE(a.downloads, 0) AS downloads, COALESCE(a.scene_uses, 0) AS scene_uses, COALESCE(a.companies, 0), " +
          fmt::format(kIsoOfJulian, "a.last_download") +
          " FROM products pr LEFT JOIN (SELECT product, COUNT(DISTINCT CASE WHEN action = 'preview' THEN person END) "
          "AS previews, SUM(dl) AS downloads, SUM(scene) AS scene_uses, "
          "COUNT(DISTINCT CASE WHEN dl OR scene THEN company END) AS companies, "
          "MAX(CASE WHEN dl THEN t END) AS last_download FROM period GROUP BY product) a ON a.product = pr.id "
          "WHERE pr.brand_id = ?1 AND pr.is_active = 1 "
          "ORDER BY downloads DESC, scene_uses DESC, previews DESC, pr.name, pr.sku",
      p.params());
  json out = json::array();
  for (const auto& r : rows)
    out.push_back(json{{"name", value_text(r[0])},
                       {"sku", value_text(r[1])},
                       {"collection", value_text(r[2])},
                       {"category", value_text(r[3])},
                       {"previews", int_of(r[4])},
                       {"downloads", int_of(r[5])},
                       {"scene_uses", int_of(r[6])},
                       {"companies", int_of(r[7])},
                       {"last_download", text_or_null(r[8])}});
  return out;
}

// One row per bucket from the period's start (or the brand's first event,
// when later) to its end, empty buckets included, or none when the period
// holds no event: a bucket is a day, the Monday of a week or the first day
// of a month.
json brand_stats_timeseries(RpcContext& ctx) {
  const Period p = period_args(ctx, "brand_stats_timeseries");
  const std::string bucket = text_arg(ctx, "brand_stats_timeseries", "p_bucket");
  std::string start_of;
  // The braces are filled with a time expression later. For weeks, 'weekday 0' moves forward to
  // Sunday, or stays if the day is one, and '-6 days' goes back to that week's Monday: Wednesday
  // 2024-05-15 goes to 05-19 and then 05-13. All three forms give YYYY-MM-DD text, so the code
  // below handles them alike.
  if (bucket == "day") start_of = "date({})";
  else if (bucket == "week") start_of = "date({}, 'weekday 0', '-6 days')";
  else if (bucket == "month") start_of = "strftime('%Y-%m-01', {})";
  else throw raise("Geçersiz zaman aralığı.");

  // fmt::runtime is needed because the template is chosen at run time and cannot be checked while
  // compiling. The query returns only buckets that hold events; the loop below adds the empty
  // ones.
  auto rows = ctx.b.db->query(std::string(kPeriodEvents) + "SELECT " + fmt::format(fmt::runtime(start_of), "t") +
                                  " AS b, SUM(dl), SUM(scene) FROM period GROUP BY b ORDER BY b",
                              p.params());
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> counts;
  for (const auto& r : rows) counts[value_text(r[0])] = {int_of(r[1]), int_of(r[2])};
  json out = json::array();
  if (counts.empty()) return out;  // nothing in the period: no series at all

  // The start and the end are rounded by the same expression as the events, so the walk meets
  // exactly the keys in `counts`. The two-argument max gives NULL if either side is NULL; MIN(t)
  // has a value here because an empty `counts` has already returned.
  auto bounds = ctx.b.db->query_one(
      std::string(kPeriodEvents) + "SELECT " +
          fmt::format(fmt::runtime(start_of),
                      "max(julianday(?2), (SELECT MIN(t) FROM ev))") +
          ", " + fmt::format(fmt::runtime(start_of), "julianday(?3)"),
      p.params());
  using namespace std::chrono;
  // Turns the database's date text into a calendar day. NULL read as text, or a date that does not
  // exist, gives nullopt, and the series is then answered empty.
  auto day_of = [](const std::string& text) -> std::optional<sys_days> {
    int y = 0;
    unsigned m = 0, d = 0;
    if (std::sscanf(text.c_str(), "%d-%u-%u", &y, &m, &d) != 3) return std::nullopt;
    year_month_day ymd{year{y}, month{m}, day{d}};
    if (!ymd.ok()) return std::nullopt;
    return sys_days{ymd};
  };
  const auto first = day_of(value_text((*bounds)[0])), last = day_of(value_text((*bounds)[1]));
  if (!first || !last) return out;
  // The step depends on the bucket, so it stands at the end of the body. Working on sys_days lets
  // the calendar handle month lengths and leap years.
  for (sys_days at = *first; at <= *last;) {
    // Checked before each row is added: a series of exactly 2000 buckets is answered, and the
    // 2001st raises the error instead of cutting the series short.
    if (out.size() >= kMostTimeBuckets) throw raise("Dönem bu aralıkla gösterilemeyecek kadar uzun.");
    const year_month_day ymd{at};
    // The zero padding must reproduce the text made by SQL, as in 2024-05-01, or the lookup would
    // miss and the bucket would show zeros.
    const std::string key = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    auto c = counts.find(key);
    out.push_back(json{{"bucket", key},
                       {"downloads", c == counts.end() ? 0 : c->second.first},
                       {"scene_uses", c == counts.end() ? 0 : c->second.second}});
    // For months the day is set to 1 before a month is added, so the result is a date that exists;
    // December moves on to January of the next year.
    if (bucket == "day") at += days{1};
    else if (bucket == "week") at += days{7};
    else at = sys_days{year_month_day{ymd.year(), ymd.month(), day{1}} + months{1}};
  }
  return out;
}

json brand_stats_companies(RpcContext& ctx) {
  const Period p = period_args(ctx, "brand_stats_companies");
  // Events without a person are left out. People without a company name share the NULL group,
  // which appears as one row with a null company. last_activity takes in every kind of event,
  // while products_used counts only downloads and scene uses.
  auto rows = ctx.b.db->query(
      std::string(kPeriodEvents) +
          "SELECT company, SUM(dl) AS downloads, SUM(scene) AS scene_uses, "
          "COUNT(DISTINCT CASE WHEN dl OR scene THEN product END), " +
          fmt::format(kIsoOfJulian, "MAX(t)") +
          " FROM period WHERE person IS NOT NULL GROUP BY company ORDER BY downloads DESC, scene_uses DESC, company",
      p.params());
  json out = json::array();
  for (const auto& r : rows)
    out.push_back(json{{"company", text_or_null(r[0])},
                       {"downloads", int_of(r[1])},
                       {"scene_uses", int_of(r[2])},
                       {"products_used", int_of(r[3])},
                       {"last_activity", text_or_null(r[4])}});
  return out;
}

json brand_stats_collections(RpcContext& ctx) {
  const Period p = period_args(ctx, "brand_stats_collections");
  // Events are summed per product before the join, so each product gives one row and COUNT(*)
  // counts products. A collection of three products with forty events still reports product_count
  // 3.
  auto rows = ctx.b.db->query(
      std::string(kPeriodEvents) +
          "SELECT pr.collection, pr.category, COUNT(*), COALESCE(SUM(a.downloads), 0) AS downloads, "
          "COALESCE(SUM(a.scene_uses), 0) AS scene_uses FROM products pr LEFT JOIN "
          "(SELECT product, SUM(dl) AS downloads, SUM(scene) AS scene_uses FROM period GROUP BY product) a "
          "ON a.product = pr.id WHERE pr.brand_id = ?1 AND pr.is_active = 1 "
          "GROUP BY pr.collection, pr.category ORDER BY downloads DESC, scene_uses DESC, pr.collection, pr.category",
      p.params());
  json out = json::array();
  for (const auto& r : rows)
    out.push_back(json{{"collection", value_text(r[0])},
                       {"category", value_text(r[1])},
                       {"product_count", int_of(r[2])},
                       {"downloads", int_of(r[3])},
                       {"scene_uses", int_of(r[4])}});
  return out;
}

// The totals row (error_code null) first, then the failures per error code
// ("unknown" for a failure without one), most frequent first.
json brand_stats_health(RpcContext& ctx) {
  const Period p = period_args(ctx, "brand_stats_health");
  // A query without GROUP BY returns one row even for an empty period, so the totals row is
  // present with zeros.
  auto totals = ctx.b.db->query_one(
      std::string(kPeriodEvents) + "SELECT COALESCE(SUM(scene), 0), COALESCE(SUM(failed), 0) FROM period", p.params());
  json out = json::array({json{{"error_code", nullptr}, {"oks", int_of((*totals)[0])}, {"fails", int_of((*totals)[1])}}});
  // A NULL, empty or blank error code becomes 'unknown', so the failures per code add up to the
  // `fails` of the totals row. Successes carry no code, hence oks 0 in these rows.
  auto rows = ctx.b.db->query(std::string(kPeriodEvents) +
                                  "SELECT COALESCE(NULLIF(trim(error_code), ''), 'unknown') AS code, COUNT(*) AS n "
                                  "FROM period WHERE failed GROUP BY code ORDER BY n DESC, code",
                              p.params());
  for (const auto& r : rows)
    out.push_back(json{{"error_code", value_text(r[0])}, {"oks", 0}, {"fails", int_of(r[1])}});
  return out;
}

}  // namespace

std::string checked_timestamp(RpcContext& ctx, const std::string& text) {
  // The database's own parser decides, so a text accepted here can also be read by julianday in
  // the report queries. The text is returned as it was given, not brought to one format.
  auto valid = ctx.b.db->query_one("SELECT julianday(?) IS NOT NULL", {text});
  if (int_of((*valid)[0]) == 0)
    throw ApiError{400, "22P02", fmt::format("invalid input syntax for type timestamp with time zone: \"{}\"", text),
                   std::nullopt, std::nullopt};
  return text;
}

void record_brand_history(Backend& b, const std::string& brand_id, const std::string& action, const DbValue& profile,
                          const DbValue& email, const DbValue& actor) {
  // The row's id and time are not given and come from the column defaults declared below. Callers
  // record before their tx.commit(), so the entry is stored together with the change it describes.
  // For `profile`, `email` and `actor`, monostate means NULL.
  b.db->execute("INSERT INTO brand_history (brand_id, action, profile_id, email, actor_id) VALUES (?, ?, ?, ?, ?)",
                {brand_id, action, profile, email, actor});
}

// The same text always gives the same digest, which is what lets accept_invite find the row by
// equality. create_invite and accept_invite must both use this function; a change here would make
// the codes already handed out unusable.
std::string invite_token_digest(const std::string& token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  // Each of the 32 bytes becomes two hex digits, and sodium_bin2hex also writes a closing zero: 65
  // characters in all.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

void declare_brand_panel_tables(Schema& schema) {
  TableDef t;
  t.name = "brand_history";
  // `profile_id`: the person the row is about (the row goes with them);
  // `email`: shown for invitations and grants only, never for a rejection
  // or a removal; `actor_id`: who acted.
  t.columns = {{"id", ColType::Uuid, true, kUuidSql},
               {"brand_id", ColType::Uuid, true, {}},
               {"action", ColType::Text, true, {}},
               {"profile_id", ColType::Uuid, false, {}},
               {"email", ColType::Text, false, {}},
               {"actor_id", ColType::Uuid, false, {}},
               {"at", ColType::Timestamp, true, kNowSql}};
  t.foreign_keys = {{"brand_history_brand_id_fkey", "brand_id", "brands"},
                    {"brand_history_profile_id_fkey", "profile_id", "profiles"},
                    {"brand_history_actor_id_fkey", "actor_id", "profiles"}};
  // Managers may read the history of their own brands through the table endpoint as well. No
  // caller may write there; rows come from record_brand_history, which runs its SQL directly.
  t.read = rules::brand_manager("brand_id");
  t.write = rules::nobody();
  schema.add(std::move(t));
}

// The names in the first list must be present in a call, although p_limit and p_email may be null.
// Only decide_membership has a third list, of arguments that may be left out altogether:
// p_expires.
void register_brand_panel_procedures(Backend& b) {
  b.procedures["brand_members"] = {{"p_brand"}, brand_members};
  b.procedures["brand_requests"] = {{"p_brand"}, brand_requests};
  b.procedures["brand_invites_list"] = {{"p_brand"}, brand_invites_list};
  b.procedures["brand_settings"] = {{"p_brand"}, brand_settings};
  b.procedures["brand_email_grants_list"] = {{"p_brand"}, brand_email_grants_list};
  b.procedures["brand_pending_count"] = {{"p_brand"}, brand_pending_count};
  b.procedures["brand_history"] = {{"p_brand", "p_limit"}, brand_history};
  b.procedures["grant_brand_email_access"] = {{"p_brand", "p_email"}, grant_brand_email_access};
  b.procedures["revoke_brand_email_access"] = {{"p_grant"}, revoke_brand_email_access};
  b.procedures["create_invite"] = {{"p_brand", "p_email"}, create_invite};
  b.procedures["revoke_invite"] = {{"p_invite"}, revoke_invite};
  b.procedures["decide_membership"] = {{"p_decision", "p_membership"}, decide_membership, {"p_expires"}};
  b.procedures["set_brand_discovery"] = {{"p_accepting", "p_brand", "p_discovery"}, set_brand_discovery};
  b.procedures["rotate_join_code"] = {{"p_brand"}, rotate_join_code};
  b.procedures["brand_stats_overview"] = {{"p_brand", "p_from", "p_to"}, brand_stats_overview};
  b.procedures["brand_stats_products"] = {{"p_brand", "p_from", "p_to"}, brand_stats_products};
  b.procedures["brand_stats_timeseries"] = {{"p_brand", "p_bucket", "p_from", "p_to"}, brand_stats_timeseries};
  b.procedures["brand_stats_companies"] = {{"p_brand", "p_from", "p_to"}, brand_stats_companies};
  b.procedures["brand_stats_collections"] = {{"p_brand", "p_from", "p_to"}, brand_stats_collections};
  b.procedures["brand_stats_health"] = {{"p_brand", "p_from", "p_to"}, brand_stats_health};
}

}  // namespace localbackend
