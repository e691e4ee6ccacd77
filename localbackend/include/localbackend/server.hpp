// The stand-in for the hosted backend service: authentication by e-mail
// code, REST over tables, procedures, object storage and functions, served
// on 127.0.0.1 from one data folder. Tests start it in-process; the program
// tarn-localbackend wraps it for local runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace localbackend {

struct Options {
  std::filesystem::path data_dir;  // created when missing; holds keys, database and stored objects
  int port = 0;                    // 0: an ephemeral port
  bool seed_demo = false;          // load the demo data set (once per data folder)
  bool print_codes = true;         // print e-mail codes on standard error
  int access_token_ttl = 3600;     // seconds
  // Seconds after its rotation during which a spent refresh token gets the
  // session's current tokens again (a client whose answer was lost asks
  // once more), as the hosted service allows; after that it ends the session.
  int refresh_reuse_interval = 10;
  int otp_ttl = 600;               // seconds an e-mail code stays valid
  int signed_url_ttl = 3600;       // seconds a signed storage address stays valid
  std::uint64_t upload_limit = 50ull * 1024 * 1024;  // per object, direct uploads (413 above)
  std::uint64_t part_size = 5ull * 1024 * 1024;      // multipart plan part size
  bool multipart = true;           // create-upload offers multipart (probe 200) or not (409)
  long long max_rows = 1000;       // > 0: a table read or a procedure's set answers at most this many rows, as the
                                   // hosted service does (its default is 1,000); 0 lifts the cap
};

// What a sign-in yields.
struct Tokens {
  std::string access_token;
  std::string refresh_token;
  std::string user_id;
  std::string email;
  long long expires_at = 0;
};

// One fault to inject into the next requests of a route.
struct Fault {
  std::string method{};  // empty: any method
  std::string path{};   // exact path, or a prefix ending in '*'
  int count = 1;        // how many requests it hits
  int status = 0;       // answer this status (with `body`) instead of running the route
  std::string body{};
  long long cut_after = -1;  // >= 0: run the route, then drop the connection after this many body bytes
  bool chunked = false;      // run the route; a stored object is sent without a stated length
  std::map<std::string, std::string> headers{};  // extra reply headers of an injected `status`
  int delay_ms = 0;          // > 0: wait this long before answering (alone: then run the route as usual)
  int answer_delay_ms = 0;   // > 0: run the route, then wait this long before its answer goes
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 and serves on a background thread. Throws on failure.
  void start();
  // Stops serving; safe to call twice.
  void stop();
  // Blocks until stop() has been called (from another thread or a signal).
  void wait();

  std::string base_url() const;  // http://127.0.0.1:PORT
  int port() const;
  std::string anon_key() const;

  // The last e-mail code issued to this address (lower-cased match).
  std::optional<std::string> last_code(const std::string& email) const;
  // Signs in without a code (creating the user and profile when new); a
  // negative ttl gives an already expired access token.
  Tokens sign_in(const std::string& email, std::optional<int> ttl_seconds = std::nullopt);
  // The demo accounts to sign in with, one line each (after --seed demo).
  std::vector<std::string> demo_accounts() const;
  // Makes a platform administrator of the user with this e-mail.
  void set_role(const std::string& email, const std::string& role);

  // Caps every table read and every set a procedure answers at this many
  // rows (0: no cap), like the hosted service's row limit.
  void set_max_rows(long long rows);
  // Changes Options::refresh_reuse_interval while serving.
  void set_refresh_reuse_interval(int seconds);

  void add_fault(const Fault& f);
  void clear_faults();
  std::map<std::string, int> request_counts() const;  // "METHOD /path" -> count
  void reset_request_counts();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace localbackend
