#pragma once
// SHA-256 and random bytes from OpenSSL's libcrypto.

#include <memory>

#include "platform/api/digest.hpp"

namespace lirevo::linux_backend {

std::shared_ptr<Digest> make_openssl_digest();

}  // namespace lirevo::linux_backend
