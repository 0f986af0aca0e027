/*
 * Exercises the crypt chains end to end: XML text is parsed into records, the records go to a
 * Cu_Context that builds linked stages, and bytes pushed into the first stage are collected at the
 * end in a Sink or a file. The fixture holds one root context per test, so classes and variables
 * defined by one script stay visible to later scripts in that test. A chain ending in a Sink needs
 * the ready-made class "Sink" registered first, and each build that names it uses it up. Failures
 * are checked by the exact text they raise, which often shows which stage refused and when.
 */
#include <gtest/gtest.h>

#include "testsupport/TempDir.h"
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codingutil/CryptBase.h"
#include "codingutil/CuContext.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/conversation/QcfParser.h"
#include "platform/crypto/Crypto.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using test::raisedText;

// The standard fixes the output of mt19937, so a seed gives the same text on every run and
// platform. About one byte in seven can take any value, zero included; the others are letters from
// a to d.
std::string randomText(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() % 7 == 0 ? gen() : 'a' + gen() % 4);  // compressible, not trivial
  return s;
}

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned because a plain char may be negative from 0x80 up, and its
  // shifted value would then index before the table. 0xa9 gives indexes 10 and 9, hence "a9".
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Where a chain under test ends: keeps the bytes and how the blocks were marked.
struct Sink final : CryptStream {
  void inputData(const CryptInput& ci) override {
    // Checked before the count goes up, so the final block itself passes, while a later block
    // fails the test even if it is empty.
    EXPECT_EQ(finals, 0) << "a block after the final one";
    bytes.append(reinterpret_cast<const char*>(ci.pbBuffer), static_cast<std::size_t>(ci.bufLen));
    EXPECT_LE(ci.bufLen, ci.capacity);
    if (ci.final) ++finals;
    ++blocks;
  }
  std::string bytes;
  int finals = 0;
  int blocks = 0;
};

