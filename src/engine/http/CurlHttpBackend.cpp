#include "engine/http/HttpClient.h"

namespace tevo::engine {
namespace {

class PlaceholderBackend final : public HttpBackend {
 public:
  void Start(const std::shared_ptr<HttpTransfer>& t) override {
    t->error = "no HTTP backend";
    t->done.store(true, std::memory_order_release);
  }
  void Abort(const std::shared_ptr<HttpTransfer>&) override {}
};

}  // namespace

std::unique_ptr<HttpBackend> CreateCurlHttpBackend() { return std::make_unique<PlaceholderBackend>(); }

}  // namespace tevo::engine
