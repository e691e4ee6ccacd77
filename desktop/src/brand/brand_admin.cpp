#include "brand/brand_admin.hpp"
#include "backend/paged_read.hpp"
#include "backend/write_keys.hpp"

#include "accounts/session.hpp"
#include "catalog/catalog.hpp"
#include "core/bounds.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/timefmt.hpp"
#include "core/unicode_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace tarn {

Result<void> require_brand_manager(AppState& state, std::string_view slug) {
  if (state.role.get() == "admin") return {};
  bool manager = state.brands.with([&](const std::vector<Brand>& brands) {
    return std::any_of(brands.begin(), brands.end(),
                       [&](const Brand& b) { return b.slug == slug && b.membership_role == "manager"; });
  });
  if (manager) return {};
  return fail(std::string(kNotBrandManagerText));
}

Result<void> require_brand_manager_role(AppState& state) {
  if (state.role.get() == "admin") return {};
  bool manager = state.brands.with([](const std::vector<Brand>& brands) {
    return std::any_of(brands.begin(), brands.end(), [](const Brand& b) { return b.membership_role == "manager"; });
  });
  if (manager) return {};
  return fail(std::string(kNoManagerRoleText));
}

Result<OJson> read_brand_admin_response(std::string_view label, const HttpResponse& response) {
  return read_json_reply(label, response);
}

namespace {

// One procedure call; `stop`, when given, aborts the transfer once set.
// `whole_set`: every page of the list it answers.
Result<OJson> call_procedure(const OJson& body, const BackendConfig& config, std::string_view access_token,
                             std::string_view name, std::string_view label, const std::atomic<bool>* stop,
                             bool whole_set = false) {
  HttpRequest req = rpc_request(config, access_token, name, body);
  if (stop) req.progress = [stop](std::int64_t, std::int64_t, std::int64_t, std::int64_t) { return !stop->load(); };
  if (whole_set) {
    PagedReadOptions options;
    options.label = std::string(label);
    options.refused = [label = std::string(label)](const HttpResponse& response) {
      auto read = read_brand_admin_response(label, response);
      return read ? label : read.error();
    };
    return read_all_rows(req, options);
  }
  auto res = req.send();
  if (!res) return fail(res.error());
  return read_brand_admin_response(label, *res);
}

}  // namespace

Result<OJson> brand_admin_rpc(const OJson& body, const BackendConfig& config, std::string_view access_token,
                              std::string_view name, std::string_view label) {
  return call_procedure(body, config, access_token, name, label, nullptr);
}

Result<OJson> brand_admin_rpc_rows(const OJson& body, const BackendConfig& config, std::string_view access_token,
                                   std::string_view name, std::string_view label) {
  return call_procedure(body, config, access_token, name, label, nullptr, true);
}

Result<std::vector<OJson>> brand_admin_rpc_all(const std::vector<BrandAdminCall>& calls, const BackendConfig& config,
                                               std::string_view access_token) {
  std::vector<OJson> answers(calls.size());
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::optional<std::string> failure;
  {
    std::vector<std::jthread> threads;
    threads.reserve(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i)
      threads.emplace_back([&, i] {
        auto answer =
            call_procedure(calls[i].body, config, access_token, calls[i].name, calls[i].label, &stop, calls[i].whole_set);
        std::lock_guard lock(mu);
        if (answer) {
          answers[i] = std::move(*answer);
        } else if (!failure) {
          // The first failure ends the group; the calls still running are
          // aborted and their outcome no longer counts.
          failure = answer.error();
          stop = true;
        }
      });
  }
  if (failure) return fail(*failure);
  return answers;
}

OJson first_row_or_null(const OJson& answer) {
  if (answer.is_array() && !answer.empty()) return answer.front();
  return nullptr;
}