// Makes one record of the schema the element's name stands for, as the
// loader's tag table does for the coding utility's three tags.
class TagRoot final : public XtagHandler {
 public:
  explicit TagRoot(std::vector<std::unique_ptr<XtagHandler>>* out) : out_(out) {}
  std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override {
    const std::string& tag = ctx.frame->tag;
    // Both tags give the same record type, so script() has to tell a chain to run from a mere
    // definition by the record's tag.
    if (tag == "RunCrypt" || tag == "OpenCrypt") return OpenCryptRec_Impl::getSchema()->newRecord();
    if (tag == "DefineUserCrypt") return DefineUserCryptRec_Impl::getSchema()->newRecord();
    if (tag == "CU_SetVariable") return CU_SetVariableRec_Impl::getSchema()->newRecord();
    return nullptr;
  }
  std::unique_ptr<XtagHandler> endChild(ParseContext&, std::unique_ptr<XtagHandler> child) override {
    // Ownership moves to the caller's vector as each top-level element ends. The vector is held by
    // plain pointer and must outlive the parser.
    out_->push_back(std::move(child));
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<XtagHandler>>* out_;
};

std::vector<std::unique_ptr<XtagHandler>> parseRecords(const std::string& xml) {
  std::vector<std::unique_ptr<XtagHandler>> out;
  auto parser = newQcfParser(std::make_unique<TagRoot>(&out), nullptr);
  // The root element is opened but not closed: a record is complete once its own end tag has been
  // read, which is when endChild stores it. Both calls feed the same parser, so the second text
  // continues inside the root.
  parser->parseText("<Conversation>");
  parser->parseText(xml.c_str());
  return out;
}

std::unique_ptr<OpenCryptRec> openRec(const std::string& xml) {
  auto recs = parseRecords(xml);
  // An ASSERT macro cannot be used in a function that returns a value, so a wrong count is
  // recorded as a failure and null is returned instead of a record.
  EXPECT_EQ(recs.size(), 1u) << xml;
  return recs.size() == 1 ? xtagHandlerCast<OpenCryptRec>(std::move(recs.front())) : nullptr;
}

class CodingUtilTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // init takes the parent context, as Cu_UserCrypt::open does for its child. Null makes this one
    // the root, where the search for classes and variables ends.
    ctx_.init(nullptr);
  }


  // Hands each record to the context as the loader's handlers do.
  void script(const std::string& xml) {
    // The whole text is parsed before the first record runs. A record that raises ends the loop,
    // so the records after it are not carried out, but the effects of earlier ones stay in ctx_.
    for (auto& rec : parseRecords(xml)) {
      // A copy of the tag, taken while the record is still owned here, since the branches below
      // move the record away.
      const std::string tag = rec->tag();
      if (tag == "RunCrypt") {
        ctx_.ctrlProtocol().RunCrypt(xtagHandlerCast<OpenCryptRec>(std::move(rec)));
      } else if (tag == "DefineUserCrypt") {
        ctx_.ctrlProtocol().DefineUserCrypt(xtagHandlerCast<DefineUserCryptRec>(std::move(rec)));
      } else if (tag == "CU_SetVariable") {
        ctx_.ctrlProtocol().CU_SetVariable(xtagHandlerCast<CU_SetVariableRec>(std::move(rec)));
      }
    }
  }

  std::unique_ptr<Cu_CryptBase> build(const std::string& xml) { return ctx_.createCrypt(openRec(xml), nullptr); }

  // Feeds `data` through `stage` in pieces of `piece` bytes (0: one block).
  static void feed(Cu_CryptBase& stage, const std::string& data, std::size_t piece) {
    // The do loop runs at least once, so empty data still sends one empty block marked final;
    // without it the stage would never learn that its input had ended.
    std::size_t at = 0;
    do {
      const std::size_t n = piece == 0 ? data.size() : std::min(piece, data.size() - at);
      // Each call gets a fresh writable buffer with 100 spare bytes, because a cipher stage may
      // work in place and lengthen the block with padding.
      std::vector<std::uint8_t> buf(n + 100);
      std::copy(data.begin() + at, data.begin() + at + n, buf.begin());
      CryptInput ci;
      ci.pbBuffer = buf.data();
      ci.bufLen = static_cast<std::int32_t>(n);
      ci.capacity = static_cast<std::int32_t>(buf.size());
      at += n;
      // The position has already moved on, so the last piece itself carries the mark. Nine bytes
      // in pieces of four go as 4, 4 and 1, the last one final; eight go as 4 and 4 with no empty
      // block after them.
      ci.final = at == data.size();
      stage.inputData(ci);
    } while (at < data.size());
  }

  // One stage of class `xml` (its output left open) ending in a fresh sink.
  std::string through(const std::string& openTag, const std::string& data, std::size_t piece) {
    // Declared before the stage so that it is destroyed after it: the output stage made below
    // keeps only a plain pointer to the sink.
    Sink sink;
    // Registered anew on each call, because building the chain takes the ready-made stage out of
    // the context.
    ctx_.registerPreCreated("Sink", newInternalOutputCrypt(&sink));
    auto stage = build(openTag + "<OutputCrypt Class='Sink'/></OpenCrypt>");
    feed(*stage, data, piece);
    EXPECT_EQ(sink.finals, 1) << openTag;
    return sink.bytes;
  }

  Cu_Context ctx_;
};

// A Hash stage without an output of its own, nested in Encrypt and Decrypt elements as the source
// of the key. Both directions embed the same text and so arrive at the same key.
constexpr const char* kKeyHash =
    "<KeyHash Class='Hash'><Param N='Algorithm' V='SHA1'/><Param V='correct horse'/></KeyHash>";

