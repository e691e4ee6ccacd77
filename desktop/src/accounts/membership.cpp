#include "accounts/membership.hpp"
#include "backend/paged_read.hpp"
#include "backend/write_keys.hpp"
#include "accounts/offline_user.hpp"

#include "catalog/catalog.hpp"
#include "core/data_files.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/timefmt.hpp"
#include "core/unicode_text.hpp"
#include "accounts/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace tarn {

Result<std::vector<Membership>> fetch_memberships(const BackendConfig& config, const std::string& access_token,
                                                  const std::string& role) {
  if (role != "admin") {
    auto claim = rpc_request(config, access_token, "claim_my_brand_email_access", OJson::object()).send();
    if (!claim) return fail(claim.error());
    if (!claim->success()) {
      auto body = parse_json_strict(claim->body);
      bool missing = claim->status == 404 && body && body->is_object() && body->contains("code") &&
                     (*body)["code"] == "PGRST202";
      if (!missing) return fail(status_error("e-posta erişimi kontrol edilemedi", *claim));
      log_info("e-posta erişim migration'ı henüz uygulanmamış; mevcut marka listesi okunuyor");
    }
  }
  // Every membership, page after page: the service answers a part of a set
  // at a time, and a brand left unread would be taken for one she lost.
  auto rows = read_all_rows(rpc_request(config, access_token, "my_memberships", OJson::object()),
                            {.refused = [](const HttpResponse& r) { return status_error("markalar alınamadı", r); },
                             .label = "markalar", .page_size = std::nullopt});
  if (!rows) return fail(rows.error());
  auto list = record::decode_text<std::vector<Membership>>(rows->dump());
  if (!list) return fail(unreadable_answer("markalar", list.error()));
  return list;
}

Brand brand_from_membership(const Membership& m) {
  Brand b;
  b.id = m.brand_id;
  b.slug = m.slug;
  b.name = m.name;
  b.logo_url = m.logo_url;
  // A generic object: members in ascending key order.
  b.theme = to_ordered(to_generic(m.theme));
  b.renderer = m.renderer.value_or("");
  b.units = m.units.value_or("cm");
  b.catalog_version = m.catalog_version.value_or("");
  b.membership_role = m.role;
  return b;
}

std::vector<Brand> derive_brands(const std::vector<Membership>& memberships) {
  std::vector<Brand> out;
  for (const auto& m : memberships)
    if (m.status == "active") out.push_back(brand_from_membership(m));
  return out;
}

OJson brands_json(const std::vector<Brand>& brands) { return record::encode(brands); }

OJson memberships_json(const std::vector<Membership>& memberships) {
  OJson out = OJson::array();
  for (const auto& m : memberships) {
    OJson o = record::encode(m);
    o["theme"] = to_ordered(to_generic(m.theme));
    out.push_back(std::move(o));
  }
  return out;
}

// ---- brands.json ----

namespace {

// One reader or writer of brands.json at a time.
std::mutex& brands_file_mutex() {
  static std::mutex m;
  return m;
}

// The file: {"user_id": "...", "brands": [Brand, ...]}.
struct CachedBrands {
  std::string user_id;
  std::vector<Brand> brands;
  static constexpr std::string_view record_name = "CachedBrands";
  static constexpr auto fields() {
    return std::tuple{record::field("user_id", &CachedBrands::user_id),
                      record::field("brands", &CachedBrands::brands)};
  }
};

// A brand list takes a few kilobytes; a file far above that is not one.
constexpr std::size_t kMaxBrandsFileBytes = 4u << 20;

// Only the plain file this program writes counts: a link, a pipe or an
// oversized file is not read (and names nobody).
std::optional<CachedBrands> read_cached_locked() {
  auto text = read_regular_file(brands_file_path(), kMaxBrandsFileBytes);
  if (!text) return std::nullopt;
  auto parsed = parse_json_strict(*text);
  // A list written without its user (or anything else) belongs to nobody.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto cached = record::decode<CachedBrands>(*parsed);
  if (!cached) return std::nullopt;
  return *cached;
}

void remove_locked() {
  std::error_code ec;
  fs::remove(brands_file_path(), ec);
}

// ---- brand-names.json: the names the brands bore before ----

// At most this many former names are kept for a brand, the newest.
constexpr std::size_t kMaxFormerNames = 16;
constexpr std::size_t kMaxBrandNamesFileBytes = 1u << 20;

using FormerNames = std::map<std::string, std::vector<std::string>>;  // brand id → names

// Under brands_file_mutex. Anything unreadable counts as no name known.
FormerNames read_former_names_locked() {
  FormerNames out;
  auto text = read_regular_file(brand_names_file_path(), kMaxBrandNamesFileBytes);
  if (!text) return out;
  auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_object()) return out;
  for (const auto& [id, names] : parsed->items()) {
    if (!names.is_array()) continue;
    std::vector<std::string>& kept = out[id];
    for (const auto& n : names)
      if (n.is_string()) kept.push_back(n.get<std::string>());
  }
  return out;
}

