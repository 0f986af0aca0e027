// Hashes, ciphers, Base64, UUIDs and random bytes for the places that would
// use CryptoAPI and the RPC UUID calls. SHA-1, MD5 and random bytes come from
// OpenSSL; RC4 and RC5 are here because the system's OpenSSL does not offer
// them by default. Namespace ks::crypto. Free functions may be called from
// any thread; a Hash or CipherKey object is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ks::crypto {

using Bytes = std::vector<std::uint8_t>;

enum class HashAlgorithm { Sha1, Md5 };

// 20 for SHA-1, 16 for MD5.
std::size_t hashSize(HashAlgorithm algorithm);

// An incremental digest; the value can be read at any time and hashing
// may go on after it.
class Hash {
 public:
  explicit Hash(HashAlgorithm algorithm);
  ~Hash();
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  HashAlgorithm algorithm() const { return algorithm_; }
  void update(const void* data, std::size_t len);
  // The digest of everything hashed so far.
  Bytes value() const;

 private:
  HashAlgorithm algorithm_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Bytes digest(HashAlgorithm algorithm, std::string_view data);

// Base64 of RFC 4648's standard alphabet, padded, without line breaks.
std::string base64Encode(const void* data, std::size_t len);
inline std::string base64Encode(std::string_view data) { return base64Encode(data.data(), data.size()); }
// False on any character outside the alphabet or a malformed end; the
// padding may be left out.
bool base64Decode(std::string_view text, Bytes* out);

// RC4 keystream over a key of 1 to 256 bytes, applied in place.
class Rc4 {
 public:
  explicit Rc4(const Bytes& key);
  void apply(std::uint8_t* data, std::size_t len);

 private:
  std::array<std::uint8_t, 256> s_{};
  std::uint8_t i_ = 0;
  std::uint8_t j_ = 0;
};

// RC5 with 32-bit words (64-bit blocks), 12 rounds and a key of 0 to 255
// bytes (16 for RC5-32/12/16); one block at a time, in place.
class Rc5 {
 public:
  static constexpr std::size_t kBlockSize = 8;
  static constexpr int kRounds = 12;
  explicit Rc5(const Bytes& key);
  void encryptBlock(std::uint8_t* block) const;
  void decryptBlock(std::uint8_t* block) const;

 private:
  std::array<std::uint32_t, 2 * (kRounds + 1)> s_{};
};

// Key material of `keyLen` bytes from a hash value, as CryptDeriveKey makes
// it: the first keyLen bytes of the value when it is long enough; otherwise
// the value is XORed into 64 bytes of 0x36 and into 64 bytes of 0x5C, each
// buffer is hashed with the same algorithm, and the key is the first keyLen
// bytes of the two digests one after the other.
Bytes deriveKeyBytes(HashAlgorithm algorithm, const Bytes& hashValue, std::size_t keyLen);

enum class CipherAlgorithm { Rc4, Rc5 };

// The key length a derived key gets when none is asked for: 128 bits.
constexpr std::size_t kDefaultKeyLength = 16;

// Error numbers of CipherKey, the ones CryptEncrypt and CryptDecrypt report.
constexpr std::uint32_t kErrorMoreData = 234;        // the buffer's capacity is too small
constexpr std::uint32_t kErrorBadData = 0x80090005;  // wrong padding or length: wrong key or cut input

// A key that encrypts or decrypts a stream given in blocks of any size, in
// place. RC4 passes every byte through at once. RC5 runs in CBC mode with a
// zero IV and pads the end with 1 to 8 bytes of the pad length (PKCS#5);
// it holds back what does not fill a whole block (and, decrypting, the last
// whole block, which carries the padding) until more data or the final block
// comes, so a block may come out shorter or longer than it went in. After a
// final block the key starts afresh, as CryptoAPI keys do.
class CipherKey {
 public:
  virtual ~CipherKey() = default;
  // 0, or an error number above with the key's state unchanged except that
  // a failed final block also starts the key afresh. `capacity` is the room
  // in `buf`; `*outLen` the length of the result in it.
  virtual std::uint32_t encrypt(std::uint8_t* buf, std::size_t len, std::size_t capacity, bool final,
                                std::size_t* outLen) = 0;
  virtual std::uint32_t decrypt(std::uint8_t* buf, std::size_t len, std::size_t capacity, bool final,
                                std::size_t* outLen) = 0;
};

std::unique_ptr<CipherKey> newCipherKey(CipherAlgorithm algorithm, const Bytes& key);

// A UUID as its structure lies in memory: Data1, Data2, Data3 little-endian,
// then Data4's 8 bytes.
struct Uuid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  std::array<std::uint8_t, 16> bytes() const;
  bool operator==(const Uuid&) const = default;
};

// A random (version 4) UUID; false when no random bytes could be had.
bool newUuid(Uuid* out);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in either case, without braces, as
// UuidFromString takes it; false for anything else.
bool parseUuid(std::string_view text, Uuid* out);
// The same form in lower case.
std::string formatUuid(const Uuid& uuid);

// Bytes from the operating system's CSPRNG; false when it cannot supply them.
bool randomBytes(void* buf, std::size_t len);

// Whether an offered secret equals the expected one, in a time that depends
// on the offered secret's length alone, never on where the two differ.
bool secretsEqual(std::string_view expected, std::string_view offered);

}  // namespace ks::crypto