TEST_F(CodingUtilTest, EachTransformRoundTripsEverySizeInOneCallAndInPieces) {
  struct Pair {
    std::string forward;
    std::string backward;
  };
  const Pair pairs[] = {
      {"<OpenCrypt Class='Deflate'>", "<OpenCrypt Class='Inflate'>"},
      {std::string("<OpenCrypt Class='Encrypt'><Param N='Algorithm' V='RC4'/>") + kKeyHash,
       std::string("<OpenCrypt Class='Decrypt'><Param N='Algorithm' V='RC4'/>") + kKeyHash},
      {std::string("<OpenCrypt Class='Encrypt'><Param N='Algorithm' V='RC5'/>") + kKeyHash,
       std::string("<OpenCrypt Class='Decrypt'><Param N='Algorithm' V='RC5'/>") + kKeyHash},
      {"<OpenCrypt Class='Copy'>", "<OpenCrypt Class='Copy'>"},
  };
  for (const Pair& p : pairs) {
    // The sizes sit on and around 8, 4096 and the 16384-byte output chunk of the zlib stages. When
    // one call inflates to exactly 16384 bytes, the chunk is full and goes out unmarked; another
    // round then yields nothing and sends an empty final block. Size 0 relies on the single empty
    // block from feed.
    for (std::size_t size : {0u, 1u, 7u, 8u, 9u, 4095u, 4096u, 4097u, 16383u, 16384u, 16385u, 1u << 20}) {
      const std::string plain = randomText(size, static_cast<unsigned>(size));
      for (std::size_t piece : {0u, 1000u, 4096u}) {
        const std::string coded = through(p.forward, plain, piece);
        // Copy leaves the bytes alone by design. Tiny inputs are left out because a stream cipher
        // keeps the length: empty text stays empty, and one byte could encrypt to itself.
        if (p.forward.find("Copy") == std::string::npos && size > 16) {
          EXPECT_NE(coded, plain);
        }
        // Decoded in other pieces than it was coded in.
        EXPECT_EQ(through(p.backward, coded, piece == 0 ? 777 : 0), plain)
            << p.forward << " size " << size << " piece " << piece;
      }
    }
  }
}

TEST_F(CodingUtilTest, DeflateFinishesItsStreamAndInflateReadsMerelyFlushedOnes) {
  const std::string plain = randomText(100000, 5);
  const std::string compressed = through("<OpenCrypt Class='Deflate'>", plain, 4096);
  std::vector<Bytef> out(plain.size());
  uLongf outLen = out.size();
  // uncompress gives Z_OK only after it has met the end block and a matching trailer, so a stream
  // that was merely flushed would fail here.
  ASSERT_EQ(uncompress(out.data(), &outLen, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()),
            Z_OK)
      << "a finished zlib stream";
  EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(outLen)), plain);

  // Both modes write out all pending data up to a byte boundary but add neither end block nor
  // trailer.
  for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
    // Ample room lets a single deflate call finish the flush. If the output filled up, the call
    // would have to be repeated before the stream was usable.
    std::string flushed(plain.size() + 1000, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(flushed.data());
    z.avail_out = static_cast<uInt>(flushed.size());
    ASSERT_EQ(deflate(&z, flush), Z_OK);
    flushed.resize(flushed.size() - z.avail_out);
    deflateEnd(&z);
    // Inflate does not reach Z_STREAM_END here. The stage still marks its last block, because the
    // mark follows the input's final flag and a chunk left partly empty, not the zlib result.
    EXPECT_EQ(through("<OpenCrypt Class='Inflate'>", flushed, 3000), plain) << flush;
  }
}

TEST_F(CodingUtilTest, WrongKeysAndDamagedInputFailWithTheCallsText) {
  const std::string plain = randomText(10000, 9);
  const std::string sealed =
      through(std::string("<OpenCrypt Class='Encrypt'><Param N='Algorithm' V='RC5'/>") + kKeyHash, plain, 0);
  const std::string decrypt =
      "<OpenCrypt Class='Decrypt'><Param N='Algorithm' V='RC5'/>"
      "<KeyHash Class='Hash'><Param N='Algorithm' V='SHA1'/><Param V='";
  const std::string decryptText = "CryptDecrypt(hKey, 0, ci.final, 0, (BYTE*)ci.pbBuffer, &len)";
  test::LogCapture log;
  EXPECT_EQ(raisedText([&] { through(decrypt + "wrong horse'/></KeyHash>", sealed, 0); }), decryptText);
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, decryptText + ": GetLastError(): "));
  // Cutting 1 byte or 100 (12 times 8 plus 4) leaves a broken 8-byte block. Cutting 8 keeps whole
  // blocks but loses the last one, which holds the padding.
  for (std::size_t cut : {1u, 8u, 100u}) {
    EXPECT_EQ(raisedText([&] { through(decrypt + "correct horse'/></KeyHash>", sealed.substr(0, sealed.size() - cut), 0); }),
              decryptText)
        << cut;
  }

  std::string damaged = through("<OpenCrypt Class='Deflate'>", plain, 0);
  // Starting at byte 10 leaves the two-byte zlib header intact, so the failure comes from the
  // compressed data. The plain text below is refused at the header instead; both raise the same
  // text, since every refused step shares one message.
  for (std::size_t i = 10; i < damaged.size(); i += 7) damaged[i] = static_cast<char>(~damaged[i]);
  EXPECT_EQ(raisedText([&] { through("<OpenCrypt Class='Inflate'>", damaged, 0); }), "ret != (-2)");
  EXPECT_EQ(raisedText([&] { through("<OpenCrypt Class='Inflate'>", "not a zlib stream", 0); }), "ret != (-2)");
}