void attach_former_names_locked(std::vector<Brand>& brands) {
  const FormerNames known = read_former_names_locked();
  for (Brand& b : brands)
    if (auto it = known.find(b.id); it != known.end()) b.former_names = it->second;
}

}  // namespace

std::filesystem::path brands_file_path() { return catalog_dir() / "brands.json"; }
std::filesystem::path brand_names_file_path() { return catalog_dir() / "brand-names.json"; }

void note_brand_renames(const std::vector<Brand>& before, std::vector<Brand>& after) {
  std::lock_guard lock(brands_file_mutex());
  FormerNames known = read_former_names_locked();
  bool changed = false;
  for (Brand& b : after) {
    std::vector<std::string>& names = known[b.id];
    const auto seen = [](const std::vector<std::string>& list, std::string_view name) {
      return std::any_of(list.begin(), list.end(), [&](const std::string& n) { return same_name_folded(n, name); });
    };
    for (const Brand& old : before) {
      if (old.id != b.id) continue;
      // What the list held before also counts: it came from this file.
      for (const std::string& n : old.former_names)
        if (!seen(names, n)) names.push_back(n), changed = true;
      if (!same_name_folded(old.name, b.name) && !seen(names, old.name)) names.push_back(old.name), changed = true;
    }
    // A brand named back to a name it bore is known by that name again.
    const auto now = std::remove_if(names.begin(), names.end(), [&](const std::string& n) { return same_name_folded(n, b.name); });
    if (now != names.end()) names.erase(now, names.end()), changed = true;
    if (names.size() > kMaxFormerNames) names.erase(names.begin(), names.end() - kMaxFormerNames), changed = true;
    b.former_names = names;
  }
  if (!changed) return;
  OJson doc = OJson::object();
  for (const auto& [id, names] : known)
    if (!names.empty()) doc[id] = names;
  std::error_code ec;
  fs::create_directories(catalog_dir(), ec);
  try {
    (void)write_file_atomic(brand_names_file_path(), doc.dump(2, ' ', false, OJson::error_handler_t::replace));
  } catch (const std::exception&) {
  }
}

void save_cached_brands(const std::string& user_id, const std::vector<Brand>& brands) {
  if (brands.empty()) return;
  std::lock_guard lock(brands_file_mutex());
  std::error_code ec;
  fs::create_directories(catalog_dir(), ec);
  OJson doc = record::encode(CachedBrands{user_id, brands});
  std::string text;
  try {
    text = doc.dump(2, ' ', false, OJson::error_handler_t::replace);
  } catch (const std::exception&) {
    return;
  }
  (void)write_file_atomic(brands_file_path(), text);
}

std::vector<Brand> load_cached_brands(const std::optional<std::string>& user_id) {
  std::lock_guard lock(brands_file_mutex());
  auto cached = read_cached_locked();
  if (!cached) return {};
  if (user_id && cached->user_id != *user_id) return {};
  attach_former_names_locked(cached->brands);
  return cached->brands;
}

std::optional<std::string> cached_brands_owner() {
  std::lock_guard lock(brands_file_mutex());
  auto cached = read_cached_locked();
  if (!cached || cached->user_id.empty()) return std::nullopt;
  return cached->user_id;
}

