// The JPEG library state of one decoder. Owned by the decoder; one thread.
// Deleting it releases the library state too, without raising.
#pragma once

#include <memory>

#include "platform/jpeg/Ijl.h"

namespace ks {

struct IjlImage {
  ijl::JPEG_CORE_PROPERTIES image;
  bool initialised = false;

  // Both raise an assertion when the library fails.
  void init();
  void free();
};

// A fresh, initialised image in place of the decoder's previous one.
void recreateIjlImage(std::unique_ptr<IjlImage>& image);

}  // namespace ks