TEST_F(CodingUtilTest, FileHashChainsWriteTheDigest) {
  struct Case {
    const char* algorithm;
    std::string input;
    std::string digest;
  };
  const std::string big = randomText(3 * 4096, 3);  // a multiple of the read size ends in an empty block
  const Case cases[] = {
      {"SHA1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"SHA1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"SHA1", big, [&] { auto d = crypto::digest(crypto::HashAlgorithm::Sha1, big); return hex(std::string(d.begin(), d.end())); }()},
  };
  // All cases write the same digest.bin. The 16 MD5 bytes follow a 20-byte SHA1 result, so the
  // second case also shows that an existing file is replaced and not just overwritten at its
  // start.
  for (const Case& c : cases) {
    put("in.bin", c.input);
    test::LogCapture log;
    // Paths may be written with "\" as on Windows.
    script("<RunCrypt Class='FileInput'><Param N='FilePath' V='" + path("in.bin") +
           "'/><OutputCrypt Class='Hash'><Param N='Algorithm' V='" + c.algorithm +
           "'/><OutputCrypt Class='FileOutput'><Param N='FilePath' V='" + dir_.string() +
           "\\digest.bin'/></OutputCrypt></OutputCrypt></RunCrypt>");
    EXPECT_EQ(hex(get("digest.bin")), c.digest) << c.algorithm;
    EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "Start running data from file: [" + path("in.bin") + "]"));
  }
}

TEST_F(CodingUtilTest, StagesRefuseWhatTheirClassCannotTake) {
  struct Case {
    std::string xml;
    std::string text;
  };
  // A complete, valid output chain, so that a case using it fails only for the fault it is meant
  // to show.
  const std::string out = "<OutputCrypt Class='Copy'><OutputCrypt Class='FileOutput'><Param N='FilePath' V='" +
                          path("x") + "'/></OutputCrypt></OutputCrypt>";
  // Algorithm names are matched by case: "sha1" is refused although "SHA1" works elsewhere.
  const Case cases[] = {
      {"<OpenCrypt Class='Hash'><Param N='Algorithm' V='sha1'/></OpenCrypt>", "0 && \"Algorithm is not specified\""},
      {"<OpenCrypt Class='Hash'></OpenCrypt>", "mAlgorithm.length()"},
      {std::string("<OpenCrypt Class='Hash'><Param N='Algorithm' V='SHA1'/>") + kKeyHash + "</OpenCrypt>",
       "0 && \"No delegate\""},
      {std::string("<OpenCrypt Class='Encrypt'><Param N='Algorithm' V='RC4'/>") + kKeyHash + "</OpenCrypt>",
       "outputCrypt.get()"},
      {std::string("<OpenCrypt Class='Encrypt'>") + kKeyHash + out + "</OpenCrypt>", "mAlgorithm.length()"},
      {"<OpenCrypt Class='Encrypt'><Param N='Algorithm' V='RC4'/>" + out + "</OpenCrypt>", "keyHash.get()"},
      {std::string("<OpenCrypt Class='Decrypt'><Param N='Algorithm' V='DES'/>") + kKeyHash + out + "</OpenCrypt>",
       "0 && \"Algorithm is not specified\""},
      {"<OpenCrypt Class='Decrypt'><Param N='Algorithm' V='RC4'/><KeyHash Class='Copy'>" + out + "</KeyHash>" + out +
           "</OpenCrypt>",
       "0"},
      {"<OpenCrypt Class='Copy'></OpenCrypt>", "outputCrypt.get()"},
      {"<OpenCrypt Class='FileOutput'></OpenCrypt>", "mFilePath.length() && \"Output file unspecified\""},
      {"<OpenCrypt Class='Copy'><Param T='GUID' V='not-a-guid'/>" + out + "</OpenCrypt>",
       "0 && \"Invalid GUID text\""},
  };
  // Nothing is run here, so each of these texts is raised while the chain is being built.
  for (const Case& c : cases) EXPECT_EQ(raisedText([&] { build(c.xml); }), c.text) << c.xml;

  // Some faults surface later. A FileInput without a path can be built and is refused in run(),
  // and Deflate opens without an output and checks for one when data arrives.
  auto fileInput = build("<OpenCrypt Class='FileInput'>" + out + "</OpenCrypt>");
  EXPECT_EQ(raisedText([&] { fileInput->run(); }), "mFilePath.length() && \"Input file unspecified\"");
  auto deflate = build("<OpenCrypt Class='Deflate'></OpenCrypt>");
  EXPECT_EQ(raisedText([&] { feed(*deflate, "data", 0); }), "outputCrypt.get()") << "no crash without an output";
  EXPECT_EQ(raisedText([&] { fileInput->inputString("x", true); }), "0 && \"Crypt does not support inputData\"");
}

