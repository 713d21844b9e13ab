/*
 * Computes SHA-256 digests and random bytes with OpenSSL behind the Digest interface. The class
 * holds no state, and each call returns either its value or a NetError.
 */
#include "platform/linux/openssl_digest.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace lirevo::linux_backend {

namespace {

class OpenSslDigest final : public Digest {
  public:
    NetResult<Sha256Digest> sha256(std::string_view data) const override {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        // OpenSSL writes into a buffer sized for its largest digest, so the length it reports must
        // equal the size of Sha256Digest before the bytes are copied.
        if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
                1 ||
            length != Sha256Digest().size()) {
            return NetError{NetErrorKind::failed, "SHA-256 is not available"};
        }
        Sha256Digest out;
        std::copy_n(digest.begin(), out.size(), out.begin());
        return out;
    }

    NetResult<std::string> random_bytes(std::size_t count) const override {
        std::string bytes(count, '\0');
        // A count of zero skips OpenSSL and gives an empty string.
        if (count > 0 &&
            RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(count)) != 1) {
            return NetError{NetErrorKind::failed, "no random source"};
        }
        return bytes;
    }
};

}  // namespace

std::shared_ptr<Digest> make_openssl_digest() { return std::make_shared<OpenSslDigest>(); }

}  // namespace lirevo::linux_backend
