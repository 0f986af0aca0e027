// What the decoder tests share: the fixtures as records, sinks and sites
// that keep what decoders hand them, configurations, and picture checks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "domainschema/MediaSampleKind.h"
#include "mediaplayer/common/Body.h"
#include "mediaplayer/common/MediaRecordStream.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "mediaplayer/interfaces/MediaStreamDecoder.h"
#include "platform/crypto/Crypto.h"
#include "platform/jpeg/Ijl.h"

namespace ks::test {

using Bytes = std::vector<std::uint8_t>;

inline const std::uint8_t* bodyBytesOf(const MediaSampleRec& s) { return bodyBytes(s.body); }

inline std::string fixturePath(const std::string& name) { return std::string(KS_FIXTURES_DIR) + "/" + name; }

// A fixture's header and samples, in order.
struct Fixture : MediaRecordReceiver {
  // Stays null when the file holds no header or could not be read.
  std::unique_ptr<MediaSegmentRec> header;
  std::vector<std::unique_ptr<MediaSampleRec>> samples;

  // Reads the whole file during construction; the reader calls back the two methods below. A
  // failed read marks the test as failed but does not stop it.
  explicit Fixture(const std::string& name) {
    std::string error;
    EXPECT_TRUE(MediaRecordStream::readFile(fixturePath(name), *this, &error)) << error;
  }
  void MediaSegment(std::unique_ptr<MediaSegmentRec> rec) override { header = std::move(rec); }
  void MediaSample(std::unique_ptr<MediaSampleRec> rec) override { samples.push_back(std::move(rec)); }

  // A copy, so a test can alter it and the fixture stays as read. An index past the end throws.
  std::unique_ptr<MediaSampleRec> sample(std::size_t i) const { return samples.at(i)->clone(); }
  // The coded pictures back to back, as the elementary stream they came from.
  std::string elementaryStream() const {
    std::string es;
    for (const auto& s : samples) es.append(s->body.data(), s->body.size());
    return es;
  }
};

// A null header gives a configuration without Id and MediaSegment, the case of a stream that has
// announced nothing.
inline std::unique_ptr<MX_DecodeStreamRec> config(const MediaSegmentRec* header, std::int32_t bufferType = 0,
                                                  bool backward = false) {
  std::unique_ptr<MX_DecodeStreamRec> c = newMX_DecodeStreamRec();
  c->BufferType = bufferType;
  c->IsBkwd = backward;
  if (header) {
    c->Id = header->Id;
    // Cloned, so the caller's header may change or go away afterwards.
    c->MediaSegment.reset(header->clone());
  }
  return c;
}

inline std::unique_ptr<MediaSegmentRec> header(const std::string& codec, const std::string& id = "cam1") {
  std::unique_ptr<MediaSegmentRec> h = newMediaSegmentRec();
  h->Id = id;
  h->Codec = codec;
  h->Segment = "1";
  return h;
}

// The kinds the tests pass are 0 for a key frame, 50 for audio and 200 for control. The Id matches
// the default of header().
inline std::unique_ptr<MediaSampleRec> sample(std::int32_t kind, std::int64_t t = 0, const std::string& body = {}) {
  std::unique_ptr<MediaSampleRec> s = newMediaSampleRec();
  s->F = kind;
  s->T = t;
  s->Id = "cam1";
  s->body.assign(body);
  return s;
}

// A control sample is kind 200 with a marker; time and body stay empty.
inline std::unique_ptr<MediaSampleRec> controlSample(std::int32_t tag) {
  std::unique_ptr<MediaSampleRec> s = sample(200);
  s->Marker.reset(newMR_MarkerRec());
  s->Marker->Tag = tag;
  return s;
}

// Keeps everything a stream decoder emits, in order ("segment", "sample",
// "end", "picture").
struct StreamCollector : MediaStreamConfig, MediaStreamDecoderSite {
  std::vector<std::unique_ptr<MediaSegmentRec>> segments;
  std::vector<std::unique_ptr<MediaSampleRec>> samples;
  std::vector<std::string> events;

