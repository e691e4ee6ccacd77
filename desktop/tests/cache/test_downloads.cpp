// Resumable downloads into the cache, against the stand-in's signed storage
// addresses: resume after a cut, progress events, replies without a length,
// ranges that do not continue the side file, refused ranges and stalls.
#include "cache/cache.hpp"
#include "support/catalog_harness.hpp"
#include "backend/file_url.hpp"
#include "backend/curl_handle.hpp"
#include "support/trickle_server.hpp"
#include "support/cache_files.hpp"
#include "cache/file_check.hpp"

#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::testing;
using namespace std::chrono_literals;

namespace {

// A server that answers every request as an HTTP/1.0 server may: 200, no
// length, the body, and the end of the body where the connection closes.
class CloseDelimitedServer {
 public:
  explicit CloseDelimitedServer(std::string body) : body_(std::move(body)) {
    std::tie(fd_, port_) = loopback_listener(4);
    thread_ = std::thread([this] {
      for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0;) {
        std::string request;
        char buf[4096];
        for (ssize_t n; request.find("\r\n\r\n") == std::string::npos && (n = ::read(client, buf, sizeof buf)) > 0;)
          request.append(buf, static_cast<std::size_t>(n));
        const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body_;
        (void)!::write(client, answer.data(), answer.size());
        ::close(client);
      }
    });
  }
  ~CloseDelimitedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

 private:
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class Downloads : public CatalogBackend {
 protected:
  void SetUp() override {
    CatalogBackend::SetUp();
    seed("products", {product("AB-100", "2026-01-01T00:00:00.000+00:00")});
    body.resize(300000);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7) % 26);
    put_object("thumbs", "acme/AB-100/thumb.webp", body);
    auto url = request_image_url(*state->backend, *state->session.get(), "AB-100", "thumb", 0);
    ASSERT_TRUE(url) << url.error();
    address = *url;
    // A kind without a signature of its own (file_check.hpp): what is
    // tested here is how a transfer goes, whatever it carries.
    target = cache_root() / "textures" / "acme" / "ab-100" / "wood.tga";
  }
  // Notes the stored file's version beside the side file, as the answer
  // that began it would have (a side file is resumed only then).
  void note_origin() {
    auto got = client->Get(address.substr(address.find("/storage/")));
    ASSERT_TRUE(got && !got->get_header_value("ETag").empty());
    write_text(part_origin_path(target), Json{{"etag", got->get_header_value("ETag")}}.dump());
  }
  std::vector<OJson> progress() {
    std::vector<OJson> out;
    for (const auto& p : handle->events("download-progress")) out.push_back(OJson::parse(p));
    return out;
  }
  std::string body;
  std::string address;
  fs::path target;
};

}  // namespace

TEST_F(Downloads, ResumesACutTransferWithARange) {
  fault({{"path", "/storage/v1/object/sign/*"}, {"cut_after", 100000}});
  auto first = download_resumable(address, target, handle.get(), "AB-100");
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("indirme kesildi: ")) << first.error();
  EXPECT_FALSE(fs::exists(target));
  const auto kept = fs::file_size(part_path(target));
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, 100000u);
  auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["received"], kept);
  EXPECT_EQ(events.back()["total"], body.size());

  auto second = download_resumable(address, target, handle.get(), "AB-100");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_text(target), body);
  EXPECT_FALSE(fs::exists(part_path(target)));
  events = progress();
  const OJson& resumed = events.at(events.size() - 1);
  EXPECT_EQ(resumed["received"], body.size());
  EXPECT_EQ(resumed["total"], body.size());
  EXPECT_EQ(resumed["sku"], "AB-100");
  // The first event of the second attempt counts the kept bytes too.
  std::size_t i = 0;
  while (events[i]["received"].get<std::size_t>() <= kept) ++i;
  EXPECT_GT(events[i]["received"].get<std::size_t>(), kept);
  EXPECT_EQ(events[i].dump().substr(0, 12), R"({"received":)");
}

TEST_F(Downloads, ProgressWithoutALengthHasTotalNull) {
  fault({{"path", "/storage/v1/object/sign/*"}, {"chunked", true}});
  ASSERT_TRUE(download_resumable(address, target, handle.get(), "AB-100"));
  EXPECT_EQ(read_text(target), body);
  auto events = progress();
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_TRUE(e["total"].is_null()) << e.dump();
  EXPECT_EQ(events.back()["received"], body.size());
  // Without an event handle nothing is sent.
  fs::remove(target);
  ASSERT_TRUE(download_resumable(address, target, nullptr, "AB-100"));
  EXPECT_EQ(progress().size(), events.size());
}

