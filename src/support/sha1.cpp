/*
 * Computes SHA-1 digests through OpenSSL's EVP interface. A Sha1 is ready once constructed, takes
 * bytes in pieces of any size, and gives its digest once before it needs a reset. The free
 * functions wrap that cycle for a buffer, an open descriptor or a path, the path version passing
 * its descriptor to the other.
 */
#include "support/sha1.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "support/files.hpp"
#include "support/text.hpp"

namespace emberwick {
namespace {

// The system's crypto library hashes with the processor's SHA instructions
// where it has them: about ten times the speed of portable code, which
// matters when every downloaded byte of a game install is checked.
EVP_MD_CTX* ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

}  // namespace

Sha1::Sha1() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) throw std::bad_alloc();
  reset();
}

Sha1::~Sha1() { EVP_MD_CTX_free(ctx(context_)); }

// The source is left with a null context, which the destructor may pass to EVP_MD_CTX_free without
// effect.
Sha1::Sha1(Sha1&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Sha1& Sha1::operator=(Sha1&& other) noexcept {
  // Swapping leaves the old context to `other`, whose destructor frees it.
  std::swap(context_, other.context_);
  return *this;
}

void Sha1::reset() { EVP_DigestInit_ex(ctx(context_), EVP_sha1(), nullptr); }

void Sha1::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx(context_), bytes.data(), bytes.size());
}

std::string Sha1::hex_digest() {
  // The buffer fits the library's largest digest; SHA-1 fills 20 bytes, giving 40 digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx(context_), digest, &length);
  return lower_hex(digest, length);
}

std::string sha1_hex(std::string_view bytes) {
  Sha1 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

bool is_sha1_hex(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

Result<std::string> sha1_fd_hex(int fd) {
  Sha1 digest;
  char buffer[1 << 16];
  for (;;) {
    // Reads from the descriptor's current position, and a short read is simply hashed as it comes.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(describe_errno(errno));
    if (got == 0) return digest.hex_digest();
    digest.update(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
}

Result<std::string> sha1_file_hex(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(describe_errno(errno));
  // The result is held so that the descriptor is closed after success and failure alike.
  auto digest = sha1_fd_hex(fd);
  ::close(fd);
  return digest;
}

}  // namespace emberwick