TEST_F(CodingUtilTest, RunCryptFailuresStopTheChainAndKeepTheProcess) {
  test::LogCapture log;
  EXPECT_EQ(raisedText([&] { script("<RunCrypt Class='NoSuchClass'><Param V='x'/></RunCrypt>"); }),
            "0 && \"Undefined crypt class\"");
  // The logged message adds the record's XML with the parameter value masked, while the raised
  // text carries the bare check only.
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "0 && \"Undefined crypt class\": <RunCrypt Class='NoSuchClass'><Param V='***'/>"));

  // A first stage that is no source is built, then cannot run.
  EXPECT_EQ(raisedText([&] {
              script("<RunCrypt Class='Hash'><Param N='Algorithm' V='SHA1'/><OutputCrypt Class='FileOutput'>"
                     "<Param N='FilePath' V='" + path("made") + "'/></OutputCrypt></RunCrypt>");
            }),
            "0 && \"Crypt does not support running\"");
  // FileOutput creates its file when it is opened, so the file exists although the run was
  // refused.
  EXPECT_TRUE(fs::exists(path("made")));

  // The last stage fails first: nothing is read and no file is made.
  EXPECT_EQ(raisedText([&] {
              script("<RunCrypt Class='FileInput'><Param N='FilePath' V='" + path("missing") +
                     "'/><OutputCrypt Class='Deflate'><OutputCrypt Class='FileOutput'/></OutputCrypt></RunCrypt>");
            }),
            "mFilePath.length() && \"Output file unspecified\"");

  // A missing input file raises the file layer's failure after the chain opened.
  try {
    script("<RunCrypt Class='FileInput'><Param N='FilePath' V='" + path("missing") +
           "'/><OutputCrypt Class='FileOutput'><Param N='FilePath' V='" + path("out") + "'/></OutputCrypt></RunCrypt>");
    ADD_FAILURE() << "nothing raised";
  } catch (const FileIOException&) {
  }
  EXPECT_TRUE(fs::exists(path("out")));
}