// A 206 whose range does not start at the side file's size used to be
// appended, leaving a corrupt file under the final name. Now the download
// starts again from zero.
TEST_F(Downloads, RangeThatDoesNotContinueTheSideFileStartsAgain) {
  fault({{"path", "/storage/v1/object/sign/*"}, {"cut_after", 5000}});
  ASSERT_FALSE(download_resumable(address, target, nullptr, "AB-100"));
  ASSERT_EQ(fs::file_size(part_path(target)), 5000u);
  client->Delete("/__test/requests");
  fault({{"path", "/storage/v1/object/sign/*"},
         {"status", 206},
         {"body", "0123456789"},
         {"headers", {{"Content-Range", fmt::format("bytes 0-9/{}", body.size())}}}});
  auto r = download_resumable(address, target, nullptr, "AB-100");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_text(target), body);
  EXPECT_EQ(requests("GET /storage/v1/object/sign/thumbs/acme/AB-100/thumb.webp"), 2);
}

TEST_F(Downloads, RefusedRepliesAndTheSideFile) {
  struct Case {
    int status;
    const char* error;
  } cases[] = {{404, "indirme başarısız (404 Not Found)"}, {500, "indirme başarısız (500 Internal Server Error)"}};
  for (const auto& c : cases) {
    write_text(part_path(target), "partial");
    fault({{"path", "/storage/v1/object/sign/*"}, {"status", c.status}});
    auto r = download_resumable(address, target, nullptr, "AB-100");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(read_text(part_path(target)), "partial");
    EXPECT_FALSE(fs::exists(target));
  }
  // A 416 to the side file's range, the file's size unsaid: the side file
  // matches nothing on the server, and the file is fetched again at once,
  // never shown as a failure.
  note_origin();
  client->Delete("/__test/requests");
  fault({{"path", "/storage/v1/object/sign/*"}, {"status", 416}});
  ASSERT_TRUE(download_resumable(address, target, nullptr, "AB-100"));
  EXPECT_EQ(read_text(target), body);
  EXPECT_EQ(requests("GET /storage/v1/object/sign/thumbs/acme/AB-100/thumb.webp"), 2);
  // A side file that holds the whole file (an answer before announced more
  // than it sent): the stand-in answers its range 416 with the file's size,
  // which is the side file's, and the side file is the file.
  fs::remove(target);
  write_text(part_path(target), body);
  note_origin();
  client->Delete("/__test/requests");
  ASSERT_TRUE(download_resumable(address, target, nullptr, "AB-100"));
  EXPECT_EQ(read_text(target), body);
  EXPECT_FALSE(fs::exists(part_path(target)));
  EXPECT_EQ(requests("GET /storage/v1/object/sign/thumbs/acme/AB-100/thumb.webp"), 1);
  // A side file longer than the file (it shrank on the server): fetched again.
  fs::remove(target);
  write_text(part_path(target), body + "more");
  ASSERT_TRUE(download_resumable(address, target, nullptr, "AB-100"));
  EXPECT_EQ(read_text(target), body);
  // A server that ignores the range (200): not taken as the rest, but
  // asked for as the whole file; that answer replaces the side file.
  fs::remove(target);
  fault({{"path", "/storage/v1/object/sign/*"}, {"cut_after", 1000}});
  ASSERT_FALSE(download_resumable(address, target, nullptr, "AB-100"));
  ASSERT_EQ(fs::file_size(part_path(target)), 1000u);
  client->Delete("/__test/requests");
  fault({{"path", "/storage/v1/object/sign/*"}, {"status", 200}, {"body", "whole"}, {"count", 2}});
  ASSERT_TRUE(download_resumable(address, target, nullptr, "AB-100"));
  EXPECT_EQ(read_text(target), "whole");
  EXPECT_EQ(requests("GET /storage/v1/object/sign/thumbs/acme/AB-100/thumb.webp"), 2);
}

// Without time limits one stalled connection held its download (and the
// brand's thumbnail task) until the program ended.
TEST_F(Downloads, AStalledConnectionIsAbandoned) {
  SilentServer silent;
  const auto start = std::chrono::steady_clock::now();
  auto r = download_resumable(silent.url("/x"), target, nullptr, "AB-100", DownloadLimits{1s, 1s});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("ağ hatası: ")) << r.error();
  EXPECT_LT(took, 10s);
  EXPECT_GT(DownloadLimits{}.stall.count(), 0);
}

