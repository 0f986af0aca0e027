/*
 * Provides digests, base64, the RC4 and RC5 ciphers, key derivation, UUIDs and random bytes.
 * Digests, base64 coding and random bytes rest on OpenSSL, while the two ciphers are worked out
 * here. newCipherKey wraps a cipher in a key object that works in place on the caller's buffer and
 * carries its state from call to call until a final call starts it afresh. Pieces of one message
 * must therefore go through the same object in order, with the last one marked final.
 */
#include "platform/crypto/Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ks::crypto {
namespace {

const EVP_MD* evpMd(HashAlgorithm algorithm) {
  return algorithm == HashAlgorithm::Sha1 ? EVP_sha1() : EVP_md5();
}

// RC5 passes whole words as the count and only the low five bits matter. A count of 0 is handled
// apart, because shifting a 32-bit word by 32 is undefined.
std::uint32_t rotl(std::uint32_t x, std::uint32_t n) {
  n &= 31;
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}

std::uint32_t rotr(std::uint32_t x, std::uint32_t n) {
  n &= 31;
  return n == 0 ? x : (x >> n) | (x << (32 - n));
}

std::uint32_t load32(const std::uint8_t* p) {
  // The top byte is widened to unsigned first, since as an int it could be shifted into the sign
  // bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// RC4 as a stream: output is as long as input, so nothing is held back and capacity is not
// consulted.
class Rc4Key final : public CipherKey {
 public:
  explicit Rc4Key(const Bytes& key) : key_(key), rc4_(key) {}

  std::uint32_t encrypt(std::uint8_t* buf, std::size_t len, std::size_t, bool final, std::size_t* outLen) override {
    rc4_.apply(buf, len);
    *outLen = len;
    // Rebuilding from the key puts the stream back at its start, so the next message begins as
    // with a new object. This is what key_ is kept for.
    if (final) rc4_ = Rc4(key_);
    return 0;
  }
  std::uint32_t decrypt(std::uint8_t* buf, std::size_t len, std::size_t capacity, bool final,
                        std::size_t* outLen) override {
    // XOR with the same key stream undoes itself. Both directions advance the one stream, so they
    // cannot be mixed within a message.
    return encrypt(buf, len, capacity, final, outLen);
  }

 private:
  Bytes key_;
  Rc4 rc4_;
};

// RC5 in cipher block chaining with a zero starting vector and padding of 1 to B bytes, each
// holding the padding's length. Input may come in pieces of any size; what does not yet make up a
// block that can be processed waits in held_.
class Rc5CbcKey final : public CipherKey {
 public:
  static constexpr std::size_t B = Rc5::kBlockSize;

  explicit Rc5CbcKey(const Bytes& key) : rc5_(key) {}

  std::uint32_t encrypt(std::uint8_t* buf, std::size_t len, std::size_t capacity, bool final,
                        std::size_t* outLen) override {
    const std::size_t total = held_.size() + len;
    // With 8-byte blocks, 13 bytes give 16 when final, three of them padding, and 16 give 24,
    // because padding is always added. When not final, 13 give 8 and the other 5 are held.
    const std::size_t out = final ? (total / B + 1) * B : total - total % B;
    // total counts as well as out, because gather lays all the bytes in buf before the tail is
    // held. A call refused here has changed neither buf nor outLen, and unless it was final the
    // state stands, so it can be repeated with more room.
    if (std::max(total, out) > capacity) {
      if (final) reset();
      return kErrorMoreData;
    }
    gather(buf, len);
    if (final) {
      std::memset(buf + total, static_cast<int>(out - total), out - total);
    } else {
      // The tail must be saved as plain text; the loop below encrypts only the first out bytes.
      held_.assign(buf + out, buf + total);
    }
    for (std::size_t off = 0; off < out; off += B) {
      // Each block is mixed with the encrypted block before it, and iv_ carries that block over to
      // the next call.
      for (std::size_t k = 0; k < B; ++k) buf[off + k] ^= iv_[k];
      rc5_.encryptBlock(buf + off);
      std::memcpy(iv_.data(), buf + off, B);
    }
    *outLen = out;
    if (final) reset();
    return 0;
  }

  std::uint32_t decrypt(std::uint8_t* buf, std::size_t len, std::size_t capacity, bool final,
                        std::size_t* outLen) override {
    const std::size_t total = held_.size() + len;
    // Checking total is enough, as decrypted output is never longer than the input.
    if (total > capacity) {
      if (final) reset();
      return kErrorMoreData;
    }
    // Padding makes an encrypted message at least one block long and a whole number of blocks, so
    // any other total cannot be one.
    if (final && (total == 0 || total % B != 0)) {
      reset();
      return kErrorBadData;
    }
    // The last whole block stays back until the final one shows whether it holds the padding.
    std::size_t keep = final ? 0 : total % B;
    // Bytes beyond a whole block prove it was not the last, so only an exact multiple holds one
    // back: 13 bytes give 8 and keep 5, 16 give 8 and keep 8.
    if (!final && keep == 0 && total > 0) keep = B;
    const std::size_t out = total - keep;
    gather(buf, len);
    if (!final) held_.assign(buf + out, buf + total);
    for (std::size_t off = 0; off < out; off += B) {
      std::array<std::uint8_t, B> cipher;
      // decryptBlock overwrites the block in place, but the next block needs its encrypted form,
      // so that is copied first.
      std::memcpy(cipher.data(), buf + off, B);
      rc5_.decryptBlock(buf + off);
      for (std::size_t k = 0; k < B; ++k) buf[off + k] ^= iv_[k];
      iv_ = cipher;
    }
    if (!final) {
      *outLen = out;
      return 0;
    }
    // out is at least B here, since a final call with nothing to decrypt was refused above. If the
    // last of 16 bytes is 3, the last three must all be 3 and 13 bytes are returned.
    const std::uint8_t pad = buf[out - 1];
    bool good = pad >= 1 && pad <= B;
    for (std::size_t k = 1; good && k <= pad; ++k) good = buf[out - k] == pad;
    // Done before the verdict, so that the object is ready for a new message whether or not the
    // padding was good.
    reset();
    if (!good) return kErrorBadData;
    *outLen = out - pad;
    return 0;
  }

 private:
  // Puts the held bytes in front of the new ones.
  void gather(std::uint8_t* buf, std::size_t len) {
    if (!held_.empty()) {
      // memmove, because the old and new places overlap. The caller has already checked that the
      // held and new bytes fit in buf.
      std::memmove(buf + held_.size(), buf, len);
      std::memcpy(buf, held_.data(), held_.size());
    }
    // Callers must take their total before gather, as held_ is empty afterwards until they refill
    // it.
    held_.clear();
  }
  void reset() {
    held_.clear();
    iv_.fill(0);
  }

  Rc5 rc5_;
  // Plain text shorter than a block while encrypting; encrypted bytes, up to one whole block,
  // while decrypting.
  Bytes held_;
  std::array<std::uint8_t, B> iv_{};
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t hashSize(HashAlgorithm algorithm) { return algorithm == HashAlgorithm::Sha1 ? 20 : 16; }

struct Hash::Impl {
  EVP_MD_CTX* ctx = nullptr;
  // EVP_MD_CTX_free accepts null, so this also holds when the context could not be allocated.
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Hash::Hash(HashAlgorithm algorithm) : algorithm_(algorithm), impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, evpMd(algorithm), nullptr) != 1) {
    // impl_ is already constructed at this point, so the throw still frees the context.
    throw std::runtime_error("digest initialisation failed");
  }
}

// Defined here because destroying impl_ needs the complete Impl, which only this file has.
Hash::~Hash() = default;

void Hash::update(const void* data, std::size_t len) {
  // An empty update never reaches OpenSSL, so data may be null when len is 0.
  if (len > 0 && EVP_DigestUpdate(impl_->ctx, data, len) != 1) throw std::runtime_error("digest update failed");
}

Bytes Hash::value() const {
  // Finishing a copy leaves this context open for more data.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Sized for the largest digest OpenSSL has, then cut to the length it reports.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), impl_->ctx) != 1 || EVP_DigestFinal_ex(copy.get(), out.data(), &n) != 1) {
    throw std::runtime_error("digest finalisation failed");
  }
  out.resize(n);
  return out;
}

