// Compressed answers from outside, which the download decodes itself: whole
// streams of either wrapping and of several members, and hostile ones (cut
// at any point, a header alone, a wrong checksum, bytes that are no stream,
// a stream after the end, a header field that runs past the body, a small
// stream that unpacks to far more than the file may hold). Each ends with a
// verdict, no cut or garbled file is stored, and once the answer is whole
// the whole file is.
#include "cache/cache.hpp"
#include "core/paths.hpp"
#include "support/cache_files.hpp"
#include "support/test_support.hpp"

#include <httplib.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace tarn;
using namespace tarn::testing;
using namespace std::chrono_literals;

namespace {

// `bytes` packed as gzip (`gzip`) or as a zlib stream.
std::string packed(std::string_view bytes, bool gzip = true) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

// A server whose one answer is set by the test, sent as it is.
class RawServer {
 public:
  RawServer() {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      if (!encoding_.empty()) res.set_header("Content-Encoding", encoding_);
      res.set_content(body_, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~RawServer() {
    server_.stop();
    thread_.join();
  }
  void answer(std::string encoding, std::string body) {
    std::lock_guard lock(mutex_);
    encoding_ = std::move(encoding);
    body_ = std::move(body);
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string encoding_, body_;
};

class CompressedAnswers : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_app_dirs());
  }
};

}  // namespace

TEST_F(CompressedAnswers, HostileStreamsStoreNothingButTheWholeFile) {
  RawServer server;
  const std::string file = png_picture(20'000);
  const std::string gz = packed(file), zlib = packed(file, false);
  ASSERT_FALSE(gz.empty());
  ASSERT_FALSE(zlib.empty());
  std::string bad_checksum = gz;
  bad_checksum[bad_checksum.size() - 6] ^= 0x5A;  // the CRC-32 of the trailer
  // A header that says an extra field of 65,535 bytes follows (FEXTRA).
  std::string long_extra = gz.substr(0, 10);
  long_extra[3] = 0x04;
  long_extra += std::string("\xFF\xFF", 2) + std::string(100, 'e');
  struct Case {
    const char* what;
    std::string encoding;
    std::string body;
    bool stored;  // the file is stored from this answer alone
  } cases[] = {
      {"gzip, whole", "gzip", gz, true},
      {"zlib, whole", "deflate", zlib, true},
      {"x-gzip, whole", "x-gzip", gz, true},
      {"two members", "gzip", packed(file.substr(0, 7000)) + packed(file.substr(7000)), true},
      {"cut in the middle", "gzip", gz.substr(0, gz.size() / 2), false},
      {"cut before its checksum", "gzip", gz.substr(0, gz.size() - 8), false},
      {"cut one byte short", "gzip", gz.substr(0, gz.size() - 1), false},
      {"the header alone", "gzip", gz.substr(0, 10), false},
      {"two bytes", "gzip", gz.substr(0, 2), false},
      {"no body", "gzip", "", false},
      {"a wrong checksum", "gzip", bad_checksum, false},
      {"bytes that are no stream", "gzip", file, false},
      {"a whole stream, then bytes that are none", "gzip", gz + std::string(40, '\xAB'), false},
      {"an extra field longer than the body", "gzip", long_extra, false},
      {"an encoding not decoded", "br", gz, false},
  };
  const fs::path target = cache_root() / "images" / "acme" / "x.png";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.answer(c.encoding, c.body);
    auto got = download_resumable(server.url("/x.png"), target, nullptr, "X");
    EXPECT_EQ(bool(got), c.stored) << (got ? std::string() : got.error());
    EXPECT_EQ(fs::exists(target), c.stored);
    if (fs::exists(target)) {
      EXPECT_TRUE(read_text(target) == file);
    }
    // Once the answer is whole: the whole file, whatever the last one left.
    fs::remove(target);
    server.answer("gzip", gz);
    got = download_resumable(server.url("/x.png"), target, nullptr, "X");
    EXPECT_TRUE(got) << got.error();
    EXPECT_TRUE(fs::exists(target) && read_text(target) == file);
    fs::remove(target);
    fs::remove(part_path(target));
  }

  // A small stream that unpacks to 64 MiB, for a file that may hold 1 MiB:
  // refused once the bound is passed, with nothing kept of it.
  const std::string bomb = packed(std::string(64 << 20, '\0'));
  ASSERT_FALSE(bomb.empty());
  ASSERT_LT(bomb.size(), 1u << 20);
  server.answer("gzip", bomb);
  const fs::path other = cache_root() / "textures" / "acme" / "x" / "wood.tga";
  DownloadLimits limits;
  limits.max_bytes = 1 << 20;
  auto got = download_resumable(server.url("/wood.tga"), other, nullptr, "X", limits);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kOversizeDownloadText);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_FALSE(fs::exists(part_path(other)));
}