  void outputSegment(std::unique_ptr<MediaSegmentRec> s) override {
    events.push_back("segment");
    segments.push_back(std::move(s));
  }
  void outputSample(std::unique_ptr<MediaSampleRec> s) override {
    events.push_back("sample");
    samples.push_back(std::move(s));
  }
  void endOfRun() override { events.push_back("end"); }
  // Takes the handler by value, so it is destroyed on return.
  void discardSample(std::unique_ptr<XtagHandler>) override { events.push_back("discard"); }
  void pictureDecoded(std::int32_t n) override { events.push_back("picture" + std::to_string(n)); }

  // The samples that carry pictures (not control or audio samples).
  std::vector<const MediaSampleRec*> pictures() const {
    // The pointers are borrowed from `samples` and last only as long as its entries do.
    std::vector<const MediaSampleRec*> out;
    for (const auto& s : samples)
      if (isPictureSample(s->F)) out.push_back(s.get());
    return out;
  }
};

// A frame decoder's owner: a buffer of the announced size, or none.
struct FrameCollector : MatrixDecoderSite {
  std::int32_t flags = 0;
  // When false, the announcement is recorded but the decoder gets no buffer, as with an owner that
  // has none to give.
  bool giveBuffer = true;
  // To be set by the test once the decoder exists; while it is null no buffer is handed over.
  MatrixDecoder* decoder = nullptr;
  std::vector<std::unique_ptr<MediaSegmentRec>> segments;
  std::vector<Bytes> pictures;
  std::vector<std::int32_t> markers;
  Bytes buffer;
  int stride = 0;
  int flagReads = 0;