std::optional<std::string> invite_address(const std::optional<std::string>& email) {
  if (!email) return std::nullopt;
  std::string trimmed = trim_whitespace(*email);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string decision_reply(const OJson& answer, const std::string& decision) {
  return answer.is_string() ? answer.get<std::string>() : decision;
}

std::int64_t pending_count_reply(const OJson& answer) {
  if (answer.is_number_integer()) return answer.get<std::int64_t>();
  return 0;
}

std::string invite_log_line(std::string_view brand_id, bool addressed) {
  return fmt::format("davet oluşturuldu: {} ({})", brand_id, addressed ? "adresli" : "adressiz");
}

std::string decision_log_line(std::string_view membership_id, std::string_view reply) {
  return fmt::format("üyelik kararı: {} → {}", membership_id, reply);
}

std::string discovery_log_line(std::string_view brand_id, std::string_view discovery, bool accepting) {
  return fmt::format("keşif ayarı: {} → {} (açık: {})", brand_id, discovery, accepting ? "true" : "false");
}

std::string join_code_log_line(std::string_view brand_id) { return fmt::format("katılma kodu yenilendi: {}", brand_id); }

namespace {

enum class Order { ConfigFirst, SessionFirst };

// The backend configuration and a fresh session, in the command's order;
// the first failing step's text.
Result<SignedIn> signed_in(AppState& state, Order order) {
  if (order == Order::ConfigFirst) return require_signed_in(state);
  auto session = ensure_fresh_session(state);
  if (!session) return fail(session.error());
  auto config = require_backend_config(state);
  if (!config) return fail(config.error());
  return SignedIn{*config, *session};
}

struct ManagedBrand {
  SignedIn who;
  OJson body;  // {"p_brand": the brand's id}
  std::string brand_id;
};

// The first three steps of a command with a `brand`: the guard for it, the
// configuration and the session, and the brand's id.
Result<ManagedBrand> open_managed_brand(AppState& state, const std::string& slug, Order order = Order::ConfigFirst) {
  if (auto allowed = require_brand_manager(state, slug); !allowed) return fail(allowed.error());
  auto who = signed_in(state, order);
  if (!who) return fail(who.error());
  auto id = brand_id_by_slug(state, slug);
  if (!id) return fail(id.error());
  OJson body = OJson::object();
  body["p_brand"] = *id;
  return ManagedBrand{std::move(*who), std::move(body), std::move(*id)};
}

Result<OJson> call(const SignedIn& who, const OJson& body, std::string_view name, std::string_view label) {
  return brand_admin_rpc(body, who.config, who.session.access_token, name, label);
}

// Where the panel shows the join code and the brand's discoverability.
constexpr std::string_view kSeeJoinCode =
    "Marka panelinin Kullanıcılar sekmesindeki “Katılma kodu ve görünürlük” bölümüne bakabilirsiniz";

// A procedure that sets a state (a setting) is sent again when its answer
// was lost; `what` and `done` name it when its outcome still cannot be
// known.
Result<OJson> call_setting(const SignedIn& who, const OJson& body, std::string_view name, std::string_view label,
                           std::string_view what, std::string_view done) {
  auto res = send_repeatable(rpc_request(who.config, who.session.access_token, name, body));
  if (outcome_open(res)) return fail(outcome_unknown_text(what, done, kSeeJoinCode));
  if (!res) return fail(network_error_text(res.error()));
  return read_brand_admin_response(label, *res);
}

// The state a decision on `membership` asked for, when the brand's lists
// show it holds: approved, the membership is among the members; rejected or
// revoked, it is neither a member nor waiting. Nothing when they show
// otherwise; failed when they cannot be read.
FoundWrite decided_state(AppState& state, const SignedIn& who, const std::string& slug, const std::string& membership,
                         const std::string& decision) {
  auto brand = brand_id_by_slug(state, slug);
  if (!brand) return fail(brand.error());
  OJson body = OJson::object();
  body["p_brand"] = *brand;
  auto read = [&] {
    return brand_admin_rpc_all({{"brand_members", body, "üye listesi alınamadı", true},
                                {"brand_requests", body, "başvurular alınamadı", true}},
                               who.config, who.session.access_token);
  };
  // A list read page by page whose rows moved between its pages under an
  // unchanged count (one decided, another arrived) may miss a row, and a
  // rejection or removal is told by the row's absence: the lists count
  // only when two reads in a row hold the same memberships.
  auto memberships = [](const std::vector<OJson>& lists) {
    std::vector<std::string> ids;
    for (const auto& rows : lists) {
      ids.emplace_back("|");
      if (!rows.is_array()) continue;
      for (const auto& row : rows)
        if (row.is_object() && row.contains("membership_id")) ids.push_back(row["membership_id"].dump());
    }
    return ids;
  };
  auto lists = read();
  if (!lists) return fail(lists.error());
  for (int round = 0;; ++round) {
    auto again = read();
    if (!again) return fail(again.error());
    if (memberships(*again) == memberships(*lists)) break;
    if (round == 2) return fail("başvurular ve üyeler okunurken sunucuda değişti");
    lists = std::move(again);
  }
  auto listed = [&](const OJson& rows) {
    if (!rows.is_array()) return false;
    for (const auto& row : rows)
      if (row.is_object() && row.contains("membership_id") && row["membership_id"] == membership) return true;
    return false;
  };
  const bool member = listed((*lists)[0]), waiting = listed((*lists)[1]);
  if (decision == "approve" && member) return std::optional<OJson>("active");
  if (decision == "reject" && !member && !waiting) return std::optional<OJson>("rejected");
  if (decision == "revoke" && !member && !waiting) return std::optional<OJson>("revoked");
  return std::optional<OJson>();
}

CommandResult list_access(AppState& state, const std::string& slug) {
  auto m = open_managed_brand(state, slug);
  if (!m) return fail(m.error());
  auto lists = brand_admin_rpc_all({{"brand_members", m->body, "üye listesi alınamadı", true},
                                    {"brand_requests", m->body, "başvurular alınamadı", true},
                                    {"brand_invites_list", m->body, "davetler alınamadı", true},
                                    {"brand_settings", m->body, "marka ayarları alınamadı"}},
                                   m->who.config, m->who.session.access_token);
  if (!lists) return fail(lists.error());
  auto grants = brand_admin_rpc_rows(m->body, m->who.config, m->who.session.access_token, "brand_email_grants_list",
                                     "e-posta erişimleri alınamadı");
  if (!grants) return fail(grants.error());
  OJson reply = OJson::object();
  reply["email_grants"] = std::move(*grants);
  reply["members"] = std::move((*lists)[0]);
  reply["requests"] = std::move((*lists)[1]);
  reply["invites"] = std::move((*lists)[2]);
  reply["settings"] = first_row_or_null((*lists)[3]);
  return reply;
}

// Where the panel shows the brand's e-mail grants and its members.
constexpr std::string_view kSeeGrants =
    "Marka panelinin Kullanıcılar sekmesinde “Erişimi olanlar” ve “Kayıt bekleyen erişimler” listelerine bakabilirsiniz";

// Where an address stands at the brand, as its lists tell.
enum class Standing { None, Member, Waiting };

// Reads the brand's members and its grants waiting for a registration;
// how the address stands there (a member whose access ran out is none, and
// `registered` then tells that the address is a user's already: a grant
// opens his access when his program next reads his memberships, not after
// a registration).
Result<Standing> address_standing(const ManagedBrand& m, const std::string& email, bool* registered = nullptr) {
  auto lists = brand_admin_rpc_all({{"brand_members", m.body, "üye listesi alınamadı", true},
                                    {"brand_email_grants_list", m.body, "e-posta erişimleri alınamadı", true}},
                                   m.who.config, m.who.session.access_token);
  if (!lists) return fail(lists.error());
  const std::string wanted = ascii_lower(trim_whitespace(email));
  auto holds = [&](const OJson& rows, auto&& counts) {
    if (!rows.is_array()) return false;
    return std::any_of(rows.begin(), rows.end(), [&](const OJson& row) {
      return row.is_object() && row.contains("email") && row["email"].is_string() &&
             ascii_lower(trim_whitespace(row["email"].get<std::string>())) == wanted && counts(row);
    });
  };
  if (holds((*lists)[0], [](const OJson& row) { return !(row.contains("expired") && row["expired"] == true); }))
    return Standing::Member;
  if (registered) *registered = holds((*lists)[0], [](const OJson&) { return true; });
  if (holds((*lists)[1], [](const OJson&) { return true; })) return Standing::Waiting;
  return Standing::None;
}

// A grant for an address that has access already, or has a grant waiting,
// changes nothing at the backend, which answers it as it answers a new
// one: the lists read first tell which it was, and the reply says so
// (null for a new grant). A grant whose answer was lost is settled by
// reading the lists again.
CommandResult grant_email(AppState& state, const std::string& slug, const std::string& email) {
  auto m = open_managed_brand(state, slug, Order::SessionFirst);
  if (!m) return fail(m.error());
  bool registered = false;
  const auto before = address_standing(*m, email, &registered);
  // A new grant answers null, or {"registered": true} for the address of a
  // user whose access ended.
  const OJson done = registered ? OJson{{"registered", true}} : OJson(nullptr);
  if (before && *before != Standing::None) {
    OJson already{{"already", *before == Standing::Member ? "member" : "waiting"}};
    if (registered) already["registered"] = true;
    return already;
  }
  OJson body = m->body;
  body["p_email"] = email;
  auto res = send_repeatable(rpc_request(m->who.config, m->who.session.access_token, "grant_brand_email_access", body));
  if (outcome_open(res)) {
    auto after = address_standing(*m, email);
    if (!after) return fail(outcome_unknown_text("E-posta erişiminin", "erişim kaydedilmiş", kSeeGrants));
    // Under the label the panel gives the command's failures, so that it
    // does not stand twice.
    if (*after == Standing::None)
      return fail("Erişim kaydedilemedi: sunucunun yanıtı gelmedi ve adres markanın listelerinde yok; yeniden deneyin.");
    log_info(fmt::format("e-posta erişimi listede görüldü: {}", m->brand_id));
    return done;
  }
  if (!res) return fail(network_error_text(res.error()));
  auto answer = read_brand_admin_response("erişim kaydedilemedi", *res);
  if (!answer) return fail(answer.error());
  return done;
}

// The commands that name a grant or an invitation by its id: the backend
// checks the brand it belongs to.
CommandResult revoke_by_id(AppState& state, Order order, std::string_view key, const std::string& id,
                           std::string_view name, std::string_view label, std::string_view what,
                           std::string_view see) {
  if (auto allowed = require_brand_manager_role(state); !allowed) return fail(allowed.error());
  auto who = signed_in(state, order);
  if (!who) return fail(who.error());
  OJson body = OJson::object();
  body[std::string(key)] = id;
  // Revoking ends a grant or an invitation: sent again when its answer was
  // lost, and then refused as no longer revocable when the first send did it.
  bool resent = false;
  auto res = send_repeatable(rpc_request(who->config, who->session.access_token, name, body), &resent);
  if (outcome_open(res))
    return fail(outcome_unknown_text(what, "iptal edilmiş", see));
  if (!res) return fail(network_error_text(res.error()));
  if (resent && res->status == 400) return nullptr;
  auto answer = read_brand_admin_response(label, *res);
  if (!answer) return fail(answer.error());
  return nullptr;
}

// The invitations the brand's list holds for this address (none: codes
// without address) made since the stamp (by the service's clock), with
// their times; failed when the list cannot be read now.
Result<std::vector<std::pair<OJson, UtcTime>>> invitations_like(const ManagedBrand& m,
                                                                const std::optional<std::string>& address,
                                                                const std::string& since_stamp) {
  auto listed = brand_admin_rpc_rows(m.body, m.who.config, m.who.session.access_token, "brand_invites_list",
                                     "davetler alınamadı");
  if (!listed) return fail(listed.error());
  const auto since = parse_rfc3339(since_stamp);
  std::vector<std::pair<OJson, UtcTime>> out;
  if (!listed->is_array()) return out;
  for (const auto& row : *listed) {
    if (!row.is_object()) continue;
    const auto email = row.find("email");
    const bool same = address ? email != row.end() && email->is_string() &&
                                    ascii_lower(trim_whitespace(email->get<std::string>())) == ascii_lower(*address)
                              : email == row.end() || email->is_null();
    const auto created = row.find("created_at");
    const auto at = created != row.end() && created->is_string() ? parse_rfc3339(created->get<std::string>())
                                                                 : std::nullopt;
    if (!same || !at || !since || *at < *since) continue;
    out.emplace_back(row, *at);
  }
  return out;
}

std::string invitation_id(const OJson& row) {
  const auto id = row.find("invite_id");
  return id != row.end() && id->is_string() ? id->get<std::string>() : std::string();
}

// The newest invitation like this one made since the write's first send
// began that was not there before it; none when there is none, failed when
// the list cannot be read now.
Result<std::optional<OJson>> invitation_made_since(AppState& state, const ManagedBrand& m,
                                                   const std::optional<std::string>& address,
                                                   const PendingWrite& write) {
  auto like = invitations_like(m, address, made_since_stamp(state, write));
  if (!like) return fail(like.error());
  std::optional<OJson> newest;
  std::optional<UtcTime> newest_at;
  for (auto& [row, at] : *like) {
    if (write.existed_before(invitation_id(row)) || (newest_at && at <= *newest_at)) continue;
    newest = std::move(row);
    newest_at = at;
  }
  return newest;
}

// The reply for an invitation whose create answer was lost but which the
// brand's list shows: its row, without the code (the service tells a code
// only in the create's answer and keeps its digest alone), and the words
// that say so and what to do.
OJson invitation_without_code(OJson row, bool addressed) {
  row["token"] = nullptr;
  row["notice"] =
      addressed ? "Davet oluşturuldu; davet edilen kişi daveti programda görür. Bağlantı yanıt gelmeden kesildiği "
                  "için davet kodu alınamadı ve kod başka hiçbir yerde görünmez. Kodu da iletmek isterseniz "
                  "“Bekleyen davetler”den bu daveti iptal edip yenisini oluşturun."
                : "Adressiz davet oluşturuldu, ancak bağlantı yanıt gelmeden kesildiği için kodu alınamadı; kod "
                  "başka hiçbir yerde görünmez. “Bekleyen davetler”deki bu “(adressiz kod)” davetini iptal edip "
                  "yeni kod üretin.";
  return row;
}

CommandResult invite(AppState& state, const std::string& slug, const std::optional<std::string>& email) {
  auto m = open_managed_brand(state, slug);
  if (!m) return fail(m.error());
  const auto address = invite_address(email);
  OJson body = m->body;
  body["p_email"] = address ? OJson(*address) : OJson(nullptr);
  const std::string unknown = outcome_unknown_text(
      "Davetin", "davet oluşturulmuş", "Kullanıcılar sekmesindeki “Bekleyen davetler” listesine bakabilirsiniz");
  // A create whose answer was lost is kept as pending with the time its
  // first send began, also for the user's next press of the same form: the
  // brand's invitations are read before anything is sent again.
  auto pending = begin_pending_write(state, m->who.session.user_id, "brand_admin_invite", body);
  if (!pending) return fail(pending.error());
  // Another invitation of the same address (or another code) made just
  // before is never taken for this one.
  auto noted = note_rows_before(state, *pending, [&](const std::string& since) -> Result<std::vector<std::string>> {
    auto like = invitations_like(*m, address, since);
    if (!like) return fail(like.error());
    std::vector<std::string> ids;
    for (const auto& [row, at] : *like) ids.push_back(invitation_id(row));
    return ids;
  });
  if (!noted) return fail(noted.error());
  auto look = [&]() -> FoundWrite {
    auto made = invitation_made_since(state, *m, address, *pending);
    if (!made) return fail(made.error());
    if (!*made) return std::optional<OJson>();
    return std::optional<OJson>(invitation_without_code(std::move(**made), address.has_value()));
  };
  auto sent = send_create_settled(state, *pending,
                                  rpc_request(m->who.config, m->who.session.access_token, "create_invite", body), look,
                                  "davet");
  if (sent.unknown()) return fail(unknown);
  if (sent.found) {
    log_info(invite_log_line(m->brand_id, address.has_value()));
    return std::move(*sent.found);
  }
  auto& res = *sent.answer;
  if (!res) return fail(network_error_text(res.error()));
  auto answer = read_brand_admin_response("davet oluşturulamadı", *res);
  if (!answer) return fail(answer.error());
  log_info(invite_log_line(m->brand_id, address.has_value()));
  return first_row_or_null(*answer);
}

CommandResult decide(AppState& state, const Args& args) {
  if (auto allowed = require_brand_manager(state, args.text("brand")); !allowed) return fail(allowed.error());
  auto who = signed_in(state, Order::ConfigFirst);
  if (!who) return fail(who.error());
  const std::string membership = args.text("membershipId");
  const std::string decision = args.text("decision");
  const auto expires = args.opt_text("expiresAt");
  if (auto future = check_expiry_not_past(expires, utc_now()); !future) return fail(future.error());
  OJson body = OJson::object();
  body["p_membership"] = membership;
  body["p_decision"] = decision;
  body["p_expires"] = expires ? OJson(*expires) : OJson(nullptr);
  // A decision sets the membership's state: one whose answer was lost is
  // looked for in the brand's lists, and sent again only when the state
  // decided does not hold there. Its outcome still not known, it is kept as
  // pending for the membership, so that the next decision on it (also
  // after a new start) reads the lists before anything is sent.
  auto pending = begin_pending_write(state, who->session.user_id, "brand_admin_decide",
                                     OJson{{"membership", membership}});
  if (!pending) return fail(pending.error());
  auto look = [&] { return decided_state(state, *who, args.text("brand"), membership, decision); };
  auto settled = send_create_settled(
      state, *pending, rpc_request(who->config, who->session.access_token, "decide_membership", body), look, "karar");
  if (settled.unknown())
    return fail(outcome_unknown_text("Kararın", "karar kaydedilmiş",
                                     "Marka panelinin Başvurular sekmesine ve Kullanıcılar sekmesindeki “Erişimi "
                                     "olanlar” listesine bakabilirsiniz"));
  if (settled.found) {
    log_info(decision_log_line(membership, settled.found->get<std::string>()));
    return std::move(*settled.found);
  }
  auto& res = *settled.answer;
  if (!res) return fail(network_error_text(res.error()));
  auto answer = read_brand_admin_response("karar kaydedilemedi", *res);
  if (!answer) return fail(answer.error());
  std::string reply = decision_reply(*answer, decision);
  log_info(decision_log_line(membership, reply));
  return reply;
}

CommandResult history(AppState& state, const std::string& slug) {
  auto m = open_managed_brand(state, slug);
  if (!m) return fail(m.error());
  OJson body = m->body;
  body["p_limit"] = 50;
  return call(m->who, body, "brand_history", "geçmiş alınamadı");
}

CommandResult set_discovery(AppState& state, const std::string& slug, const std::string& discovery, bool accepting) {
  auto m = open_managed_brand(state, slug);
  if (!m) return fail(m.error());
  OJson body = m->body;
  body["p_discovery"] = discovery;
  body["p_accepting"] = accepting;
  auto answer = call_setting(m->who, body, "set_brand_discovery", "keşif ayarı kaydedilemedi", "Keşif ayarının",
                             "ayar kaydedilmiş");
  if (!answer) return fail(answer.error());
  log_info(discovery_log_line(m->brand_id, discovery, accepting));
  return nullptr;
}

CommandResult rotate_code(AppState& state, const std::string& slug) {
  auto m = open_managed_brand(state, slug);
  if (!m) return fail(m.error());
  // A second send only makes the code newer: the answer names the one in use.
  // Nothing is kept of a rotation whose outcome is not known, so the words
  // say what another press does rather than that it is not done twice.
  auto res = send_repeatable(rpc_request(m->who.config, m->who.session.access_token, "rotate_join_code", m->body));
  if (outcome_open(res))
    return fail(outcome_unknown_unguarded_text("Yeni katılma kodunun", "kod yenilenmiş", kSeeJoinCode,
                                               "yeniden yenilerseniz yeni bir kod üretilir ve geçerli olan o olur"));
  if (!res) return fail(network_error_text(res.error()));
  auto answer = read_brand_admin_response("katılma kodu üretilemedi", *res);
  if (!answer) return fail(answer.error());
  log_info(join_code_log_line(m->brand_id));
  return answer->is_string() ? *answer : OJson("");
}

CommandResult pending_count(AppState& state, const std::string& slug) {
  auto m = open_managed_brand(state, slug);
  if (!m) return fail(m.error());
  auto answer = call(m->who, m->body, "brand_pending_count", "sayaç alınamadı");
  if (!answer) return fail(answer.error());
  return pending_count_reply(*answer);
}

// The six usage reports of a period, asked at the same time.
CommandResult stats(AppState& state, const Args& args) {
  auto m = open_managed_brand(state, args.text("brand"));
  if (!m) return fail(m.error());
  OJson base = m->body;
  base["p_from"] = args.text("from");
  base["p_to"] = args.text("to");
  OJson series = base;
  series["p_bucket"] = args.text("bucket");
  const std::string label = "istatistik alınamadı";
  // The overview is one row; every other report is a list, read whole.
  auto answers = brand_admin_rpc_all({{"brand_stats_overview", base, label},
                                      {"brand_stats_products", base, label, true},
                                      {"brand_stats_timeseries", series, label, true},
                                      {"brand_stats_companies", base, label, true},
                                      {"brand_stats_collections", base, label, true},
                                      {"brand_stats_health", base, label, true}},
                                     m->who.config, m->who.session.access_token);
  if (!answers) return fail(answers.error());
  OJson reply = OJson::object();
  reply["overview"] = first_row_or_null((*answers)[0]);
  reply["products"] = std::move((*answers)[1]);
  reply["timeseries"] = std::move((*answers)[2]);
  reply["companies"] = std::move((*answers)[3]);
  reply["collections"] = std::move((*answers)[4]);
  reply["health"] = std::move((*answers)[5]);
  return reply;
}

}  // namespace

void register_brand_admin_commands(Dispatcher& d) {
  d.attach("brand_stats", [](CallContext& ctx, const Args& args) { return stats(ctx.state, args); });
  d.attach("brand_admin_list_access",
           [](CallContext& ctx, const Args& args) { return list_access(ctx.state, args.text("brand")); });
  d.attach("brand_admin_grant_email", [](CallContext& ctx, const Args& args) {
    return grant_email(ctx.state, args.text("brand"), args.text("email"));
  });
  d.attach("brand_admin_revoke_email", [](CallContext& ctx, const Args& args) {
    return revoke_by_id(ctx.state, Order::SessionFirst, "p_grant", args.text("grantId"), "revoke_brand_email_access",
                        "erişim iptal edilemedi", "E-posta erişiminin iptalinin", kSeeGrants);
  });
  d.attach("brand_admin_invite", [](CallContext& ctx, const Args& args) {
    return invite(ctx.state, args.text("brand"), args.opt_text("email"));
  });
  d.attach("brand_admin_decide", [](CallContext& ctx, const Args& args) { return decide(ctx.state, args); });
  d.attach("brand_admin_revoke_invite", [](CallContext& ctx, const Args& args) {
    return revoke_by_id(ctx.state, Order::ConfigFirst, "p_invite", args.text("inviteId"), "revoke_invite",
                        "davet iptal edilemedi", "Davetin iptalinin",
                        "Marka panelinin Kullanıcılar sekmesindeki “Bekleyen davetler” listesine bakabilirsiniz");
  });
  d.attach("brand_admin_history",
           [](CallContext& ctx, const Args& args) { return history(ctx.state, args.text("brand")); });
  d.attach("brand_admin_set_discovery", [](CallContext& ctx, const Args& args) {
    return set_discovery(ctx.state, args.text("brand"), args.text("discovery"), args.boolean("accepting"));
  });
  d.attach("brand_admin_rotate_code",
           [](CallContext& ctx, const Args& args) { return rotate_code(ctx.state, args.text("brand")); });
  d.attach("brand_admin_pending_count",
           [](CallContext& ctx, const Args& args) { return pending_count(ctx.state, args.text("brand")); });
}

}  // namespace tarn
