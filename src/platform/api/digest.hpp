#pragma once
// SHA-256 and a cryptographically strong random source: what the online voice client's access
// tokens and identifiers are made of.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/api/net_result.hpp"

namespace lirevo {

using Sha256Digest = std::array<unsigned char, 32>;

// Safe to use from many threads at once. Errors: failed.
class Digest {
  public:
    virtual ~Digest() = default;
    virtual NetResult<Sha256Digest> sha256(std::string_view data) const = 0;
    virtual NetResult<std::string> random_bytes(std::size_t count) const = 0;
};

}  // namespace lirevo