  // Supplies the buffer from within the announcement, so the decoder has it before it goes on to
  // write the picture. A new announcement with RawVideo replaces the buffer and hands over the new
  // address, as assign() may move the memory.
  void decodedMediaSegment(std::unique_ptr<MediaSegmentRec> seg) override {
    if (seg->RawVideo && decoder && giveBuffer) {
      // YUY2/C2 takes 2 bytes per pixel, other formats are taken as 24-bit. At 320x240 the stride
      // is 640 or 960 and the buffer 153600 or 230400 bytes.
      const int bpp = seg->RawVideo->Format == "YUY2/C2" ? 2 : 3;
      stride = seg->RawVideo->Width * bpp;
      buffer.assign(static_cast<std::size_t>(stride) * seg->RawVideo->Height, 0);
      decoder->setOutputBuffer(buffer.data(), stride, buffer.size());
    }
    segments.push_back(std::move(seg));
  }
  // Keeps a copy, because the next picture is written into the same buffer. Without a buffer the
  // entry is empty, but the pictures still count.
  void decodedMediaSample() override { pictures.push_back(buffer); }
  // Who pays for the pictures: nobody unless a test says.
  std::shared_ptr<com::SharedCharge> charge;
  std::shared_ptr<com::SharedCharge> pictureCharge() override { return charge; }
  std::int32_t outputFormatFlags() override {
    // Counted so that tests can check how often a decoder asks.
    ++flagReads;
    return flags;
  }
  void markerSample(const MR_MarkerRec& m) override { markers.push_back(m.Tag); }
};

inline std::string md5Hex(const std::uint8_t* data, std::size_t n) {
  crypto::Hash h(crypto::HashAlgorithm::Md5);
  h.update(data, n);
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : h.value()) {
    // High half of the byte first, the usual way to write a hash, so it compares with the
    // reference text.
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// ffmpeg's per-frame MD5 of the 4:2:0 planes (Y, U, V), from a fixture's .framemd5.
inline std::vector<std::string> referenceMd5(const std::string& name) {
  std::vector<std::string> out;
  std::FILE* f = std::fopen(fixturePath(name + ".framemd5").c_str(), "r");
  EXPECT_TRUE(f) << name;
  if (!f) return out;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    std::string s(line);
    const auto comma = s.find_last_of(',');
    // The hash is the last field of a line; a line without a comma has none and is skipped.
    if (comma == std::string::npos) continue;
    std::string hash = s.substr(comma + 1);
    // Trims the blanks before and the line end behind, or the text would never equal what md5Hex
    // returns.
    hash.erase(0, hash.find_first_not_of(' '));
    hash.erase(hash.find_last_not_of(" \r\n") + 1);
    out.push_back(hash);
  }
  std::fclose(f);
  return out;
}

// The MD5 ffmpeg's framemd5 gives for a "YV12/P3" body (whose chroma is V then U).
inline std::string yv12Md5(const MediaSampleRec& s, int w, int h) {
  // Each chroma plane is a quarter of the luma plane. At 320x240 luma takes 76800 bytes and q is
  // 19200, so V starts at 76800 and U at 96000.
  const std::size_t luma = static_cast<std::size_t>(w) * h, q = luma / 4;
  const auto* p = bodyBytes(s.body);
  Bytes yuv(p, p + luma);
  // Appends U, the second chroma plane, before V, since the reference hashes the planes in the
  // order Y, U, V.
  yuv.insert(yuv.end(), p + luma + q, p + luma + 2 * q);
  yuv.insert(yuv.end(), p + luma, p + luma + q);
  return md5Hex(yuv.data(), yuv.size());
}

// Signal-to-noise ratio in dB for 8-bit samples. Equal inputs give 99 in place of a division by
// zero. If each byte is off by one, se equals n and the result is about 48.1.
inline double psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  double se = 0;
  for (std::size_t i = 0; i < n; ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

// ffmpeg's own decode of an elementary stream as raw pictures of `pixFmt`;
// empty when ffmpeg is not installed.
inline Bytes ffmpegDecode(const std::string& es, const char* format, const char* pixFmt) {
  char tmpl[] = "/tmp/zurdec-XXXXXX";
  // Creates the file and writes its final name into tmpl, which the command below uses.
  const int fd = mkstemp(tmpl);
  if (fd < 0) return {};
  // The stream takes over the descriptor, so fclose() closes both. It has to come before ffmpeg
  // runs, or buffered bytes would be absent from the file.
  std::FILE* f = fdopen(fd, "wb");
  std::fwrite(es.data(), 1, es.size(), f);
  std::fclose(f);
  // Raw pictures arrive on standard output. Messages are thrown away, so a missing ffmpeg shows
  // only as an empty result.
  const std::string cmd = std::string("ffmpeg -v error -nostdin -f ") + format + " -i " + tmpl +
                          " -f rawvideo -pix_fmt " + pixFmt + " - 2>/dev/null";
  Bytes out;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
  }
  std::remove(tmpl);
  return out;
}

// A JPEG of a smooth test picture, made with the JPEG library.
inline std::string jpegPicture(int w, int h, int subsampling) {
  Bytes pic(static_cast<std::size_t>(w) * h * 3);
  // The value is the column plus 40 per colour channel, wrapped at 256: with w = 16, byte 20 is
  // column 6, channel 2, so 86.
  for (std::size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<std::uint8_t>((i / 3 % w + i % 3 * 40) & 0xff);
  ijl::JPEG_CORE_PROPERTIES p;
  ijl::ijlInit(&p);
  p.DIBBytes = pic.data();
  p.DIBWidth = w;
  p.DIBHeight = h;
  p.JPGSubsampling = subsampling;
  // Room for the raw size and 64 KiB more, because the headers of a tiny JPEG can outweigh its
  // pixels.
  std::string out(pic.size() + 65536, '\0');
  p.JPGBytes = reinterpret_cast<std::uint8_t*>(out.data());
  p.JPGSizeBytes = static_cast<std::uint32_t>(out.size());
  EXPECT_EQ(ijl::IJL_OK, ijl::ijlWrite(&p, ijl::IJL_JBUFF_WRITEWHOLEIMAGE));
  // JPGSizeBytes went in as the capacity and comes back as the length written, so the unused tail
  // is cut off here.
  out.resize(p.JPGSizeBytes);
  return out;
}

}  // namespace ks::test
