// GET /__test/stream-object?bucket=B&key=K: a stored object sent with chunked
// transfer encoding, without a Content-Length, as some download servers do.
#include <fstream>

#include "backend.hpp"

namespace localbackend {

void register_stream_test_route(Backend& b) {
  b.http.Get("/__test/stream-object", [&b](const httplib::Request& req, httplib::Response& res) {
    const std::string bucket = req.get_param_value("bucket"), key = req.get_param_value("key");
    if (!b.buckets.count(bucket) || !safe_object_key(key)) return send_json(res, 400, json{{"error", "bad object"}});
    auto file = std::make_shared<std::ifstream>(object_path(b, bucket, key), std::ios::binary);
    if (!*file) return send_json(res, 404, json{{"error", "Object not found"}});
    res.set_chunked_content_provider("application/octet-stream", [file](size_t, httplib::DataSink& sink) {
      char buf[1024];
      file->read(buf, sizeof buf);
      if (file->gcount() > 0) sink.write(buf, static_cast<size_t>(file->gcount()));
      if (!*file) sink.done();
      return true;
    });
  });
}

}  // namespace localbackend
