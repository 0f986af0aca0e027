// The payload of a media sample: its bytes followed by kPadding zero bytes
// that may always be read, so a decoder can hand the buffer to a codec that
// reads ahead of the data without copying it first. Owned by its record;
// used by one thread at a time.
//
// Large buffers (a decoded picture, a big key frame) are not given back to
// the system when a payload lets go of them: a few are kept, process-wide
// and under a lock, for the next payload of the same size, so a stream of
// pictures writes into memory that is already mapped instead of pages the
// system must find and clear for every picture.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace ks {

class QcfComposer;

class MediaPayload {
 public:
  static constexpr std::size_t kPadding = 64;

  MediaPayload() noexcept = default;
  explicit MediaPayload(std::string_view bytes) { assign(bytes); }
  MediaPayload(const MediaPayload& other);
  MediaPayload& operator=(const MediaPayload& other);
  MediaPayload(MediaPayload&& other) noexcept;
  MediaPayload& operator=(MediaPayload&& other) noexcept;
  ~MediaPayload() = default;

  // Never null: kPadding zero bytes follow the last byte, also when empty.
  const char* data() const noexcept { return buf_ ? buf_.get() : zeros(); }
  // The bytes to fill in place after resize(); null while empty.
  char* mutableData() noexcept { return size_ ? buf_.get() : nullptr; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Bytes that fit before the next reallocation (the padding not counted).
  std::size_t capacity() const noexcept { return capacity_; }
  std::string_view view() const noexcept { return {data(), size_}; }
  operator std::string_view() const noexcept { return view(); }

  void reserve(std::size_t n);
  void append(const char* bytes, std::size_t n);
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  void assign(std::string_view bytes);
  // New bytes are zero.
  void resize(std::size_t n);
  // Like resize(), but new bytes are left unset, for a caller that writes
  // every one of them through mutableData() at once: a decoded picture is
  // too large to be cleared only to be overwritten.
  void resizeForOverwrite(std::size_t n);
  void clear() noexcept;

  friend bool operator==(const MediaPayload& a, const MediaPayload& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const MediaPayload& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  static const char* zeros() noexcept;
  void grow(std::size_t needed);
  void padEnd() noexcept;

  // Gives a buffer of `bytes` back, to the kept ones or to the system.
  struct Release {
    std::size_t bytes;  // no initializer: a nested class that has one is not default-constructible here
    void operator()(char* p) const noexcept;
  };
  using Buffer = std::unique_ptr<char[], Release>;
  static Buffer allocate(std::size_t bytes);

  Buffer buf_;  // capacity_ + kPadding bytes
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Writes the payload as one binary block; nothing when it is empty.
void composeBody(QcfComposer& composer, const MediaPayload& body);

}  // namespace ks
