// Routes under /__test/ that exist only in this stand-in: they let tests and
// scripts read e-mail codes, put rows in place, count requests and make the
// next requests of a route fail.
#include <fmt/format.h>

#include "backend.hpp"
#include "rest.hpp"
#include "schema.hpp"

namespace localbackend {

namespace {

// Runs one route's handler and turns whatever it throws into an error reply, so handlers can throw
// at any depth and send only their success answer. With json_body false, f gets a null json and
// the request body stays unparsed, which the object route needs for raw bytes.
void control(Backend& b, const httplib::Request& req, httplib::Response& res, const std::function<void(const json&)>& f,
             bool json_body = true) {
  (void)b;
  // Parsing sits inside the try, so a body that cannot be read is answered the same way as an
  // error from f. The handlers are tried from top to bottom, so the general std::exception has to
  // stay last.
  try {
    f(json_body ? parse_body(req.body, true) : json());
  } catch (const ApiError& e) {
    send_pgrst_error(res, e.status, e.code, e.message, e.details, e.hint);
  } catch (const DbError& e) {
    // A database refusal, such as a broken constraint while seeding, answers 409 with the
    // database's own error number as the code.
    send_pgrst_error(res, 409, std::to_string(e.code), e.what());
  } catch (const std::exception& e) {
    // Type errors of the json library end here too: body.value("count", 1) throws when "count" is
    // a string, and the caller gets a 400.
    send_pgrst_error(res, 400, "TEST", e.what());
  }
}

// Finds the table that a request body names. It also proves that the body is an object, which the
// callers rely on, because json's value() throws on anything else.
const TableDef& table_of(Backend& b, const json& body) {
  if (!body.is_object() || !body.contains("table") || !body["table"].is_string())
    throw ApiError{400, "TEST", "\"table\" is required", std::nullopt, std::nullopt};
  // From here on the callers put t.name, the schema's own spelling, into SQL and not the text of
  // the request.
  const TableDef* t = b.schema.table(body["table"]);
  if (!t) throw ApiError{404, "PGRST205", "unknown table", std::nullopt, std::nullopt};
  return *t;
}

// "col = ? AND ..." from a {"col": value} object, names checked.
Predicate match_of(const TableDef& t, const json& match) {
  // The condition "1" is true for every row, so a match that is absent, null or an empty object
  // selects the whole table, for the update route as well.
  Predicate p{"1", {}};
  if (match.is_null()) return p;
  if (!match.is_object()) throw ApiError{400, "TEST", "\"match\" must be an object", std::nullopt, std::nullopt};
  std::string sql;
  for (auto it = match.begin(); it != match.end(); ++it) {
    // Column names cannot be bound as parameters, so each key must be a column of the schema
    // before its name enters the SQL; the values are bound.
    const Column* c = t.column(it.key());
    if (!c) throw ApiError{400, "42703", "unknown column " + it.key(), std::nullopt, std::nullopt};
    // In SQL "= NULL" is never true, so a null needs IS NULL. It takes no placeholder and
    // therefore adds no parameter.
    if (it->is_null()) {
      sql += std::string(sql.empty() ? "" : " AND ") + "{t}." + quote_ident(c->name) + " IS NULL";
    } else {
      // {"status": "new"} becomes {t}.status = ? (the name quoted) with one parameter. Placeholder
      // and parameter are added together, which keeps both in the same order; {t} stands for the
      // table until the predicate is rendered.
      sql += std::string(sql.empty() ? "" : " AND ") + "{t}." + quote_ident(c->name) + " = ?";
      p.params.push_back(to_db_value(t, *c, it.value()));
    }
  }
  if (!sql.empty()) p.sql = sql;
  return p;
}

// Reads through select_as as an administrator without a user id, so the caller of the test route
// needs no account. The result goes through text and back to become a plain json value.
json rows_where(Backend& b, const TableDef& t, const Predicate& where) {
  Caller system;
  system.admin = true;
  return json::parse(select_as(b, system, t.name, "*", where).dump());
}

}  // namespace

// Every handler holds b by reference, so b must stay at the same place for as long as its server
// answers requests.
void register_test_routes(Backend& b) {
  b.http.Get("/__test/last-code", [&b](const httplib::Request& req, httplib::Response& res) {
    control(b, req, res, [&](const json&) {
      const std::string email = lower_ascii(trim(req.get_param_value("email")));
      // The lock lasts until the reply is built, because `it` points into the shared map and would
      // dangle if another thread removed the entry.
      std::lock_guard lock(b.control_mu);
      auto it = b.otps.find(email);
      if (it == b.otps.end()) return send_json(res, 404, json{{"message", "no code for " + email}});
      send_json(res, 200, json{{"email", email}, {"code", it->second.code}, {"expires_at", it->second.expires_at}});
    });
  });

  // Signs a user in without the e-mail code: ensure_user gives the id for the address, and tokens
  // are issued for it at once. The address is trimmed and lowercased just as in last-code, so both
  // routes mean the same user.
  b.http.Post("/__test/sign-in", [&b](const httplib::Request& req, httplib::Response& res) {
    control(b, req, res, [&](const json& body) {
      if (!body.is_object() || !body.contains("email") || !body["email"].is_string())
        throw ApiError{400, "TEST", "\"email\" is required", std::nullopt, std::nullopt};
      std::string email = lower_ascii(trim(body["email"].get<std::string>()));
      std::string id = ensure_user(b, email);
      if (body.contains("role") && body["role"].is_string())
        b.db->execute("UPDATE profiles SET role = ? WHERE id = ?", {body["role"].get<std::string>(), id});
      // Without a whole-number "ttl" the value stays empty and the reply reports the current
      // access_token_ttl; with {"ttl": 5} both issue_tokens and the reply get 5.
      std::optional<int> ttl;
      if (body.contains("ttl") && body["ttl"].is_number_integer()) ttl = body["ttl"].get<int>();
      Tokens t = issue_tokens(b, id, email, ttl);
      json reply = token_reply(t, ttl.value_or(b.access_token_ttl.load()));
      reply["user"] = json{{"id", id}, {"email", email}};
      send_json(res, 200, reply);
    });
  });

  b.http.Post("/__test/seed", [&b](const httplib::Request& req, httplib::Response& res) {
    control(b, req, res, [&](const json& body) {
      const TableDef& t = table_of(b, body);
      // Missing "rows" count as an empty list.
      send_json(res, 201, system_insert(b, t.name, body.value("rows", json::array())));
    });
  });

  // A large workspace for one user, for measures of the program: `projects`
  // projects of `items` items each (every item with a note) and `favorites`
  // favourites. Products of the stored catalogue are used first, made-up
  // ids after them; the user's workspace revision moves on by one.
  b.http.Post("/__test/seed-workspace", [&b](const httplib::Request& req, httplib::Response& res) {
    control(b, req, res, [&](const json& body) {
      if (!body.is_object() || !body.contains("email") || !body["email"].is_string())
        throw ApiError{400, "TEST", "\"email\" is required", std::nullopt, std::nullopt};
      // A missing count is 0, so a caller can ask for favourites alone. All three counts are
      // checked before the user or any row is written.
      auto count = [&](const char* key, std::int64_t most) {
        const std::int64_t n = body.value(key, std::int64_t{0});
        if (n < 0 || n > most) throw ApiError{400, "TEST", fmt::format("\"{}\" out of range", key), std::nullopt, std::nullopt};
        return n;
      };
      const std::int64_t projects = count("projects", 10000), items = count("items", 1000),
                         favorites = count("favorites", 100000);
      const std::string user = ensure_user(b, lower_ascii(trim(body["email"].get<std::string>())));
      // One transaction holds all the inserts. Without it SQLite would commit each insert on its
      // own, which is very slow for thousands of rows, and a failure could leave half a workspace.
      Transaction tx(*b.db);
      // The larger of the two counts covers every index asked for below, so one query is enough.
      // The order by SKU ties an index to the same product as long as the catalogue stays the
      // same.
      std::vector<std::vector<DbValue>> products = b.db->query(
          "SELECT p.id, p.sku, p.name, b.name FROM products p JOIN brands b ON b.id = p.brand_id ORDER BY p.sku LIMIT ?",
          {std::max(items, favorites)});
      // Returns id, SKU, name and brand, in the query's column order. With 3 stored products,
      // product(3) is the first made-up one, SEED-00003. Its id is new on every call, so the same
      // index in two projects shares the SKU but not the product id.
      auto product = [&](std::int64_t i) -> std::vector<DbValue> {
        if (i < static_cast<std::int64_t>(products.size())) return products[static_cast<std::size_t>(i)];
        return {DbValue(new_uuid()), DbValue(fmt::format("SEED-{:05}", i)), DbValue(fmt::format("Örnek ürün {}", i)),
                DbValue(std::string("Örnek Marka"))};
      };
      for (std::int64_t p = 0; p < projects; ++p) {
        const std::string project = new_uuid();
        b.db->execute("INSERT INTO user_projects (id, profile_id, name, client_name, description) VALUES (?, ?, ?, ?, ?)",
                      {project, user, fmt::format("Proje {:03}", p + 1), fmt::format("Müşteri {}", p + 1),
                       fmt::format("Ölçüm projesi {}", p + 1)});
        // Each project starts again at product 0. Quantities run from 1 to 9 and repeat: i = 8
        // gives 9, i = 9 gives 1. The sort order counts from 1.
        for (std::int64_t i = 0; i < items; ++i) {
          const auto row = product(i);
          b.db->execute(
              "INSERT INTO project_items (id, project_id, product_id, quantity, note, sort_order, snapshot_sku, "
              "snapshot_name, snapshot_brand, snapshot_w_cm, snapshot_d_cm, snapshot_h_cm) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 120.5, 80, 75)",
              {new_uuid(), project, row[0], std::int64_t{1 + i % 9}, fmt::format("Proje {} kalem {} için not", p + 1, i + 1),
               i + 1, row[1], row[2], row[3]});
        }
      }
      for (std::int64_t f = 0; f < favorites; ++f) {
        const auto row = product(f);
        // OR IGNORE skips a favourite that would break a unique key, so seeding the same user
        // again does not fail on stored products already marked.
        b.db->execute("INSERT OR IGNORE INTO user_favorites (profile_id, product_id, snapshot_sku, snapshot_name, "
                      "snapshot_brand) VALUES (?, ?, ?, ?, ?)",
                      {user, row[0], row[1], row[2], row[3]});
      }
      // The first seeding inserts revision 1; later ones hit the conflict and add 1 to the stored
      // number. Being in the same transaction, the new revision never shows without the new rows.
      b.db->execute(fmt::format("INSERT INTO workspace_revisions (profile_id, revision) VALUES (?, 1) ON CONFLICT "
                                "(profile_id) DO UPDATE SET revision = revision + 1, updated_at = {}",
                                kNowSql),
                    {user});
      tx.commit();
      // The numbers are those asked for, with items as a total: 3 projects of 20 items report 60.
      send_json(res, 201, json{{"user", user}, {"projects", projects}, {"items", projects * items}, {"favorites", favorites}});
    });
  });

  b.http.Post("/__test/select", [&b](const httplib::Request& req, httplib::Response& res) {
    control(b, req, res, [&](const json& body) {
      const TableDef& t = table_of(b, body);
      send_json(res, 200, rows_where(b, t, match_of(t, body.value("match", json()))));
    });
  });

  b.http.Post("/__test/update", [&b](const httplib::Request& req, httplib::Response& res) {
    control(b, req, res, [&](const json& body) {
      const TableDef& t = table_of(b, body);
      Predicate where = match_of(t, body.value("match", json()));
      json set = body.value("set", json::object());
      // An empty "set" would leave nothing between SET and WHERE, which is not valid SQL.
      if (!set.is_object() || set.empty()) throw ApiError{400, "TEST", "\"set\" must be a non-empty object", std::nullopt, std::nullopt};
      std::string sets;
      std::vector<DbValue> params;
      for (auto it = set.begin(); it != set.end(); ++it) {
        const Column* c = t.column(it.key());
        if (!c) throw ApiError{400, "42703", "unknown column " + it.key(), std::nullopt, std::nullopt};
        sets += (sets.empty() ? "" : ", ") + quote_ident(c->name) + " = ?";
        params.push_back(to_db_value(t, *c, it.value()));
      }
      // Placeholders are filled by position and SET stands before WHERE, so the match parameters
      // must follow the set parameters. Setting status where id matches binds the status first,
      // then the id.
      params.insert(params.end(), where.params.begin(), where.params.end());
      int n = b.db->execute(fmt::format("UPDATE {} SET {} WHERE {}", quote_ident(t.name), sets, where.render(quote_ident(t.name))), params);
      send_json(res, 200, json{{"updated", n}});
    });
  });

  b.http.Get("/__test/requests", [&b](const httplib::Request& req, httplib::Response& res) {
    control(b, req, res, [&](const json&) {
      std::lock_guard lock(b.control_mu);
      send_json(res, 200, json(b.counts));
    });
  });
  b.http.Delete("/__test/requests", [&b](const httplib::Request& req, httplib::Response& res) {
    control(b, req, res, [&](const json&) {
      // The counts are shared with other requests, so reading and clearing them both take
      // control_mu.
      std::lock_guard lock(b.control_mu);
      b.counts.clear();
      res.status = 204;
    });
  });

  // Queues a fault for a path. Each field left out gets a value that means no effect, apart from
  // "count", which is 1.
  b.http.Post("/__test/faults", [&b](const httplib::Request& req, httplib::Response& res) {
    control(b, req, res, [&](const json& body) {
      if (!body.is_object() || !body.contains("path") || !body["path"].is_string())
        throw ApiError{400, "TEST", "\"path\" is required", std::nullopt, std::nullopt};
      Fault f;
      f.method = body.value("method", "");
      f.path = body["path"];
      f.count = body.value("count", 1);
      f.status = body.value("status", 0);
      // A string is taken as it is, without json quotes; any other value is stored as its json
      // text. So "oops" gives oops, and {"a": 1} gives {"a":1}.
      f.body = body.contains("body") ? (body["body"].is_string() ? body["body"].get<std::string>() : body["body"].dump()) : "";
      // Off is -1 and not 0, because 0 is itself a valid place to cut.
      f.cut_after = body.value("cut_after", -1LL);
      f.chunked = body.value("chunked", false);
      // Headers whose value is not a string are passed over without an error.
      if (body.contains("headers") && body["headers"].is_object())
        for (auto it = body["headers"].begin(); it != body["headers"].end(); ++it)
          if (it->is_string()) f.headers[it.key()] = it->get<std::string>();
      f.delay_ms = body.value("delay_ms", 0);
      f.answer_delay_ms = body.value("answer_delay_ms", 0);
      // A fault must do something: a path with only a body or headers is refused, while
      // "cut_after": 0 alone is enough.
      if (f.status <= 0 && f.cut_after < 0 && !f.chunked && f.delay_ms <= 0 && f.answer_delay_ms <= 0)
        throw ApiError{400, "TEST", "give \"status\", \"cut_after\", \"chunked\", \"delay_ms\" or \"answer_delay_ms\"",
                       std::nullopt, std::nullopt};
      // The lock is taken only once the fault is complete, so a bad request never touches the
      // queue.
      std::lock_guard lock(b.control_mu);
      b.faults.push_back(f);
      send_json(res, 201, json{{"queued", b.faults.size()}});
    });
  });
  b.http.Delete("/__test/faults", [&b](const httplib::Request& req, httplib::Response& res) {
    control(b, req, res, [&](const json&) {
      std::lock_guard lock(b.control_mu);
      b.faults.clear();
      res.status = 204;
    });
  });

  b.http.Get("/__test/refresh-tokens", [&b](const httplib::Request& req, httplib::Response& res) {
    control(b, req, res, [&](const json&) {
      const std::string email = lower_ascii(trim(req.get_param_value("email")));
      // COUNT(*) gives one row even when nothing matches, so an unknown address answers 0 and not
      // 404.
      auto row = b.db->query_one(
          "SELECT COUNT(*) FROM auth_refresh_tokens t JOIN auth_users u ON u.id = t.user_id WHERE u.email = ?", {email});
      send_json(res, 200, json{{"email", email}, {"issued", row ? std::get<std::int64_t>((*row)[0]) : 0}});
    });
  });

  b.http.Post("/__test/auth-settings", [&b](const httplib::Request& req, httplib::Response& res) {
    control(b, req, res, [&](const json& body) {
      // Reads one optional setting; empty means leave it as it is. The type is checked before the
      // range, since get would throw on a string and cut a fraction.
      auto seconds = [&](const char* key, long long low) -> std::optional<int> {
        if (!body.is_object() || !body.contains(key)) return std::nullopt;
        if (!body[key].is_number_integer() || body[key].get<long long>() < low || body[key].get<long long>() > 86400)
          throw ApiError{400, "TEST", fmt::format("\"{}\" must be whole seconds from {} to 86400", key, low),
                         std::nullopt, std::nullopt};
        return body[key].get<int>();
      };
      // Both values are checked before either is stored. An interval of 5 sent with a ttl of 0
      // fails on the ttl and leaves the interval unchanged.
      auto reuse = seconds("refresh_reuse_interval", 0);
      auto ttl = seconds("access_token_ttl", 1);
      if (reuse) b.refresh_reuse_interval = *reuse;
      if (ttl) b.access_token_ttl = *ttl;
      // Reports the values in force, so a body of {} reads the settings without changing them.
      send_json(res, 200, json{{"refresh_reuse_interval", b.refresh_reuse_interval.load()},
                               {"access_token_ttl", b.access_token_ttl.load()}});
    });
  });

  b.http.Post("/__test/max-rows", [&b](const httplib::Request& req, httplib::Response& res) {
    control(b, req, res, [&](const json& body) {
      if (!body.is_object() || !body.contains("rows") || !body["rows"].is_number_integer())
        throw ApiError{400, "TEST", "\"rows\" must be an integer", std::nullopt, std::nullopt};
      // The new value applies to the whole backend until it is set again, so a test that changes
      // it affects the ones after it.
      b.max_rows = body["rows"].get<long long>();
      send_json(res, 200, json{{"max_rows", b.max_rows.load()}});
    });
  });

  // Stores the request body as an object. Bucket and key come from the query string, because the
  // body is the object's content.
  b.http.Post("/__test/object", [&b](const httplib::Request& req, httplib::Response& res) {
    control(b, req, res, [&](const json&) {
      const std::string bucket = req.get_param_value("bucket"), key = req.get_param_value("key");
      // The bucket must already be known, and the key must pass the same check that
      // support_attach_image applies to its path, before anything is written.
      if (!b.buckets.count(bucket) || !safe_object_key(key))
        throw ApiError{400, "TEST", "bad bucket or key", std::nullopt, std::nullopt};
      write_object(b, bucket, key, req.body);
      send_json(res, 201, json{{"Key", bucket + "/" + key}});
    }, false);
  });
}

}  // namespace localbackend
