// Coded headers from the network through the picture-size probes and the
// own JPEG codec's header reader: the first byte picks the reader, the rest
// is the sample body, copied to a buffer of exactly its size so that any
// read past it is caught.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kscore/base/AssertionException.h"
#include "mediafoundation/probes/PictureSizeProbes.h"
#include "mediafoundation/tjipp/TurboJpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::vector<std::uint8_t> body(data + 1, data + size);
  const std::uint8_t* p = body.empty() ? nullptr : body.data();
  std::int32_t w = 0, h = 0;
  switch (data[0] % 4) {
    case 0: ks::probeH264SpsSize(p, body.size(), &w, &h); break;
    case 1: ks::probeMpeg4VolSize(p, body.size(), &w, &h); break;
    case 2: {
      static ks::tjipp::tjhandle tj = ks::tjipp::tjInitDecompress();
      int jw = 0, jh = 0;
      try {
        ks::tjipp::tjDecompressHeader(tj, p, body.size(), &jw, &jh);
      } catch (const ks::AssertionException&) {
      }
      break;
    }
    default: {
      std::string out;
      ks::removeEmulationPrevention(out, p, body.size());
      break;
    }
  }
  return 0;
}
