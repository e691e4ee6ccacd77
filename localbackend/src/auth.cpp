// E-mail code sign-in, access tokens and rotating refresh tokens.
#include <sodium.h>

#include <cstdio>
#include <iostream>
#include <set>

#include <fmt/format.h>

#include "backend.hpp"
#include "jwt.hpp"

namespace localbackend {

namespace {

// Digests a refresh token for use as the table's primary key. Inserts and lookups both have to go
// through this function, since a row written with a different digest could no longer be found by
// the token the client presents.
std::string token_hash(const std::string& token) { return digest_hex(token, 32); }

// Answers an error of the sign-in service (see auth_service_error).
void auth_error(Call& call, int status, const std::string& error_code, const std::string& msg) {
  ServiceError e = auth_service_error(call.req, status, error_code, msg);
  send_json(call.res, e.status, e.body);
  for (const auto& [name, value] : e.headers) call.res.set_header(name, value);
}

// Checks only the rough shape: something on both sides of the first '@' and no white space. So
// "a@b" passes, while "@b", "a@" and "a b@c" do not. Callers trim first, because a trailing space
// would fail the check.
bool plausible_email(const std::string& e) {
  auto at = e.find('@');
  return !e.empty() && at != std::string::npos && at > 0 && at + 1 < e.size() &&
         e.find_first_of(" \t\r\n") == std::string::npos;
}

// The user object of the sign-in service. The address counts as confirmed
// when the account is made (it signs in by a code sent to it).
ojson user_json(Backend& b, const std::string& id) {
  // An unknown id gives JSON null rather than an error. A NULL last_sign_in_at, which an account
  // has until its first code is verified, also becomes null, and updated_at then falls back to the
  // creation time.
  auto row = b.db->query_one("SELECT email, created_at, last_sign_in_at FROM auth_users WHERE id = ?", {id});
  if (!row) return nullptr;
  const json created = value_text((*row)[1]);
  const json last = std::holds_alternative<std::monostate>((*row)[2]) ? json(nullptr) : json(value_text((*row)[2]));
  const std::string email = value_text((*row)[0]);
  ojson identity{{"identity_id", id},
                 {"id", id},
                 {"user_id", id},
                 {"identity_data", {{"email", email}, {"email_verified", true}, {"sub", id}}},
                 {"provider", "email"},
                 {"last_sign_in_at", last},
                 {"created_at", created},
                 {"updated_at", last.is_null() ? created : last},
                 {"email", email}};
  return ojson{{"id", id},
               {"aud", "authenticated"},
               {"role", "authenticated"},
               {"email", email},
               {"email_confirmed_at", created},
               {"phone", ""},
               {"confirmed_at", created},
               {"last_sign_in_at", last},
               {"app_metadata", {{"provider", "email"}, {"providers", ojson::array({"email"})}}},
               {"user_metadata", {{"email", email}, {"email_verified", true}, {"sub", id}}},
               {"identities", ojson::array({identity})},
               {"created_at", created},
               {"updated_at", last.is_null() ? created : last},
               {"is_anonymous", false}};
}

// The session (refresh-token family) an access token belongs to, when the
// token names one.
std::string session_of(Backend& b, const httplib::Request& req) {
  // "Bearer " is seven characters, so a header of that length or less holds no token. A token that
  // fails verification, for example because it has expired, gives the same empty string as one
  // without a session_id claim.
  std::string auth = req.get_header_value("Authorization");
  if (auth.size() <= 7) return {};
  JwtResult r = jwt_verify(trim(auth.substr(7)), b.secret, now_seconds());
  return r.status == JwtStatus::Ok ? r.claims.value("session_id", "") : std::string();
}

// A session has no row of its own: it lives as long as one refresh token of its family is
// unrevoked. Rotation keeps it alive by adding a new token to the same family.
bool session_alive(Backend& b, const std::string& session) {
  return b.db->query_one("SELECT 1 FROM auth_refresh_tokens WHERE family = ? AND revoked = 0 LIMIT 1", {session})
      .has_value();
}

}  // namespace

ServiceError auth_service_error(const httplib::Request& req, int status, const std::string& error_code,
                                const std::string& message) {
  // Clients that name an API version of 2024-01-01 or later get the newer shape.
  const std::string version = req.get_header_value("X-Supabase-Api-Version");
  // Dates of this fixed width sort as text in calendar order, so "2023-12-31" compares below
  // "2024-01-01". The length test turns away an absent header, which reads as an empty string, and
  // values of another form.
  if (version.size() == 10 && version >= "2024-01-01")
    return ServiceError{status, ojson{{"code", error_code}, {"message", message}},
                        {{"X-Supabase-Api-Version", "2024-01-01"}}};
  // In this older shape "code" is the numeric status and the text code sits in "error_code"; the
  // newer shape puts the text code in "code" itself.
  return ServiceError{status, ojson{{"code", status}, {"error_code", error_code}, {"msg", message}}};
}

void init_auth_tables(Backend& b) {
  b.db->exec(
      "CREATE TABLE IF NOT EXISTS auth_users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, "
      "created_at TEXT NOT NULL, last_sign_in_at TEXT);"
      "CREATE TABLE IF NOT EXISTS auth_refresh_tokens (token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, "
      "family TEXT NOT NULL, revoked INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);");
  // Added later (data folders made before keep their table): the token a
  // rotation replaced, when it was spent, and the token itself, which a
  // spent parent gets again within the reuse interval, as the hosted
  // service keeps it.
  std::set<std::string> present;
  // SQLite has no ADD COLUMN IF NOT EXISTS, and adding a column twice is an error, so the existing
  // columns are read first. That lets this function run again on a folder that is already up to
  // date.
  for (const auto& row : b.db->query("SELECT name FROM pragma_table_info('auth_refresh_tokens')", {}))
    present.insert(value_text(row[0]));
  for (const char* column : {"parent TEXT", "revoked_at INTEGER", "token TEXT"}) {
    // The name is the text before the first space: "parent TEXT" gives "parent". New entries must
    // keep that form and allow NULL, since rows already in the table get no value for them.
    const std::string name = std::string(column).substr(0, std::string(column).find(' '));
    if (!present.count(name)) b.db->exec(std::string("ALTER TABLE auth_refresh_tokens ADD COLUMN ") + column);
  }
}

// Finds or creates the user and returns the id either way. The address is trimmed and lower-cased
// here, so that different spellings of its case lead to one account.
std::string ensure_user(Backend& b, const std::string& email_in) {
  const std::string email = lower_ascii(trim(email_in));
  Transaction tx(*b.db);
  auto row = b.db->query_one("SELECT id FROM auth_users WHERE email = ?", {email});
  std::string id;
  if (row) {
    id = value_text((*row)[0]);
  } else {
    id = new_uuid();
    b.db->execute("INSERT INTO auth_users (id, email, created_at) VALUES (?, ?, ?)", {id, email, now_timestamp()});
  }
  // This runs for known users too, so a missing profile is filled in, while OR IGNORE leaves one
  // that already exists as it is. It shares the transaction with the user insert, so a new account
  // and its profile are committed together.
  b.db->execute("INSERT OR IGNORE INTO profiles (id, email) VALUES (?, ?)", {id, email});
  tx.commit();
  return id;
}

namespace {

// An access token of the session `family` (no refresh token).
Tokens access_token_of(Backend& b, const std::string& user_id, const std::string& email, int life,
                       const std::string& family) {
  // The clock is read once so that "exp" and "iat" differ by exactly the lifetime: at 1000 with a
  // life of 3600, the token expires at 4600. A negative life puts the expiry in the past.
  const long long now = now_seconds();
  Tokens t;
  t.user_id = user_id;
  t.email = email;
  t.expires_at = now + life;
  t.access_token = jwt_sign(json{{"aud", "authenticated"},
                                 {"exp", t.expires_at},
                                 {"iat", now},
                                 {"sub", user_id},
                                 {"email", email},
                                 {"role", "authenticated"},
                                 {"session_id", family}},
                            b.secret);
  return t;
}

}  // namespace

Tokens issue_tokens(Backend& b, const std::string& user_id, const std::string& email, std::optional<int> ttl,
                    const std::string& family_in) {
  // Without a family a new session begins; a rotation passes the old one, so the session_id claim
  // stays the same from one token to the next.
  const std::string family = family_in.empty() ? new_uuid() : family_in;
  Tokens t = access_token_of(b, user_id, email, ttl.value_or(b.access_token_ttl.load()), family);
  t.refresh_token = random_hex(24);
  // The row starts unrevoked, with parent and revoked_at NULL. A rotation sets the parent
  // afterwards; a first sign-in leaves it NULL because it replaces no token.
  b.db->execute("INSERT INTO auth_refresh_tokens (token_hash, user_id, family, created_at, token) VALUES (?, ?, ?, ?, ?)",
                {token_hash(t.refresh_token), user_id, family, now_timestamp(), t.refresh_token});
  return t;
}

// The lifetime is passed separately because Tokens holds only the absolute expiry. It should be
// the one the access token was made with, or expires_in and expires_at would disagree.
json token_reply(const Tokens& t, long long ttl) {
  return json{{"access_token", t.access_token}, {"token_type", "bearer"},  {"expires_in", ttl},
              {"expires_at", t.expires_at},     {"refresh_token", t.refresh_token}};
}

// The handlers keep a reference to the backend, which must therefore outlive the serving. The HTTP
// library may run them on several threads at once, which is why the code map is used only under
// control_mu.
void register_auth_routes(Backend& b) {
  b.http.Post("/auth/v1/otp", [&b](const httplib::Request& req, httplib::Response& res) {
    run_route(b, req, res, [](Call& call) {
      Backend& b = call.b;
      authenticate(b, call.req, BearerNeed::Optional, Service::Auth);
      json body = parse_body(call.req.body, false);
      // The order matters: the object test guards the key lookup, and the string test guards the
      // conversion below, which would throw on another type.
      if (!body.is_object() || !body.contains("email") || !body["email"].is_string())
        return auth_error(call, 400, "validation_failed", "An email address is required");
      std::string email = lower_ascii(trim(body["email"].get<std::string>()));
      if (!plausible_email(email))
        return auth_error(call, 400, "validation_failed", "Unable to validate email address: invalid format");
      // A missing create_user means yes. When it is present, only the JSON value true does: false,
      // null or the string "true" restrict the request to existing accounts.
      const bool create = !body.contains("create_user") || body["create_user"] == true;
      if (!create && !b.db->query_one("SELECT id FROM auth_users WHERE email = ?", {email}))
        return auth_error(call, 422, "otp_disabled", "Signups not allowed for otp");
      ensure_user(b, email);
      // The draw is uniform from 0 to 999999 and padded to six digits, so 42 becomes "000042".
      // Without the padding, small draws would give shorter codes.
      Otp otp{fmt::format("{:06d}", randombytes_uniform(1000000)), now_seconds() + b.opts.otp_ttl, 0};
      {
        std::lock_guard lock(b.control_mu);
        // A second request replaces the earlier code, so only the latest one works, and its count
        // of wrong attempts starts again at zero.
        b.otps[email] = otp;
      }
      if (b.opts.print_codes) {
        std::cerr << fmt::format("localbackend: code for {}: {} (valid until {})", email, otp.code,
                                 timestamp_at(otp.expires_at))
                  << std::endl;
      }
      send_json(call.res, 200, json::object());
    });
  });

  b.http.Post("/auth/v1/verify", [&b](const httplib::Request& req, httplib::Response& res) {
    run_route(b, req, res, [](Call& call) {
      Backend& b = call.b;
      authenticate(b, call.req, BearerNeed::Optional, Service::Auth);
      json body = parse_body(call.req.body, false);
      // A missing or non-string field reads as empty instead of throwing. An empty type is then
      // refused with 400, and an empty email finds no code, since the otp route stores none under
      // an empty address.
      auto text = [&](const char* k) {
        return body.is_object() && body.contains(k) && body[k].is_string() ? body[k].get<std::string>() : "";
      };
      const std::string type = text("type");
      const std::string email = lower_ascii(trim(text("email")));
      const std::string code = trim(text("token"));
      if (type != "email" && type != "magiclink" && type != "signup")
        return auth_error(call, 400, "validation_failed", "Verify requires a verification type");
      bool ok = false;
      {
        // Lookup, comparison, counting and removal happen under one lock. Otherwise two
        // simultaneous requests could both redeem the same code, or wrong guesses could go
        // uncounted.
        std::lock_guard lock(b.control_mu);
        auto it = b.otps.find(email);
        if (it != b.otps.end()) {
          Otp& otp = it->second;
          // The expiry second itself is already too late: a code with expires_at 1600 works at
          // 1599 but not at 1600. After five wrong guesses even the right code is refused until a
          // new one is requested.
          const bool fresh = otp.expires_at > now_seconds() && otp.attempts < 5;
          // The lengths must be compared first, because sodium_memcmp reads the same number of
          // bytes from both buffers. It takes the same time wherever the codes differ.
          ok = fresh && code.size() == otp.code.size() &&
               sodium_memcmp(code.data(), otp.code.data(), code.size()) == 0;
          if (ok) {
            // A code works once. The erase also invalidates the reference otp, so it must not be
            // used after this point.
            b.otps.erase(it);
          } else if (++otp.attempts >= 5) {
            // Too many guesses: the code is spent.
            otp.expires_at = 0;
          }
        }
      }
      // An unknown address, a wrong code and an expired one all get the same answer.
      if (!ok) return auth_error(call, 403, "otp_expired", "Token has expired or is invalid");
      auto row = b.db->query_one("SELECT id FROM auth_users WHERE email = ?", {email});
      if (!row) return auth_error(call, 403, "otp_expired", "Token has expired or is invalid");
      std::string id = value_text((*row)[0]);
      // Written before the user object is built, so that the reply already shows this sign-in.
      b.db->execute("UPDATE auth_users SET last_sign_in_at = ? WHERE id = ?", {now_timestamp(), id});
      Tokens t = issue_tokens(b, id, email, std::nullopt);
      json reply = token_reply(t, b.access_token_ttl.load());
      reply["user"] = user_json(b, id);
      send_json(call.res, 200, reply);
    });
  });

  b.http.Post("/auth/v1/token", [&b](const httplib::Request& req, httplib::Response& res) {
    run_route(b, req, res, [](Call& call) {
      Backend& b = call.b;
      authenticate(b, call.req, BearerNeed::Optional, Service::Auth);
      if (call.req.get_param_value("grant_type") != "refresh_token")
        return auth_error(call, 400, "unsupported_grant_type", "unsupported_grant_type");
      json body = parse_body(call.req.body, false);
      if (!body.is_object() || !body.contains("refresh_token") || !body["refresh_token"].is_string())
        return auth_error(call, 400, "validation_failed", "Refresh token is required");
      const std::string hash = token_hash(body["refresh_token"].get<std::string>());
      // The transaction spans the check of the presented token and its replacement, so that the
      // revocation, the new token and its parent link are committed together. The error returns
      // just below come before any write.
      Transaction tx(*b.db);
      auto row = b.db->query_one("SELECT user_id, family, revoked, revoked_at FROM auth_refresh_tokens WHERE token_hash = ?",
                                 {hash});
      if (!row)
        return auth_error(call, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      const std::string user_id = value_text((*row)[0]);
      const std::string family = value_text((*row)[1]);
      auto user = b.db->query_one("SELECT email FROM auth_users WHERE id = ?", {user_id});
      if (!user) return auth_error(call, 400, "user_not_found", "User not found");
      const long long now = now_seconds();
      if (std::get<std::int64_t>((*row)[2]) != 0) {
        // A token spent by a rotation shortly before is presented again (its
        // answer may have been lost): while the session still runs on the
        // token that replaced it, that token is answered again with a new
        // access token.
        const auto* spent_at = std::get_if<std::int64_t>(&(*row)[3]);
        // Only a rotation sets revoked_at, so a token revoked by a sign-out without having been
        // rotated never qualifies. With an interval of 10, a token spent at 1000 is accepted again
        // at 1009 but not at 1010; an interval of 0 turns reuse off.
        if (spent_at && now - *spent_at < b.refresh_reuse_interval.load()) {
          // The replacement must itself be unspent. If the client has already rotated it, or the
          // session was signed out, no row matches and the request falls through to ending the
          // session, even inside the interval.
          auto child = b.db->query_one(
              "SELECT token FROM auth_refresh_tokens WHERE family = ? AND parent = ? AND revoked = 0 AND token IS NOT NULL",
              {family, hash});
          if (child) {
            // Only the access token is new: the session goes on with the
            // refresh token it has.
            Tokens t = access_token_of(b, user_id, value_text((*user)[0]), b.access_token_ttl.load(), family);
            t.refresh_token = value_text((*child)[0]);
            tx.commit();
            json reply = token_reply(t, b.access_token_ttl.load());
            reply["user"] = user_json(b, user_id);
            return send_json(call.res, 200, reply);
          }
        }
        // Otherwise someone may hold a copy, so the whole session ends.
        b.db->execute("UPDATE auth_refresh_tokens SET revoked = 1 WHERE family = ?", {family});
        // Unlike the earlier error returns, this one has changed rows, so it must commit before
        // answering for the session to stay ended.
        tx.commit();
        return auth_error(call, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
      }
      // Only the presented token is revoked here, not its family, and the time recorded starts its
      // reuse interval.
      b.db->execute("UPDATE auth_refresh_tokens SET revoked = 1, revoked_at = ? WHERE token_hash = ?",
                    {static_cast<std::int64_t>(now), hash});
      Tokens t = issue_tokens(b, user_id, value_text((*user)[0]), std::nullopt, family);
      // The parent is stored as the digest of the spent token, which is what a repeated request
      // computes from the token it presents. Without this link the lookup of the replacement would
      // find nothing and a mere retry would end the session.
      b.db->execute("UPDATE auth_refresh_tokens SET parent = ? WHERE token_hash = ?", {hash, token_hash(t.refresh_token)});
      tx.commit();
      json reply = token_reply(t, b.access_token_ttl.load());
      reply["user"] = user_json(b, user_id);
      send_json(call.res, 200, reply);
    });
  });

  // The sign-in service's health check: its name and version.
  b.http.Get("/auth/v1/health", [&b](const httplib::Request& req, httplib::Response& res) {
    run_route(b, req, res, [](Call& call) {
      authenticate(call.b, call.req, BearerNeed::Optional, Service::Auth);
      send_json(call.res, 200, json{{"version", "localbackend"}, {"name", "GoTrue"}, {"description", "stand-in"}});
    });
  });

  // The user of a live session: after a sign-out (or a refresh token spent
  // twice) the session's access tokens no longer reach it.
  b.http.Get("/auth/v1/user", [&b](const httplib::Request& req, httplib::Response& res) {
    run_route(b, req, res, [](Call& call) {
      Caller c = authenticate(call.b, call.req, BearerNeed::Required, Service::Auth);
      const std::string session = session_of(call.b, call.req);
      // A token that names no session skips this check. For the others, one unrevoked refresh
      // token in the family is enough.
      if (!session.empty() && !session_alive(call.b, session))
        return auth_error(call, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
      send_json(call.res, 200, user_json(call.b, c.user_id));
    });
  });

  // Ends the token's session (scope=local), every session of the user
  // (scope=global, the default) or the others (scope=others).
  b.http.Post("/auth/v1/logout", [&b](const httplib::Request& req, httplib::Response& res) {
    run_route(b, req, res, [](Call& call) {
      Caller c = authenticate(call.b, call.req, BearerNeed::Required, Service::Auth);
      // Only an absent parameter means global; an empty "scope=" matches no case below and is
      // refused with 400.
      const std::string scope = call.req.has_param("scope") ? call.req.get_param_value("scope") : "global";
      // This is empty when the token names no session. Families are never empty, so "local" then
      // revokes nothing and "others" revokes every session of the user.
      const std::string session = session_of(call.b, call.req);
      if (scope == "local")
        call.b.db->execute("UPDATE auth_refresh_tokens SET revoked = 1 WHERE user_id = ? AND family = ?", {c.user_id, session});
      else if (scope == "others")
        call.b.db->execute("UPDATE auth_refresh_tokens SET revoked = 1 WHERE user_id = ? AND family <> ?", {c.user_id, session});
      else if (scope == "global")
        call.b.db->execute("UPDATE auth_refresh_tokens SET revoked = 1 WHERE user_id = ?", {c.user_id});
      else
        return auth_error(call, 400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
      call.res.status = 204;
    });
  });
}

}  // namespace localbackend