TEST_F(CodingUtilTest, VariablesAndUserClassesResolveUpTheContexts) {
  Sink sink;
  // A user class whose chain hashes its input with a key from a variable of
  // the thread's context and sends the digest out through UserCryptOutput.
  script(
      "<CU_SetVariable Var='pw' Value='first'/>"
      "<DefineUserCrypt Class='Digest'><OpenCrypt Class='Hash'><Param N='Algorithm' V='MD5'/>"
      "<OutputCrypt Class='UserCryptOutput'/></OpenCrypt></DefineUserCrypt>"
      "<DefineUserCrypt Class='Digest'><OpenCrypt Class='Hash'><Param N='Algorithm' V='SHA1'/>"
      "<Param RefVar='pw'/><OutputCrypt Class='UserCryptOutput'/></OpenCrypt></DefineUserCrypt>");
  // Set after the definitions were stored, yet it counts: a RefVar is looked up when the chain is
  // built, not when the class is defined.
  ctx_.setVariable("pw", "second");
  ctx_.registerPreCreated("Sink", newInternalOutputCrypt(&sink));
  script("<RunCrypt Class='Copy'><Param V='abc'/><OutputCrypt Class='Digest'><OutputCrypt Class='Sink'/>"
         "</OutputCrypt></RunCrypt>");
  // The Hash stage takes its own parameter first, "second", and then the "abc" that Copy sends on,
  // so the digest covers "secondabc".
  const auto expected = crypto::digest(crypto::HashAlgorithm::Sha1, "secondabc");
  EXPECT_EQ(sink.bytes, std::string(expected.begin(), expected.end())) << "the later definition and value win";
  EXPECT_EQ(sink.finals, 1) << "Copy's run sends its data as the whole input";

  // The ready-made "Sink" was used up by that run.
  EXPECT_EQ(raisedText([&] { build("<OpenCrypt Class='Copy'><OutputCrypt Class='Sink'/></OpenCrypt>"); }),
            "0 && \"Undefined crypt class\"");

  test::LogCapture log;
  EXPECT_EQ(raisedText([&] { build("<OpenCrypt Class='Copy'><Param RefVar='nope'/></OpenCrypt>"); }),
            "obj && \"Undefined variable\"");
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "obj && \"Undefined variable\": nope"));

  // A definition may send out only once; the second request looks further up.
  script("<DefineUserCrypt Class='Twice'><OpenCrypt Class='Copy'><OutputCrypt Class='UserCryptOutput'/>"
         "<OutputCrypt Class='UserCryptOutput'/></OpenCrypt></DefineUserCrypt>");
  Sink other;
  ctx_.registerPreCreated("Sink", newInternalOutputCrypt(&other));
  EXPECT_EQ(raisedText([&] { build("<OpenCrypt Class='Twice'><OutputCrypt Class='Sink'/></OpenCrypt>"); }),
            "0 && \"Undefined crypt class\"");

  // A class that uses itself is refused, not followed until the stack runs out.
  script("<DefineUserCrypt Class='Loop'><OpenCrypt Class='Loop'><OutputCrypt Class='UserCryptOutput'/></OpenCrypt>"
         "</DefineUserCrypt>");
  // Outputs are built before the stage that uses them. The inner Copy has no output and fails at
  // once, so this error comes before Loop is ever opened.
  EXPECT_EQ(raisedText([&] { build("<OpenCrypt Class='Loop'><OutputCrypt Class='Copy'/></OpenCrypt>"); }),
            "outputCrypt.get()");
  ctx_.registerPreCreated("Sink", newInternalOutputCrypt(&other));
  // With a real output, each level passes the sink down to a child context as the next
  // UserCryptOutput. The output check therefore succeeds every time, and the depth limit is what
  // ends the descent.
  EXPECT_EQ(raisedText([&] { build("<OpenCrypt Class='Loop'><OutputCrypt Class='Sink'/></OpenCrypt>"); }),
            "depth < 64 && \"User crypt nested too deeply\"");
}

TEST_F(CodingUtilTest, GuidParametersAddTheStructuresBytes) {
  Sink sink;
  ctx_.registerPreCreated("Sink", newInternalOutputCrypt(&sink));
  script("<RunCrypt Class='Copy'><Param V='&lt;'/><Param T='GUID' V='00112233-4455-6677-8899-aabbccddeeff'/>"
         "<OutputCrypt Class='Sink'/></RunCrypt>");
  // Parameters are joined in order: the entity becomes "<", byte 3c, followed by 16 GUID bytes.
  // The first three fields are stored little-endian, so 00112233 becomes 33221100 and 4455 becomes
  // 5544; the last eight bytes keep their written order.
  EXPECT_EQ(hex(sink.bytes), "3c" "33221100554477668899aabbccddeeff");
}

