#pragma once
// The HTTP client over libcurl. libcurl is set up once per process, by the first client made.

#include <memory>

#include "platform/api/http.hpp"

namespace lirevo::linux_backend {

std::shared_ptr<HttpClient> make_curl_http_client();

}  // namespace lirevo::linux_backend
