/*
 * Pairs the JPEG library's init and free calls through the initialised flag, so that free() does
 * nothing on an image that was not set up or is already released.
 */
#include "mediaplayer/jpeg/IjlImage.h"

#include "kscore/base/AssertionException.h"

namespace ks {

void IjlImage::init() {
  KS_CHECK(ijl::ijlInit(&image) == ijl::IJL_OK, "ijlInit( &image ) == IJL_OK && \"Cannot initialize Intel JPEG library\"");
  initialised = true;
}

void IjlImage::free() {
  if (initialised) {
    // Cleared first, so a failing ijlFree is not tried again later.
    initialised = false;
    KS_CHECK(ijl::ijlFree(&image) == ijl::IJL_OK, "ijlFree( &image ) == IJL_OK && \"Cannot free Intel(R) JPEG library\"");
  }
}

void recreateIjlImage(std::unique_ptr<IjlImage>& image) {
  // Allocated before the old image is freed, so a failed allocation leaves that one usable.
  auto fresh = std::make_unique<IjlImage>();
  if (image) image->free();
  image = std::move(fresh);
  image->init();
}

}  // namespace ks
