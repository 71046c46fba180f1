/*
 * Computes SHA-512 digests through OpenSSL's EVP interface and checks the form of a digest text.
 * Both hashing functions take a context from start(), feed it bytes and end in finish(), which
 * turns the raw digest into hex; the context frees itself on every way out.
 */
#include "support/sha512.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "support/files.hpp"

#include "support/text.hpp"

namespace emberwick {
namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Context start() {
  Context ctx(EVP_MD_CTX_new());
  if (!ctx) throw std::bad_alloc();
  EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr);
  return ctx;
}

std::string finish(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  // length is 64 for SHA-512, so the text has the 128 digits that is_sha512_hex asks for.
  return lower_hex(digest, length);
}

}  // namespace

std::string sha512_hex(std::string_view bytes) {
  Context ctx = start();
  if (!bytes.empty()) EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
  return finish(ctx.get());
}

Result<std::string> sha512_file_hex(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(describe_errno(errno));
  Context ctx = start();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal interrupted the read before any byte arrived, so the same read is tried again.
      if (errno == EINTR) continue;
      // close() may change errno, so the read's own error is saved first.
      const int err = errno;
      ::close(fd);
      return fail(describe_errno(err));
    }
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return finish(ctx.get());
}

bool is_sha512_hex(std::string_view text) {
  if (text.size() != 128) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace emberwick