// The program's stop ends a download on its way: what came stays in the
// side file for the next start, and nothing appears under the file's name.
TEST_F(Downloads, TheStopEndsADownloadAndKeepsItsSideFile) {
  struct AllowAgain {
    ~AllowAgain() { allow_transfers(); }
  } allow_again;
  TrickleServer slow(20ms);
  auto done = std::async(std::launch::async, [&] {
    return download_resumable(slow.url("/x"), target, nullptr, "AB-100", DownloadLimits{10s, 600s});
  });
  const fs::path side = part_path(target);
  for (int i = 0; i < 3000 && !(fs::exists(side) && fs::file_size(side) >= 3); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(side));
  cancel_transfers();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  auto r = done.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("indirme kesildi: ")) << r.error();
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(fs::exists(side));
  EXPECT_GE(fs::file_size(side), 3u);
  EXPECT_EQ(read_text(side), std::string(fs::file_size(side), 'x'));
}

// A download used to be stored whatever its size (1.5 GB for a model whose
// row says 0.003 MB). A reply that announces more than its bound is refused
// before a byte is kept; one without a length is stopped when it passes the
// bound. Either way nothing is left, not even the side file.
TEST_F(Downloads, AFileBeyondItsBoundIsStoppedAndNothingKept) {
  DownloadLimits limits;
  for (bool chunked : {false, true}) {
    if (chunked) fault({{"path", "/storage/v1/object/sign/*"}, {"chunked", true}});
    limits.max_bytes = body.size() - 1;
    write_text(part_path(target), std::string(10, 'a'));  // resumed from 10
    auto r = download_resumable(address, target, nullptr, "AB-100", limits);
    ASSERT_FALSE(r) << chunked;
    EXPECT_EQ(r.error(), kOversizeDownloadText);
    EXPECT_FALSE(fs::exists(target)) << chunked;
    EXPECT_FALSE(fs::exists(part_path(target))) << chunked;

    if (chunked) fault({{"path", "/storage/v1/object/sign/*"}, {"chunked", true}});
    limits.max_bytes = body.size();
    ASSERT_TRUE(download_resumable(address, target, nullptr, "AB-100", limits)) << chunked;
    EXPECT_EQ(read_text(target), body);
    fs::remove(target);
  }
  // The bound of a declared size: three times it and 32 MiB more (rounded
  // rows often say 0); none without a usable size.
  EXPECT_EQ(declared_size_bound(0.0), 32u << 20);
  EXPECT_EQ(declared_size_bound(10.0), (30u << 20) + (32u << 20));
  EXPECT_EQ(declared_size_bound(std::nullopt), std::nullopt);
  EXPECT_EQ(declared_size_bound(-1.0), std::nullopt);
}

// An answer that states neither a length nor a range and ends where its
// connection closes shows nothing of whether the file came whole: a file
// whose kind does not mark its own end is not stored from it, and the
// words say so; a picture, whose bytes mark their end, is stored.
TEST_F(Downloads, AnAnswerEndedOnlyByItsConnectionIsNoProofOfAWholeFile) {
  {
    CloseDelimitedServer server(body);
    auto r = download_resumable(server.url("/wood.tga"), target, nullptr, "AB-100");
    ASSERT_FALSE(r) << "a file whose end nothing showed was stored";
    EXPECT_EQ(r.error(), refused_download_text(FileVerdict::unconfirmed));
    EXPECT_FALSE(fs::exists(target));
  }
  const std::string png = png_picture(5000);
  CloseDelimitedServer server(png);
  const fs::path picture = cache_root() / "images" / "acme" / "p.png";
  auto r = download_resumable(server.url("/p.png"), picture, nullptr, "AB-100");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(read_text(picture) == png);
}

// A full disk is said as a full disk, with the file that could not be
// written (here the side file leads to the device that is always full);
// nothing is left of it.
TEST_F(Downloads, AFullDiskIsSaidWithItsFile) {
  fs::create_directories(target.parent_path());
  fs::create_symlink("/dev/full", part_path(target));
  auto r = download_resumable(address, target, nullptr, "AB-100");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Diskte yer kalmadı: " + part_path(target).string());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(fs::symlink_status(part_path(target))));
}
