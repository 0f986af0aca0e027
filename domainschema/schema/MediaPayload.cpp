#include "domainschema/schema/MediaPayload.h"

#include <algorithm>
#include <cstring>

#include "kscore/conversation/QcfComposer.h"

namespace ks {
namespace {

// A payload arrives in pieces of a network segment or so: starting at a page
// saves the small steps of doubling, which cost a copy each.
constexpr std::size_t kMinCapacity = 4096;

}  // namespace

const char* MediaPayload::zeros() noexcept {
  alignas(64) static const char kZeros[kPadding] = {};
  return kZeros;
}

MediaPayload::MediaPayload(const MediaPayload& other) { assign(other.view()); }

MediaPayload& MediaPayload::operator=(const MediaPayload& other) {
  if (this != &other) assign(other.view());
  return *this;
}

MediaPayload::MediaPayload(MediaPayload&& other) noexcept
    : buf_(std::move(other.buf_)), size_(other.size_), capacity_(other.capacity_) {
  other.size_ = 0;
  other.capacity_ = 0;
}

MediaPayload& MediaPayload::operator=(MediaPayload&& other) noexcept {
  if (this != &other) {
    buf_ = std::move(other.buf_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

void MediaPayload::padEnd() noexcept {
  if (buf_) std::memset(buf_.get() + size_, 0, kPadding);
}

// The buffer is left uninitialised past the copied bytes: a sample's body
// is overwritten right away, and only the padding must be zero.
void MediaPayload::grow(std::size_t needed) {
  const std::size_t cap = std::max({needed, capacity_ * 2, kMinCapacity});
  std::unique_ptr<char[]> next(new char[cap + kPadding]);
  if (size_) std::memcpy(next.get(), buf_.get(), size_);
  buf_ = std::move(next);
  capacity_ = cap;
}

void MediaPayload::reserve(std::size_t n) {
  if (n <= capacity_) return;
  grow(n);
  padEnd();
}

void MediaPayload::append(const char* bytes, std::size_t n) {
  if (n == 0) return;
  if (size_ + n > capacity_) grow(size_ + n);
  std::memcpy(buf_.get() + size_, bytes, n);
  size_ += n;
  padEnd();
}

void MediaPayload::assign(std::string_view bytes) {
  if (bytes.size() > capacity_) {
    // A copy needs exactly its own size, not room to grow.
    std::unique_ptr<char[]> next(new char[bytes.size() + kPadding]);
    buf_ = std::move(next);
    capacity_ = bytes.size();
  }
  // memmove: the view may lie in this payload itself.
  if (!bytes.empty()) std::memmove(buf_.get(), bytes.data(), bytes.size());
  size_ = bytes.size();
  padEnd();
}

void MediaPayload::resize(std::size_t n) {
  if (n > capacity_) grow(n);
  if (n > size_) std::memset(buf_.get() + size_, 0, n - size_);
  size_ = n;
  padEnd();
}

void MediaPayload::resizeForOverwrite(std::size_t n) {
  if (n > capacity_) grow(n);
  size_ = n;
  padEnd();
}

void MediaPayload::clear() noexcept {
  size_ = 0;
  padEnd();
}

void composeBody(QcfComposer& composer, const MediaPayload& body) {
  if (!body.empty()) composer.writeBinary(body.data(), static_cast<long>(body.size()));
}

}  // namespace ks
