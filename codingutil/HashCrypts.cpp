// The stages over hashes and keys: a SHA-1 or MD5 digest, and RC4 or RC5
// encryption and decryption with a 128-bit key derived from a hash stage.
#include <stdexcept>

#include "codingutil/CryptBase.h"
#include "kscore/base/AssertionException.h"
#include "platform/crypto/Crypto.h"

namespace ks {
namespace {

// Collects blocks into one digest and sends nothing on until the final block, when the digest
// leaves as a single final block: 20 bytes for SHA1, 16 for MD5. As a key hash it is never read
// through its output; the cipher takes the hash object directly.
class Cu_CryptHash final : public Cu_SingleOutputCrypt {
 public:
  void open() override {
    KS_CHECK(!mAlgorithm.empty(), "mAlgorithm.length()");
    crypto::HashAlgorithm alg;
    if (mAlgorithm == "SHA1") {
      alg = crypto::HashAlgorithm::Sha1;
    } else if (mAlgorithm == "MD5") {
      alg = crypto::HashAlgorithm::Md5;
    } else {
      KS_FAIL("0 && \"Algorithm is not specified\"");
    }
    try {
      hHash = std::make_unique<crypto::Hash>(alg);
    } catch (const std::exception& e) {
      KS_FAIL_LOG(codingUtilLogger(), "CryptCreateHash(context->hProv, alg, 0, 0, &hHash)",
                  "GetLastError(): " << e.what());
    }
    // Parameters without a name are hashed first: for a key hash they are the key material.
    if (!data.empty()) inputString(data, false);
  }

  // The bytes are hashed before the final flag is tested, so the last block counts and an empty
  // final block still produces the digest.
  void inputData(const CryptInput& ci) override {
    try {
      hHash->update(ci.pbBuffer, static_cast<std::size_t>(ci.bufLen));
    } catch (const std::exception& e) {
      KS_FAIL_LOG(codingUtilLogger(), "CryptHashData(hHash, (const BYTE*)ci.pbBuffer, ci.bufLen, 0)",
                  "GetLastError(): " << e.what());
    }
    if (!ci.final) return;
    // Checked only at the end, so a key hash may have no output: open feeds its material with
    // final false and never gets here.
    KS_CHECK(outputCrypt.get(), "outputCrypt.get()");
    const crypto::Bytes value = hHash->value();
    outputCrypt->inputString(std::string(value.begin(), value.end()), true);
  }

  // The object exists only after open has succeeded, and it stays owned by this stage.
  crypto::Hash& getHCRYPTHASH() override { return *hHash; }

 private:
  std::unique_ptr<crypto::Hash> hHash;
};

// Encrypt and Decrypt: the key comes from the digest of the key-hash stage,
// which was opened (and so has hashed its key material) while this stage's
// parameters were delivered.
class Cu_DeriveKey : public Cu_SingleOutputCrypt {
 public:
  ~Cu_DeriveKey() override {
    hKey.reset();
    keyHash.reset();
  }

  void KeyHash(std::unique_ptr<OpenCryptRec> rec) override { keyHash = context->createCrypt(std::move(rec), nullptr); }

  // Runs after all parameters are delivered, so a missing output, algorithm or key hash can be
  // told here. Algorithm names match exactly.
  void open() override {
    KS_CHECK(outputCrypt.get(), "outputCrypt.get()");
    KS_CHECK(!mAlgorithm.empty(), "mAlgorithm.length()");
    KS_CHECK(keyHash.get(), "keyHash.get()");
    crypto::CipherAlgorithm alg;
    if (mAlgorithm == "RC4") {
      alg = crypto::CipherAlgorithm::Rc4;
    } else if (mAlgorithm == "RC5") {
      alg = crypto::CipherAlgorithm::Rc5;
    } else {
      KS_FAIL("0 && \"Algorithm is not specified\"");
    }
    // A key-hash stage whose class does not override this call fails in the base class.
    crypto::Hash& hash = keyHash->getHCRYPTHASH();
    try {
      // One key object is made per stage and serves all its blocks, so blocks must arrive in
      // stream order. The key depends on the hash algorithm as well as on the digest.
      hKey = crypto::newCipherKey(
          alg, crypto::deriveKeyBytes(hash.algorithm(), hash.value(), crypto::kDefaultKeyLength));
    } catch (const std::exception& e) {
      KS_FAIL_LOG(codingUtilLogger(), "CryptDeriveKey(context->hProv, alg, keyHash->getHCRYPTHASH(), 0, &hKey)",
                  "GetLastError(): " << e.what());
    }
  }

 protected:
  std::unique_ptr<crypto::CipherKey> hKey;
  std::unique_ptr<Cu_CryptBase> keyHash;
};

// Encrypts in the caller's buffer, and the result may be longer than the input. With a 20-byte
// block from inputString the capacity is 120; if encrypt reports 24 bytes, the block goes on with
// bufLen 24.
class Cu_Encrypt final : public Cu_DeriveKey {
 public:
  void inputData(const CryptInput& ci) override {
    std::size_t len = 0;
    const std::uint32_t err = hKey->encrypt(ci.pbBuffer, static_cast<std::size_t>(ci.bufLen),
                                            static_cast<std::size_t>(ci.capacity), ci.final, &len);
    if (err != 0) {
      KS_FAIL_LOG(codingUtilLogger(), "CryptEncrypt(hKey, 0, ci.final, 0, (BYTE*)ci.pbBuffer, &len, ci.capacity)",
                  "GetLastError(): " << err << ", hKey: " << static_cast<const void*>(hKey.get())
                                     << ", buf: " << static_cast<const void*>(ci.pbBuffer) << ", cap: " << ci.capacity
                                     << ", len: " << ci.bufLen);
    }
    // Only the length changes in the copy; buffer, capacity and final flag carry over, so the next
    // stage sees the end of the data and can use the same spare room.
    CryptInput out = ci;
    out.bufLen = static_cast<std::int32_t>(len);
    passOn(out);
  }
};

class Cu_Decrypt final : public Cu_DeriveKey {
 public:
  // Mirrors encryption, though the length may shrink. Even a block that comes out empty is passed
  // on, since a final flag lost here would leave a later hash without its digest.
  void inputData(const CryptInput& ci) override {
    std::size_t len = 0;
    const std::uint32_t err = hKey->decrypt(ci.pbBuffer, static_cast<std::size_t>(ci.bufLen),
                                            static_cast<std::size_t>(ci.capacity), ci.final, &len);
    if (err != 0) {
      KS_FAIL_LOG(codingUtilLogger(), "CryptDecrypt(hKey, 0, ci.final, 0, (BYTE*)ci.pbBuffer, &len)",
                  "GetLastError(): " << err);
    }
    CryptInput out = ci;
    out.bufLen = static_cast<std::int32_t>(len);
    passOn(out);
  }
};

}  // namespace

// The factories return stages without hash or key; configure must open them before any data
// arrives.
std::unique_ptr<Cu_CryptBase> newHashCrypt() { return std::make_unique<Cu_CryptHash>(); }
std::unique_ptr<Cu_CryptBase> newEncryptCrypt() { return std::make_unique<Cu_Encrypt>(); }
std::unique_ptr<Cu_CryptBase> newDecryptCrypt() { return std::make_unique<Cu_Decrypt>(); }

}  // namespace ks