void forget_cached_brands_of_others(const std::string& user_id) {
  std::lock_guard lock(brands_file_mutex());
  std::error_code ec;
  if (!fs::exists(brands_file_path(), ec)) return;
  auto cached = read_cached_locked();
  if (!cached || cached->user_id != user_id) remove_locked();
}

void clear_cached_brands() {
  std::lock_guard lock(brands_file_mutex());
  remove_locked();
}

bool set_user_brands(AppState& state, const std::string& user_id, const std::vector<Brand>& brands,
                     const std::optional<std::string>& role) {
  // Under the sign-in lock, so that a logout cannot come between the check
  // and the file.
  std::lock_guard lock(state.sign_in_lock);
  auto current = state.session.get();
  if (!current || current->user_id != user_id) return false;
  // A brand whose name changed since the list before keeps its old name
  // among its former ones (the list before: the state's, else the saved one).
  std::vector<Brand> before = state.brands.get();
  if (before.empty()) before = load_cached_brands(user_id);
  std::vector<Brand> named = brands;
  note_brand_renames(before, named);
  state.brands.set(named);
  if (role) state.role.set(*role);
  save_cached_brands(user_id, named);
  return true;
}

Result<std::vector<Membership>> reload_memberships(AppState& state, const BackendConfig& config,
                                                   const Session& session) {
  auto memberships = fetch_memberships(config, session.access_token, state.role.get());
  if (!memberships) return memberships;
  set_user_brands(state, session.user_id, derive_brands(*memberships));
  return memberships;
}

std::string file_refusal_words(AppState& state, const BackendConfig& config, const Session& session,
                               std::string_view slug, int status, std::string refused) {
  if (status != 403 && status != 404) return refused;
  auto memberships = reload_memberships(state, config, session);
  if (!memberships) return refused;
  for (const auto& m : *memberships)
    if (m.slug == slug) return m.status == "active" ? refused : std::string(kBrandAccessEndedText);
  return std::string(kBrandGoneText);
}

Result<OJson> membership_rpc(const BackendConfig& config, const std::string& access_token, std::string_view name,
                             std::string_view label, const OJson& body) {
  auto res = rpc_request(config, access_token, name, body).send();
  if (!res) return fail(res.error());
  return read_json_reply(label, *res);
}

// ---- commands ----

namespace {

// Every row of a procedure's set for the signed-in user, page after page
// (the service answers a part of a set at a time).
Result<OJson> call_list_rpc(AppState& state, std::string_view name, std::string_view label) {
  auto s = require_signed_in(state);
  if (!s) return fail(s.error());
  const std::string refused_label(label);
  // An answer that is no set (none at all, or a refusal) is read as it is,
  // and a set the service counts whole in it is the list; only a longer one
  // is read again, page after page.
  auto first = with_exact_count(rpc_request(s->config, s->session.access_token, name, OJson::object())).send();
  if (!first) return fail(first.error());
  auto answer = read_json_reply(refused_label, *first);
  if (!answer || !answer->is_array()) return answer;
  if (const auto total = counted_total(*first); total && *total <= answer->size()) return answer;
  return read_all_rows(rpc_request(s->config, s->session.access_token, name, OJson::object()),
                       {.refused =
                            [&](const HttpResponse& r) {
                              auto answer = read_json_reply(refused_label, r);
                              return answer ? refused_label : answer.error();
                            },
                        .label = refused_label, .page_size = std::nullopt});
}

constexpr std::string_view kAlreadyMemberText = "Bu markaya zaten üyesiniz; yeni başvuru kaydedilmedi.";

OJson first_row(const OJson& answer) {
  if (answer.is_array() && !answer.empty()) return answer.front();
  return nullptr;
}

// Runs one procedure for the signed-in user.
Result<OJson> call_rpc(AppState& state, std::string_view name, std::string_view label, const OJson& body,
                       SignedIn* who = nullptr) {
  auto s = require_signed_in(state);
  if (!s) return fail(s.error());
  if (who) *who = *s;
  return membership_rpc(s->config, s->session.access_token, name, label, body);
}

// Where the outcome of an invitation's answer not known can be seen.
constexpr std::string_view kSeeBrands = "Markalar listesinde bakabilirsiniz";

// Accepts an invitation, then reloads the memberships (its outcome ignored).
// Sent again when its answer was lost; a second send the first one did is
// refused (the invitation is used), and the memberships then show the brand
// the user now belongs to that she did not before.
CommandResult accept(AppState& state, std::string_view name, const OJson& body) {
  auto who = require_signed_in(state);
  if (!who) return fail(who.error());
  const std::vector<Brand> before = state.brands.get();
  bool resent = false;
  auto sent = send_repeatable(rpc_request(who->config, who->session.access_token, name, body), &resent);
  const bool open = outcome_open(sent);
  if (open || (resent && sent && !sent->success())) {
    if (auto now = reload_memberships(state, who->config, who->session))
      for (const Membership& m : *now) {
        const bool had = std::any_of(before.begin(), before.end(), [&](const Brand& b) { return b.id == m.brand_id; });
        if (m.status == "active" && !had)
          return OJson{{"id", m.brand_id}, {"name", m.name}, {"role", m.role}, {"slug", m.slug}, {"status", m.status}};
      }
    if (open) return fail(outcome_unknown_text("Davetin kabulünün", "davet kabul edilmiş", kSeeBrands));
  }
  if (!sent) return fail(network_error_text(sent.error()));
  auto answer = read_json_reply("davet kabul edilemedi", *sent);
  if (!answer) return fail(answer.error());
  (void)reload_memberships(state, who->config, who->session);
  return first_row(*answer);
}

}  // namespace