Bytes digest(HashAlgorithm algorithm, std::string_view data) {
  Hash h(algorithm);
  h.update(data.data(), data.size());
  return h.value();
}

std::string base64Encode(const void* data, std::size_t len) {
  // Four characters for every three bytes begun, and one for the terminator EVP_EncodeBlock
  // writes: 4 bytes need 8 + 1, and the resize below drops the terminator.
  std::string out((len + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), static_cast<const unsigned char*>(data),
                                static_cast<int>(len));
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

bool base64Decode(std::string_view text, Bytes* out) {
  out->clear();
  std::size_t padding = 0;
  if (text.size() % 4 == 0) {
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  }
  // Padding was counted only if the whole length is a multiple of four. Otherwise any "=" stays in
  // body and fails the alphabet test.
  const std::string_view body = text.substr(0, text.size() - padding);
  // A lone last digit carries six bits, too few for a byte.
  if (body.size() % 4 == 1) return false;
  // OpenSSL's block decoder skips white space around the text and treats
  // "=" as a digit; a text here is the alphabet only, padded or not.
  const auto inAlphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  if (!std::all_of(body.begin(), body.end(), inAlphabet)) return false;
  // "QQ" has two digits, so pad is 2 and "QQ==" is decoded. The decoder reports 3 bytes, and
  // taking off pad leaves the one real byte, "A".
  const std::size_t pad = (4 - body.size() % 4) % 4;
  std::string padded(body);
  padded.append(pad, '=');
  out->resize(padded.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                static_cast<int>(padded.size()));
  if (n < 0) return false;
  // The block decoder counts the bytes the padding stands for.
  out->resize(static_cast<std::size_t>(n) - pad);
  return true;
}

Rc4::Rc4(const Bytes& key) {
  // An empty key would make the modulo below divide by zero, and bytes past 256 would never be
  // used.
  if (key.empty() || key.size() > 256) throw std::invalid_argument("RC4 key length");
  for (int k = 0; k < 256; ++k) s_[k] = static_cast<std::uint8_t>(k);
  std::uint8_t j = 0;
  for (int k = 0; k < 256; ++k) {
    // Key setup: the key is repeated over 256 steps, and the 8-bit j wraps round to stay an index
    // into s_.
    j = static_cast<std::uint8_t>(j + s_[k] + key[k % key.size()]);
    std::swap(s_[k], s_[j]);
  }
}

void Rc4::apply(std::uint8_t* data, std::size_t len) {
  // The positions are taken from the object and put back at the end, so data cut into several
  // calls gets the same stream as in one.
  std::uint8_t i = i_;
  std::uint8_t j = j_;
  for (std::size_t n = 0; n < len; ++n) {
    i = static_cast<std::uint8_t>(i + 1);
    j = static_cast<std::uint8_t>(j + s_[i]);
    std::swap(s_[i], s_[j]);
    data[n] ^= s_[static_cast<std::uint8_t>(s_[i] + s_[j])];
  }
  i_ = i;
  j_ = j;
}

Rc5::Rc5(const Bytes& key) {
  if (key.size() > 255) throw std::invalid_argument("RC5 key length");
  constexpr std::uint32_t P = 0xB7E15163;
  constexpr std::uint32_t Q = 0x9E3779B9;
  // At least one word even for an empty key, as the mixing loop indexes l and takes j modulo c.
  const std::size_t c = std::max<std::size_t>(1, (key.size() + 3) / 4);
  std::vector<std::uint32_t> l(c, 0);
  // Running from the last byte down puts the first byte of each group lowest: 01 02 03 04 becomes
  // 0x04030201.
  for (std::size_t k = key.size(); k-- > 0;) l[k / 4] = (l[k / 4] << 8) + key[k];
  s_[0] = P;
  for (std::size_t k = 1; k < s_.size(); ++k) s_[k] = s_[k - 1] + Q;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  // Three passes over the longer of the two arrays; the shorter one wraps round and is visited
  // more often.
  for (std::size_t n = 0; n < 3 * std::max(s_.size(), c); ++n) {
    a = s_[i] = rotl(s_[i] + a + b, 3);
    b = l[j] = rotl(l[j] + a + b, a + b);
    i = (i + 1) % s_.size();
    j = (j + 1) % c;
  }
}

void Rc5::encryptBlock(std::uint8_t* block) const {
  std::uint32_t a = load32(block) + s_[0];
  std::uint32_t b = load32(block + 4) + s_[1];
  for (int r = 1; r <= kRounds; ++r) {
    // b is computed from the new a, and each rotation count is the other half of the data.
    // decryptBlock depends on this order.
    a = rotl(a ^ b, b) + s_[2 * r];
    b = rotl(b ^ a, a) + s_[2 * r + 1];
  }
  store32(block, a);
  store32(block + 4, b);
}

void Rc5::decryptBlock(std::uint8_t* block) const {
  std::uint32_t a = load32(block);
  std::uint32_t b = load32(block + 4);
  for (int r = kRounds; r >= 1; --r) {
    // Undoes a round backwards: b changed last, so it is restored first, with the a that encrypted
    // it. Only then is b right for restoring a.
    b = rotr(b - s_[2 * r + 1], a) ^ a;
    a = rotr(a - s_[2 * r], b) ^ b;
  }
  store32(block, a - s_[0]);
  store32(block + 4, b - s_[1]);
}

Bytes deriveKeyBytes(HashAlgorithm algorithm, const Bytes& hashValue, std::size_t keyLen) {
  // A key no longer than the hash is simply its first bytes. A longer one is built from two
  // digests, each over a 64-byte block of a repeated constant with the hash mixed into its front.
  if (keyLen <= hashValue.size()) return Bytes(hashValue.begin(), hashValue.begin() + keyLen);
  std::array<std::uint8_t, 64> inner;
  std::array<std::uint8_t, 64> outer;
  inner.fill(0x36);
  outer.fill(0x5C);
  for (std::size_t k = 0; k < hashValue.size() && k < 64; ++k) {
    inner[k] ^= hashValue[k];
    outer[k] ^= hashValue[k];
  }
  Bytes key = digest(algorithm, std::string_view(reinterpret_cast<const char*>(inner.data()), inner.size()));
  const Bytes second = digest(algorithm, std::string_view(reinterpret_cast<const char*>(outer.data()), outer.size()));
  // The digests are joined, not nested as in HMAC. With SHA-1, a 24-byte key is the whole first
  // digest and 4 bytes of the second; anything over 40 bytes throws.
  key.insert(key.end(), second.begin(), second.end());
  if (keyLen > key.size()) throw std::invalid_argument("derived key longer than two digests");
  key.resize(keyLen);
  return key;
}

// An empty key makes the RC4 constructor throw, while RC5 accepts it.
std::unique_ptr<CipherKey> newCipherKey(CipherAlgorithm algorithm, const Bytes& key) {
  if (algorithm == CipherAlgorithm::Rc4) return std::make_unique<Rc4Key>(key);
  return std::make_unique<Rc5CbcKey>(key);
}

// The first three fields go out least significant byte first, unlike in the text form:
// 00112233-4455-6677 begins with 33 22 11 00 55 44 77 66.
std::array<std::uint8_t, 16> Uuid::bytes() const {
  std::array<std::uint8_t, 16> out{};
  store32(out.data(), data1);
  out[4] = static_cast<std::uint8_t>(data2);
  out[5] = static_cast<std::uint8_t>(data2 >> 8);
  out[6] = static_cast<std::uint8_t>(data3);
  out[7] = static_cast<std::uint8_t>(data3 >> 8);
  std::copy(data4.begin(), data4.end(), out.begin() + 8);
  return out;
}

bool newUuid(Uuid* out) {
  std::array<std::uint8_t, 16> r;
  // On failure out is left as it was.
  if (!randomBytes(r.data(), r.size())) return false;
  out->data1 = load32(r.data());
  out->data2 = static_cast<std::uint16_t>(r[4] | (r[5] << 8));
  // Version 4 in the top bits of Data3, the RFC 4122 variant in Data4[0].
  out->data3 = static_cast<std::uint16_t>(((r[6] | (r[7] << 8)) & 0x0FFF) | 0x4000);
  std::copy(r.begin() + 8, r.end(), out->data4.begin());
  out->data4[0] = static_cast<std::uint8_t>((out->data4[0] & 0x3F) | 0x80);
  return true;
}

bool parseUuid(std::string_view text, Uuid* out) {
  // Exactly 32 hex digits and four hyphens; braces are not accepted. out is written only once the
  // whole text has been read.
  if (text.size() != 36) return false;
  std::array<std::uint8_t, 16> v{};
  std::size_t n = 0;
  for (std::size_t k = 0; k < text.size();) {
    if (k == 8 || k == 13 || k == 18 || k == 23) {
      if (text[k] != '-') return false;
      ++k;
      continue;
    }
    const int hi = hexValue(text[k]);
    // k + 1 stays inside the group, because each group has an even number of digits and the length
    // is fixed at 36.
    const int lo = hexValue(text[k + 1]);
    if (hi < 0 || lo < 0) return false;
    v[n++] = static_cast<std::uint8_t>((hi << 4) | lo);
    k += 2;
  }
  // The text gives Data1..Data3 most significant byte first.
  out->data1 = (static_cast<std::uint32_t>(v[0]) << 24) | (v[1] << 16) | (v[2] << 8) | v[3];
  out->data2 = static_cast<std::uint16_t>((v[4] << 8) | v[5]);
  out->data3 = static_cast<std::uint16_t>((v[6] << 8) | v[7]);
  std::copy(v.begin() + 8, v.end(), out->data4.begin());
  return true;
}

std::string formatUuid(const Uuid& u) {
  // The text is 36 characters and a terminator. parseUuid reads it back, and takes upper case as
  // well.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", u.data1, u.data2, u.data3,
                u.data4[0], u.data4[1], u.data4[2], u.data4[3], u.data4[4], u.data4[5], u.data4[6], u.data4[7]);
  return buf;
}

bool randomBytes(void* buf, std::size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    // RAND_bytes takes its length as an int, so larger requests go in pieces. If a later piece
    // fails, the earlier ones are already written.
    const int chunk = static_cast<int>(std::min<std::size_t>(len, 1 << 30));
    if (RAND_bytes(p, chunk) != 1) return false;
    p += chunk;
    len -= static_cast<std::size_t>(chunk);
  }
  return true;
}

bool secretsEqual(std::string_view expected, std::string_view offered) {
  // The lengths need their own test: against "abc", the offered "ab" matches in every byte the
  // loop visits.
  unsigned diff = expected.size() == offered.size() ? 0u : 1u;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const auto want = static_cast<unsigned char>(i < expected.size() ? expected[i] : 0);
    // Differences are collected without stopping at the first, so the time follows the offered
    // length and does not tell where a mismatch lies.
    diff |= want ^ static_cast<unsigned char>(offered[i]);
  }
  return diff == 0;
}

}  // namespace ks::crypto
