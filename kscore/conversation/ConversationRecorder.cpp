/*
 * Splits a recorded conversation over two files: text goes through write to the recording, while
 * recordBlock stores binary data in the side file and leaves a reference to its offset in the
 * text. The side file is opened on first use, and only while the recording is open. close ends the
 * XML unless appending; the destructor calls it too and logs an assertion instead of letting it
 * escape.
 */
#include "kscore/conversation/ConversationRecorder.h"

#include <string>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/logging/KsLog.h"
#include "kscore/conversation/KsFile.h"

namespace ks {
namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr char kSideHeader[] = "QCF Binary Recorded Stream\n";

class ConversationRecorderImpl final : public ConversationRecorder {
 public:
  explicit ConversationRecorderImpl(std::unique_ptr<SetRecordingRec> config) : config_(std::move(config)) {
    auto rec = newOpenFileRec();
    rec->FileName = config_->FileName;
    rec->Truncate = !config_->Append;
    recording_ = newKsFile(std::move(rec));
    if (config_->Append) {
      // Appending adds no declaration and no root element, and close leaves out the end tag to
      // match.
      recording_->seekFromEnd(0);
    } else {
      write(0, kDeclaration, sizeof kDeclaration - 1);
      write(0, config_->ExtraHeader.data(), config_->ExtraHeader.size());
      write(0, "<Conversation>", 14);
    }
  }

  ~ConversationRecorderImpl() override {
    try {
      close();
    } catch (const AssertionException& e) {
      LOG4CPLUS_ERROR(coreLogger(), "closing a recording failed: " << assertionText(e));
    }
  }

  void write(int stream, const char* data, std::size_t length) override {
    KsFile* f = nullptr;
    if (stream == 0) {
      f = recording_.get();
    } else if (stream == 1) {
      ensureSideFile();
      f = side_.get();
    }
    if (!f) return;
    // KsFile writes at most 4 GiB at a time.
    while (length > 0) {
      // Pieces of at most 1 GiB keep the length within 32 bits: 2.5 GiB goes out as 1, 1 and 0.5
      // GiB.
      const std::uint32_t n = length > 0x40000000u ? 0x40000000u : static_cast<std::uint32_t>(length);
      f->write(data, n);
      data += n;
      length -= n;
    }
    if (config_->ImmFlush) f->flush();
  }

  void recordBlock(const char* data, std::size_t length) override {
    KS_CHECK(recording_, "recording_ && \"Recording is closed\"");
    // Opened before the position is read, so that t already counts the header of a new side file.
    ensureSideFile();
    // Offsets are 64-bit so side files past 2 GiB stay correct; below that
    // the text is the same as with 32-bit numbers.
    const std::int64_t t = side_->position();
    const std::string opening = "\n<Attachment Tag='" + std::to_string(t) + "' Size='" + std::to_string(length) + "'>\n";
    write(1, opening.data(), opening.size());
    // The data begins right after the opening tag. In a new side file with its 27-byte header, a
    // first block of 5 bytes has t = 27, a 32-byte opening and so o = 59.
    const std::int64_t o = side_->position();
    const std::string ref = "<xmp.Binary Size='" + std::to_string(length) + "' Offset='" + std::to_string(o) +
                            "' Tag='" + std::to_string(t) + "'/>";
    write(0, ref.data(), ref.size());
    write(1, data, length);
    write(1, "\n</Attachment>", 14);
  }

  void close() override {
    if (recording_) {
      // Moved out first, so that if the write or the close raises, a second close does not add the
      // end tag again. write(0) would now drop the text, hence the direct calls on f.
      std::unique_ptr<KsFile> f = std::move(recording_);
      if (!config_->Append) {
        f->write("</Conversation>", 15);
        if (config_->ImmFlush) f->flush();
      }
      f->close();
    }
    if (side_) {
      std::unique_ptr<KsFile> f = std::move(side_);
      f->close();
    }
  }

 private:
  void ensureSideFile() {
    // Once close has taken recording_, a late write to stream 1 must not open the side file again.
    if (side_ || !recording_) return;
    auto rec = newOpenFileRec();
    rec->FileName = config_->FileName + ".bin";
    rec->Truncate = !config_->Append;
    side_ = newKsFile(std::move(rec));
    if (config_->Append) side_->seekFromEnd(0);
    // side_ is set by now, so the nested ensureSideFile inside write returns at once.
    write(1, kSideHeader, sizeof kSideHeader - 1);
  }

  std::unique_ptr<SetRecordingRec> config_;
  std::unique_ptr<KsFile> recording_;
  std::unique_ptr<KsFile> side_;
};

}  // namespace

std::unique_ptr<ConversationRecorder> newConversationRecorder(std::unique_ptr<SetRecordingRec> config) {
  return std::make_unique<ConversationRecorderImpl>(std::move(config));
}

}  // namespace ks
