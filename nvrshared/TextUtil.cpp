/*
 * Turns text and random bytes into short printable strings on top of OpenSSL and the crypto layer.
 * makeSHA1Hash() takes one digest context through init, update and final, then Base64-encodes the
 * result. A failed step ends in an empty string, and so does a UUID that can't be made.
 */
#include "nvrshared/TextUtil.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <new>
#include <vector>

#include "nvrshared/NvSharedLog.h"
#include "platform/crypto/Crypto.h"

namespace ks {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Logs the step's number and gives the empty result, which no real hash equals: even an empty text
// hashes to 28 characters.
std::string failed(const char* step) {
  LOG4CPLUS_WARN(nvSharedLogger(), "makeSHA1Hash() error " << step);
  return std::string();
}

}  // namespace

std::string makeSHA1Hash(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) {
    LOG4CPLUS_WARN(nvSharedLogger(), "CryptAcquireContext() error " << ERR_get_error());
    return std::string();
  }
  if (EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return failed("002");
  if (EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1) return failed("003");
  const int size = EVP_MD_CTX_get_size(ctx.get());
  if (size <= 0) return failed("004");
  std::vector<unsigned char> digest;
  try {
    digest.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return failed("005");
  }
  // SHA-1 gives 20 bytes, so 28 characters with one "="; a differing count is a failure.
  unsigned int got = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &got) != 1 || got != digest.size()) return failed("006");
  return crypto::base64Encode(digest.data(), digest.size());
}

std::string createUuidString() {
  crypto::Uuid uuid;
  if (!crypto::newUuid(&uuid)) return std::string();
  return crypto::formatUuid(uuid);
}

std::string base64Encode(std::string_view bytes) { return crypto::base64Encode(bytes); }

// substr() clamps at the end of the text, so "dev" against "dev." compares unequal rather than
// throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool stripPrefix(std::string_view text, std::string_view prefix, std::string& rest) {
  if (!startsWith(text, prefix)) return false;
  rest.assign(text.substr(prefix.size()));
  return true;
}

}  // namespace ks