TEST_F(CodingUtilTest, StreamIntoAUserClassReachesTheCallersOutput) {
  script("<DefineUserCrypt Class='Pack'><OpenCrypt Class='Deflate'><OutputCrypt Class='UserCryptOutput'/>"
         "</OpenCrypt></DefineUserCrypt>");
  Sink sink;
  std::unique_ptr<CryptStream> stream = ctx_.openCryptStream("Pack", &sink);
  const std::string plain = randomText(50000, 11);
  // Stages take a writable buffer, so they get a copy and the original stays fit for the
  // comparison at the end.
  std::string copy = plain;
  CryptInput ci;
  ci.pbBuffer = reinterpret_cast<std::uint8_t*>(copy.data());
  ci.bufLen = static_cast<std::int32_t>(copy.size());
  // No spare room is offered, which suits Deflate as the first stage: it writes to a buffer of its
  // own and not into its input.
  ci.capacity = ci.bufLen;
  ci.final = true;
  stream->inputData(ci);
  // The stream goes before the checks, so they would also catch an extra block sent while it is
  // being destroyed.
  stream.reset();
  EXPECT_EQ(sink.finals, 1);
  EXPECT_EQ(through("<OpenCrypt Class='Inflate'>", sink.bytes, 0), plain);
}

// A whole script as the loader runs it: a variable, a user class and two
// RunCrypt chains with a key hash and output files.
TEST_F(CodingUtilTest, ScriptOfRecordsSealsAndOpensAFile) {
  const std::string plain = randomText(200000, 21);
  put("plain.bin", plain);
  test::LogCapture log;
  script(
      "<CU_SetVariable Var='key' Value='s3cret-phrase'/>"
      "<DefineUserCrypt Class='Seal'>"
      "  <OpenCrypt Class='Deflate'>"
      "    <OutputCrypt Class='Encrypt'><Param N='Algorithm' V='RC5'/>"
      "      <KeyHash Class='Hash'><Param N='Algorithm' V='MD5'/><Param RefVar='key'/></KeyHash>"
      "      <OutputCrypt Class='UserCryptOutput'/>"
      "    </OutputCrypt>"
      "  </OpenCrypt>"
      "</DefineUserCrypt>"
      "<RunCrypt Class='FileInput'><Param N='FilePath' V='" + path("plain.bin") + "'/>"
      "  <OutputCrypt Class='Seal'><OutputCrypt Class='FileOutput'><Param N='FilePath' V='" + path("sealed.bin") + "'/>"
      "  </OutputCrypt></OutputCrypt>"
      "</RunCrypt>"
      "<RunCrypt Class='FileInput'><Param N='FilePath' V='" + path("sealed.bin") + "'/>"
      "  <OutputCrypt Class='Decrypt'><Param N='Algorithm' V='RC5'/>"
      "    <KeyHash Class='Hash'><Param N='Algorithm' V='MD5'/><Param V='s3cret-phrase'/></KeyHash>"
      "    <OutputCrypt Class='Inflate'><OutputCrypt Class='FileOutput'><Param N='FilePath' V='" + path("back.bin") + "'/>"
      "    </OutputCrypt></OutputCrypt>"
      "  </OutputCrypt>"
      "</RunCrypt>");
  const std::string sealed = get("sealed.bin");
  // Holds only because Deflate comes before Encrypt in the user class; encrypted bytes would
  // hardly compress.
  EXPECT_LT(sealed.size(), plain.size());
  EXPECT_EQ(sealed.size() % 8, 0u);
  // Sealing took the key phrase from the variable and opening spells it out, so equal bytes also
  // show that the reference resolved to the same phrase.
  EXPECT_EQ(get("back.bin"), plain);
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "<RunCrypt Class='FileInput'><Param N='FilePath' V='***'/>"));
  // The capture began before the script ran, so the lines for the variable, the definition and
  // both runs are all searched for the phrase.
  for (const auto& e : log.events()) {
    EXPECT_EQ(e.message.find("s3cret"), std::string::npos) << "key material in a log line: " << e.message;
  }
}

TEST(CryptContextOfThread, IsMadeOnceAndKeptAmongTheThreadsAttributes) {
  CryptContext& first = cryptContext();
  EXPECT_EQ(&cryptContext(), &first);
  EXPECT_EQ(currentThreadContext().attributes().findObject<CryptContext>("Cu_CryptContext"), &first);
  EXPECT_EQ(first.context().parent(), nullptr);
  // The protocol is a base of the context object. The cast converts to that base first, so that
  // two pointers of the same type are compared.
  EXPECT_EQ(&first.ctrlProtocol(), static_cast<CodingUtilCtrlProtocol*>(&first.context()));
}

}  // namespace
}  // namespace ks
