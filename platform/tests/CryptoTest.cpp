/*
 * Checks ciphers, hashes, key derivation, Base64, UUIDs and secret comparison against published
 * vectors or against values rebuilt here from simpler primitives. Inputs and results pass through
 * fromHex and toHex, so that a failed check prints readable text, and randomData supplies bulk
 * input that is the same on each run. The CipherKey tests go through runKey, which plays a caller
 * that feeds a stream piece by piece and marks the last piece as final.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"

namespace ks::crypto {
namespace {

// Reads two digits per byte; a last odd digit is dropped, so "abc" gives the single byte 0xAB.
// std::stoi throws on a pair that does not start with a hex digit, which fails the test that
// passed it.
Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string toHex(const std::uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

// The standard fixes the output of mt19937 for a given seed, so a failure seen at one size comes
// back with the same bytes on the next run.
Bytes randomData(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

// RFC 6229, keystream bytes at the given offsets.
TEST(Rc4, MatchesRfc6229Keystreams) {
  struct Case {
    const char* key;
    std::size_t offset;
    const char* stream;
  };
  const Case cases[] = {
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
      {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
      {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
      {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
      {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
  };
  for (const Case& c : cases) {
    // Whole stream at once, and the same stream in uneven pieces.
    Bytes whole(c.offset + 16, 0);
    // RC4 XORs its keystream into the buffer, and the buffer is all zeros, so what is left is the
    // keystream itself and its last 16 bytes compare directly with the table.
    Rc4(fromHex(c.key)).apply(whole.data(), whole.size());
    EXPECT_EQ(toHex(whole.data() + c.offset, 16), c.stream) << c.key << " @" << c.offset;
    Bytes pieces(c.offset + 16, 0);
    Rc4 rc4(fromHex(c.key));
    // Steps of 1, 3, 7 and 15 bytes start at 0, 1, 4 and 11, so the cuts fall at uneven places.
    // The position must advance by the old step before the step grows. The last piece is trimmed
    // to the buffer: with 16 bytes, the one at 11 is 5 long.
    for (std::size_t at = 0, step = 1; at < pieces.size(); at += step, step = step * 2 + 1) {
      rc4.apply(pieces.data() + at, std::min(step, pieces.size() - at));
    }
    EXPECT_EQ(pieces, whole);
  }
}

// The RC5-32/12/16 examples of the cipher's original paper; each plaintext
// is the previous ciphertext.
TEST(Rc5, MatchesThePapersRc5_32_12_16Examples) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"00000000000000000000000000000000", "0000000000000000", "21a5dbee154b8f6d"},
      {"915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d", "f7c013ac5b2b8952"},
      {"783348e75aeb0f2fd7b169bb8dc16787", "f7c013ac5b2b8952", "2f42b3b70369fc92"},
      {"dc49db1375a5584f6485b413b5f12baf", "2f42b3b70369fc92", "65c178b284d197cc"},
      {"5269f149d41ba0152497574d7f153125", "65c178b284d197cc", "eb44e415da319824"},
  };
  for (const Case& c : cases) {
    const Rc5 rc5(fromHex(c.key));
    Bytes block = fromHex(c.plain);
    rc5.encryptBlock(block.data());
    EXPECT_EQ(toHex(block), c.cipher) << c.key;
    // Decrypts the ciphertext just made in the same buffer, so the pair is checked as inverses as
    // well as against the table.
    rc5.decryptBlock(block.data());
    EXPECT_EQ(toHex(block), c.plain) << c.key;
  }
}

// Runs data through a key in pieces of `piece` bytes (0: one call), each in
// a buffer with the slack the chain's producers leave.
Bytes runKey(CipherKey& key, bool encrypt, const Bytes& data, std::size_t piece, std::uint32_t* error) {
  Bytes out;
  *error = 0;
  std::size_t at = 0;
  // The body runs once even for empty data: that single final call is where RC5 writes, or misses,
  // its padding.
  do {
    const std::size_t n = piece == 0 ? data.size() : std::min(piece, data.size() - at);
    // The piece that reaches the end is itself the final one, with no empty call after it: 8 bytes
    // in pieces of 5 go as 5, then 3 marked final.
    const bool final = at + n == data.size();
    // The buffer is larger than the piece because a call can give more bytes than it took, as
    // RC5's final call does with its padding. A new buffer for each piece also means that the key
    // cannot lean on bytes left from the call before.
    Bytes buf(n + 100);
    std::copy(data.begin() + at, data.begin() + at + n, buf.begin());
    std::size_t len = 0;
    *error = encrypt ? key.encrypt(buf.data(), n, buf.size(), final, &len)
                     : key.decrypt(buf.data(), n, buf.size(), final, &len);
    // Output of the failing call is dropped; the caller gets what the earlier pieces gave and must
    // look at the error.
    if (*error != 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + len);
    at += n;
  } while (at < data.size());
  return out;
}

// The sizes lie on, just below and just above the 8-byte block and 4096 bytes, where a slip in
// holding back a partial block or in adding the padding would show.
TEST(CipherKey, RoundTripsEverySizeInOneCallAndInPieces) {
  const Bytes key = fromHex("000102030405060708090a0b0c0d0e0f");
  for (CipherAlgorithm alg : {CipherAlgorithm::Rc4, CipherAlgorithm::Rc5}) {
    for (std::size_t size : {0u, 1u, 7u, 8u, 9u, 4095u, 4096u, 4097u, 1u << 20}) {
      const Bytes plain = randomData(size, static_cast<unsigned>(size));
      // A piece of 0 encrypts in one call and then decrypts 3 or 4099 bytes at a time; the other
      // values encrypt in pieces and decrypt in one call. Neither 3 nor 4099 is a multiple of 8,
      // so RC5 blocks are split across calls.
      for (std::size_t piece : {0u, 1u, 5u, 8u, 4096u}) {
        // Pieces of a few bytes are met at the small sizes: a large stream
        // in them is a million calls, seconds of a sanitized build's time
        // that a busy machine stretches past the test's limit. Its pieces
        // of 4096 and 4099 still cut its blocks.
        if (size > 5000 && piece > 0 && piece < 4096) continue;
        auto enc = newCipherKey(alg, key);
        auto dec = newCipherKey(alg, key);
        std::uint32_t err = 0;
        const Bytes cipher = runKey(*enc, true, plain, piece, &err);
        ASSERT_EQ(err, 0u);
        if (alg == CipherAlgorithm::Rc5) {
          // A full last block still gets a whole block of padding: 7 bytes become 8, while 8 and 9
          // both become 16.
          EXPECT_EQ(cipher.size(), (size / 8 + 1) * 8) << "padding of 1 to 8 bytes";
        }
        // Size 0 is left out because RC4 adds nothing, so its empty output equals its input.
        if (size > 0) {
          EXPECT_NE(cipher, plain);
        }
        // Decrypted in other pieces than it was encrypted in.
        const Bytes back = runKey(*dec, false, cipher, piece != 0 ? 0 : size > 5000 ? 4099 : 3, &err);
        ASSERT_EQ(err, 0u) << static_cast<int>(alg) << " size " << size << " piece " << piece;
        EXPECT_EQ(back, plain) << static_cast<int>(alg) << " size " << size << " piece " << piece;
        // A finished stream leaves the key as new: the same input encrypts the same.
        EXPECT_EQ(runKey(*enc, true, plain, 0, &err), cipher);
      }
    }
  }
}

TEST(CipherKey, Rc5IsCbcWithZeroIvAndPkcs5Padding) {
  const Bytes key = fromHex("915f4619be41b2516355a50110a9ce91");
  const Rc5 rc5(key);
  Bytes plain = fromHex("21a5dbee154b8f6d");
  Bytes expected = plain;
  // In CBC the first block is XORed with the IV before encryption; with an IV of zeros that
  // changes nothing, so a bare block encryption gives the first 8 bytes.
  rc5.encryptBlock(expected.data());
  // The plaintext fills its block exactly, so the padding is a second block of eight bytes, each
  // holding the count 8. It is chained by XOR with the first ciphertext block before it is
  // encrypted.
  Bytes pad(8, 8);
  for (int k = 0; k < 8; ++k) pad[k] ^= expected[k];
  rc5.encryptBlock(pad.data());
  expected.insert(expected.end(), pad.begin(), pad.end());
  std::uint32_t err = 0;
  auto k = newCipherKey(CipherAlgorithm::Rc5, key);
  EXPECT_EQ(toHex(runKey(*k, true, plain, 0, &err)), toHex(expected));
}

TEST(CipherKey, Rc5RefusesWrongKeysCutInputAndSmallBuffers) {
  const Bytes plain = randomData(1000, 1);
  std::uint32_t err = 0;
  auto enc = newCipherKey(CipherAlgorithm::Rc5, fromHex("000102030405060708090a0b0c0d0e0f"));
  const Bytes cipher = runKey(*enc, true, plain, 0, &err);

  // This key differs from the right one in its first byte only. The refusal comes from the
  // padding, which no longer decrypts to a valid form; key and data are fixed, so the result is
  // the same on each run.
  auto wrong = newCipherKey(CipherAlgorithm::Rc5, fromHex("ff0102030405060708090a0b0c0d0e0f"));
  runKey(*wrong, false, cipher, 0, &err);
  EXPECT_EQ(err, kErrorBadData);

  // The 1000 bytes encrypt to 1008. Cutting 1, 9 or 1007 leaves a broken block; cutting 8 leaves
  // 125 whole blocks, and only the missing padding gives it away.
  for (std::size_t cut : {1u, 8u, 9u, 1007u}) {
    auto dec = newCipherKey(CipherAlgorithm::Rc5, fromHex("000102030405060708090a0b0c0d0e0f"));
    runKey(*dec, false, Bytes(cipher.begin(), cipher.end() - cut), 0, &err);
    EXPECT_EQ(err, kErrorBadData) << cut;
  }
  auto dec = newCipherKey(CipherAlgorithm::Rc5, fromHex("000102030405060708090a0b0c0d0e0f"));
  runKey(*dec, false, Bytes{}, 0, &err);
  EXPECT_EQ(err, kErrorBadData) << "an empty stream lacks its padding";

  // Ten bytes need sixteen out: a buffer of exactly ten is refused, not overrun.
  Bytes buf = randomData(10, 2);
  // The earlier runKey finished its stream, so enc starts afresh here and these ten bytes are a
  // whole message.
  std::size_t len = 0;
  EXPECT_EQ(enc->encrypt(buf.data(), buf.size(), buf.size(), true, &len), kErrorMoreData);
}

TEST(Hash, MatchesPublishedDigests) {
  struct Case {
    HashAlgorithm alg;
    std::string input;
    const char* digest;
  };
  // The million-byte inputs run through many 64-byte hash blocks, which the short ones never fill.
  const Case cases[] = {
      {HashAlgorithm::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {HashAlgorithm::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashAlgorithm::Sha1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {HashAlgorithm::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {HashAlgorithm::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {HashAlgorithm::Md5, std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toHex(digest(c.alg, c.input)), c.digest);
    EXPECT_EQ(digest(c.alg, c.input).size(), hashSize(c.alg));
  }
  // Reading the value midway does not end the hash.
  Hash h(HashAlgorithm::Sha1);
  h.update("ab", 2);
  EXPECT_EQ(h.value(), digest(HashAlgorithm::Sha1, "ab"));
  h.update("c", 1);
  // This is the table's digest of "abc", so the pieces "ab" and "c" were joined across the call to
  // value().
  EXPECT_EQ(toHex(h.value()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(DeriveKey, TakesThePrefixOrExpandsWithInnerAndOuterPads) {
  const Bytes md5 = digest(HashAlgorithm::Md5, "abc");
  // A hash at least as long as the key is simply cut: 16 of MD5's 16 bytes, then 16 of SHA-1's 20.
  EXPECT_EQ(deriveKeyBytes(HashAlgorithm::Md5, md5, 16), md5);
  const Bytes sha = digest(HashAlgorithm::Sha1, "abc");
  EXPECT_EQ(deriveKeyBytes(HashAlgorithm::Sha1, sha, 16), Bytes(sha.begin(), sha.begin() + 16));

  // 24 bytes are more than SHA-1's 20, so the hash is XORed into the start of two 64-byte pads and
  // each pad is hashed. The other 44 bytes of a pad keep their fill value.
  std::string inner(64, '\x36');
  std::string outer(64, '\x5c');
  for (int k = 0; k < 20; ++k) {
    inner[k] = static_cast<char>(inner[k] ^ sha[k]);
    outer[k] = static_cast<char>(outer[k] ^ sha[k]);
  }
  Bytes expected = digest(HashAlgorithm::Sha1, inner);
  const Bytes second = digest(HashAlgorithm::Sha1, outer);
  // The first digest gives 20 bytes and the second the 4 still needed.
  expected.insert(expected.end(), second.begin(), second.begin() + 4);
  EXPECT_EQ(deriveKeyBytes(HashAlgorithm::Sha1, sha, 24), expected);
}

TEST(Base64, MatchesRfc4648AndRefusesMalformedText) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(base64Encode(plain), text);
    Bytes out;
    ASSERT_TRUE(base64Decode(text, &out)) << text;
    EXPECT_EQ(std::string(out.begin(), out.end()), plain);
  }
  Bytes out;
  // Missing padding is accepted, although wrong padding is refused below.
  EXPECT_TRUE(base64Decode("Zm9vYg", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "foob");
  // In turn: a lone character, which carries only 6 bits, a foreign character, padding before
  // data, a space, too much padding, padding alone, and a trailing line break.
  for (const char* bad : {"Z", "Zm9v!", "Zm9=v", "Zm 9v", "Zm9vY===", "====", "Zm9v\n"}) {
    EXPECT_FALSE(base64Decode(bad, &out)) << bad;
  }
  // The sizes cover each remainder modulo 3, and so each padding length.
  for (std::size_t n : {1u, 2u, 3u, 255u, 256u, 65537u}) {
    const Bytes data = randomData(n, static_cast<unsigned>(n));
    const std::string text = base64Encode(data.data(), data.size());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    ASSERT_TRUE(base64Decode(text, &out));
    // The same vector is used on each turn, so equality also requires the decoder to replace the
    // old contents and not append to them.
    EXPECT_EQ(out, data);
  }
}

TEST(Uuid, ParsesFormatsAndLaysOutLikeTheWindowsStructure) {
  Uuid u;
  ASSERT_TRUE(parseUuid("00112233-4455-6677-8899-AaBbCcDdEeFf", &u));
  EXPECT_EQ(u.data1, 0x00112233u);
  EXPECT_EQ(u.data2, 0x4455u);
  EXPECT_EQ(u.data3, 0x6677u);
  // The first three fields are stored little-endian, so 00112233 becomes 33 22 11 00, while the
  // last eight bytes keep the order of the text.
  EXPECT_EQ(toHex(u.bytes().data(), 16), "33221100554477668899aabbccddeeff");
  EXPECT_EQ(formatUuid(u), "00112233-4455-6677-8899-aabbccddeeff");
  // In turn: empty, in braces, one digit short, one digit over, hyphens in the wrong places, a
  // letter that is not hex, and spaces for hyphens.
  for (const char* bad : {"", "{00112233-4455-6677-8899-aabbccddeeff}", "00112233-4455-6677-8899-aabbccddeef",
                          "00112233-4455-6677-8899-aabbccddeeffa", "0011223344556677-8899-aabb-ccddeeff",
                          "00112233-4455-6677-8899-aabbccddeefg", "00112233 4455 6677 8899 aabbccddeeff"}) {
    EXPECT_FALSE(parseUuid(bad, &u)) << bad;
  }
  Uuid a;
  Uuid b;
  ASSERT_TRUE(newUuid(&a));
  ASSERT_TRUE(newUuid(&b));
  EXPECT_NE(a, b);
  // A random UUID has version 4 in the top four bits of data3 and the variant bits 10 at the top
  // of data4's first byte.
  EXPECT_EQ(a.data3 >> 12, 4);
  EXPECT_EQ(a.data4[0] & 0xC0, 0x80);
  Uuid back;
  ASSERT_TRUE(parseUuid(formatUuid(a), &back));
  EXPECT_EQ(back, a);
}

TEST(Crypto, SecretsCompareEqualOnlyWhenWhollyEqual) {
  struct Case {
    std::string_view expected, offered;
    bool equal;
  };
  // The last case holds a zero byte inside: a comparison that stopped there, as C string functions
  // do, would take it for "a". The ones before it differ in one letter, in length by one either
  // way, or by being empty.
  for (const Case& c : {Case{"secret", "secret", true}, Case{"", "", true}, Case{"secret", "secreT", false},
                        Case{"secret", "secret2", false}, Case{"secret", "secre", false},
                        Case{"secret", "", false}, Case{std::string_view("a\0b", 3), "a", false}})
    EXPECT_EQ(secretsEqual(c.expected, c.offered), c.equal) << c.expected << " / " << c.offered;
}

}  // namespace
}  // namespace ks::crypto
