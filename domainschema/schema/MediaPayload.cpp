#include "domainschema/schema/MediaPayload.h"

#include "domainschema/schema/KeptPayloads.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "kscore/markup/QcfComposer.h"

namespace ks {
namespace {

// A payload arrives in pieces of a network segment or so: starting at a page
// saves the small steps of doubling, which cost a copy each.
constexpr std::size_t kMinCapacity = 4096;

// Large buffers let go of recently, oldest first. A picture stream takes
// back the buffer its previous picture left, so a handful per size is all
// that is ever reused; the bound keeps what an idle client holds small.
// They are nobody's to pay for, so the bound is also what a server's heap
// may hold past what its clients are charged for them: a picture of
// 1920 x 1080 in YUY2 is kept, one of 3840 x 2160 is made anew each time.
class KeptBuffers {
 public:
  static constexpr std::size_t kMinBytes = std::size_t{256} << 10;
  static constexpr std::size_t kMaxBytes = std::size_t{8} << 20;
  static constexpr std::size_t kMaxCount = 16;

  static KeptBuffers& instance() {
    // Never destroyed: payloads of static records may go after it would.
    static KeptBuffers* kept = new KeptBuffers;
    return *kept;
  }

  // A kept buffer of exactly `bytes`, or null.
  char* take(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      if (it->bytes != bytes) continue;
      char* p = it->p;
      held_ -= bytes;
      kept_.erase(std::next(it).base());
      return p;
    }
    return nullptr;
  }

  std::size_t held() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }

  // Allocates nothing, as keep() does.
  void letGoOfAll() noexcept {
    char* out[kMaxCount + 1];
    std::size_t n = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Kept& k : kept_) out[n++] = k.p;
      kept_.clear();
      held_ = 0;
    }
    for (std::size_t i = 0; i < n; ++i) delete[] out[i];
  }

  // Keeps the buffer, letting the oldest go when the bound is reached.
  // Allocates nothing, so a buffer is never half kept.
  void keep(char* p, std::size_t bytes) noexcept {
    char* out[kMaxCount + 1];
    std::size_t drop = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      kept_.push_back({p, bytes});
      held_ += bytes;
      while (drop < kept_.size() && (held_ > kMaxBytes || kept_.size() - drop > kMaxCount)) {
        held_ -= kept_[drop].bytes;
        out[drop] = kept_[drop].p;
        ++drop;
      }
      kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    for (std::size_t i = 0; i < drop; ++i) delete[] out[i];
  }

 private:
  struct Kept {
    char* p;
    std::size_t bytes;
  };
  // Room for one more than the bound, so keep() never grows it.
  KeptBuffers() { kept_.reserve(kMaxCount + 1); }

  std::mutex mutex_;
  std::vector<Kept> kept_;
  std::size_t held_ = 0;
};

}  // namespace

void MediaPayload::Release::operator()(char* p) const noexcept {
  if (!p) return;
  if (bytes < KeptBuffers::kMinBytes || bytes > KeptBuffers::kMaxBytes) {
    delete[] p;
    return;
  }
  KeptBuffers::instance().keep(p, bytes);
}

MediaPayload::Buffer MediaPayload::allocate(std::size_t bytes) {
  if (bytes >= KeptBuffers::kMinBytes && bytes <= KeptBuffers::kMaxBytes)
    if (char* p = KeptBuffers::instance().take(bytes)) return Buffer(p, Release{bytes});
  return Buffer(new char[bytes], Release{bytes});
}

std::size_t keptPayloadBytes() noexcept { return KeptBuffers::instance().held(); }

void letGoOfKeptPayloads() noexcept { KeptBuffers::instance().letGoOfAll(); }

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
  Buffer next = allocate(cap + kPadding);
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
    Buffer next = allocate(bytes.size() + kPadding);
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