void register_membership_commands(Dispatcher& d) {
  d.attach("brand_former_names", [](CallContext& ctx, const Args&) -> CommandResult {
    OJson out = OJson::object();
    for (const Brand& b : ctx.state.brands.get())
      if (!b.former_names.empty()) out[b.slug] = b.former_names;
    return out;
  });
  d.attach("memberships_refresh", [](CallContext& ctx, const Args&) -> CommandResult {
    auto s = require_signed_in(ctx.state);
    if (!s) return fail(s.error());
    auto memberships = reload_memberships(ctx.state, s->config, s->session);
    if (!memberships) return fail(memberships.error());
    OJson reply = OJson::object();
    reply["brands"] = brands_json(ctx.state.brands.get());
    reply["memberships"] = memberships_json(*memberships);
    return reply;
  });

  d.attach("invites_mine", [](CallContext& ctx, const Args&) -> CommandResult {
    return call_list_rpc(ctx.state, "my_invites", "davetler alınamadı");
  });
  d.attach("invite_accept", [](CallContext& ctx, const Args& args) -> CommandResult {
    return accept(ctx.state, "accept_invite", OJson{{"p_token", trim_whitespace(args.text("token"))}});
  });
  d.attach("invite_accept_id", [](CallContext& ctx, const Args& args) -> CommandResult {
    return accept(ctx.state, "accept_invite_by_id", OJson{{"p_invite", args.text("inviteId")}});
  });
  d.attach("invite_decline", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto s = require_signed_in(ctx.state);
    if (!s) return fail(s.error());
    // Sent again when its answer was lost; the second send, the first one
    // done, finds the invitation no longer waiting.
    bool resent = false;
    auto sent = send_repeatable(rpc_request(s->config, s->session.access_token, "decline_invite",
                                            OJson{{"p_invite", args.text("inviteId")}}),
                                &resent);
    if (outcome_open(sent)) return fail(outcome_unknown_text("Davetin reddinin", "davet reddedilmiş", kSeeBrands));
    if (!sent) return fail(network_error_text(sent.error()));
    if (resent && sent->status == 400) return nullptr;
    auto answer = read_json_reply("davet reddedilemedi", *sent);
    if (!answer) return fail(answer.error());
    return nullptr;
  });
  d.attach("join_discover", [](CallContext& ctx, const Args&) -> CommandResult {
    return call_list_rpc(ctx.state, "discover_brands", "markalar alınamadı");
  });
  d.attach("join_resolve_code", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto answer = call_rpc(ctx.state, "resolve_join_code", "kod denenemedi", OJson{{"p_code", trim_whitespace(args.text("code"))}});
    if (!answer) return fail(answer.error());
    return first_row(*answer);
  });
  d.attach("join_request", [](CallContext& ctx, const Args& args) -> CommandResult {
    const std::string brand = args.text("brandId");
    const std::string source = args.text("source");
    OJson note = nullptr;
    if (auto n = args.opt_text("note"); n && !trim_whitespace(*n).empty()) note = trim_whitespace(*n);
    auto s = require_signed_in(ctx.state);
    if (!s) return fail(s.error());
    // Its outcome still not known, it is kept as pending for the brand, so
    // that her next application to it (also after a new start) reads first.
    auto pending = begin_pending_write(ctx.state, s->session.user_id, "join_request", OJson{{"brand", brand}});
    if (!pending) return fail(pending.error());
    // An application is the user's membership of the brand, waiting: one
    // whose answer was lost is looked for among her memberships, and sent
    // again only when it is not there. One the brand decided meanwhile
    // reached it too: that decision is the outcome, and a rejected
    // application is never sent again to wait anew. Her application is the
    // one made since the first send began: on the first press, told by the
    // membership's application time read just before the send (a decision
    // on an earlier application is not hers now); on a later press, by the
    // time the first send began, by the service's clock.
    std::optional<std::string> asked_before;
    if (!pending->earlier) {
      auto had = fetch_memberships(s->config, s->session.access_token, ctx.state.role.get());
      if (!had) {
        settle_pending_write(ctx.state, *pending);
        return fail(had.error());
      }
      for (const Membership& m : *had)
        if (m.brand_id == brand) asked_before = m.requested_at.value_or("");
    }
    const auto since = parse_rfc3339(made_since_stamp(ctx.state, *pending));
    auto look = [&]() -> FoundWrite {
      auto now = fetch_memberships(s->config, s->session.access_token, ctx.state.role.get());
      if (!now) return fail(now.error());
      for (const Membership& m : *now) {
        if (m.brand_id != brand) continue;
        if (m.status == "pending") return std::optional<OJson>(OJson("pending"));
        if (m.status != "rejected" && m.status != "active") continue;
        const auto asked = m.requested_at ? parse_rfc3339(*m.requested_at) : std::nullopt;
        const bool hers = pending->earlier ? since && asked && *asked >= *since
                                           : m.requested_at && m.requested_at != asked_before;
        if (hers) return std::optional<OJson>(OJson(m.status));
      }
      return std::optional<OJson>();
    };
    auto settled = send_create_settled(ctx.state, *pending,
                                       rpc_request(s->config, s->session.access_token, "request_brand_access",
                                                   OJson{{"p_brand", brand}, {"p_note", note}, {"p_source", source}}),
                                       look, "marka başvurusu");
    if (settled.unknown())
      return fail(outcome_unknown_text("Başvurunun", "başvuru markaya ulaşmış",
                                       "Markalar listesinde başvurunuzun durumuna bakabilirsiniz"));
    if (settled.found) {
      log_info(fmt::format("marka başvurusu: {} ({}): {}", brand, source, settled.found->dump()));
      if (*settled.found == "rejected")
        return fail("Başvurunuz markaya ulaşmış ve marka tarafından reddedilmiş; yeni başvuru kaydedilmedi.");
      return std::move(*settled.found);
    }
    auto& sent = *settled.answer;
    if (!sent) return fail(network_error_text(sent.error()));
    auto answer = read_json_reply("başvuru gönderilemedi", *sent);
    if (!answer) return fail(answer.error());
    // "active": the user belongs to the brand already and the procedure
    // recorded no application, so there is nothing to confirm.
    if (answer->is_string() && answer->get<std::string>() == "active") return fail(std::string(kAlreadyMemberText));
    log_info(fmt::format("marka başvurusu: {} ({})", brand, source));
    if (answer->is_string()) return *answer;
    return OJson("pending");
  });
}

}  // namespace tarn
