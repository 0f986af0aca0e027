/*
 * Keeps the resource texts in a map from rid to record and answers lookups in the active locale. A
 * lookup finds or creates the entry, follows its Ref, then falls back through other languages to
 * the rid itself. Wide lookups by rid keep their converted text in the entry; a generation
 * counter, raised by each operation that changes a text, tells when that text is outdated. Export
 * and import carry one locale between the map and a text file. Each public operation takes the
 * lock first, and the private helpers rely on it being held.
 */
#include "qcfloader/resources/ResManager.h"

#include <cstdint>
#include <map>
#include <sstream>
#include <vector>

#include "kscore/base/AssertionException.h"
#include "kscore/logging/KsLog.h"
#include "kscore/base/KsMutex.h"
#include "kscore/base/UConvContext.h"
#include "kscore/conversation/KsFile.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/conversation/TokenFilter.h"
#include "kscore/services/QcfBootstrapHandler.h"
#include "kscore/services/QcfEndpoint.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "qcfloader/resources/LanguageFile.h"

namespace ks {
namespace {

// Index = locale code; Thai (8) has a field and no name.
constexpr const char* kLocaleNames[] = {nullptr, "En", "Cht", "Chs", "Pg", "Sp", "Ru",
                                        "Kr",    nullptr, "Jp", "He",  "De"};
// Uses the same index as kLocaleNames, so both tables must change together. Slot 0 is null and
// must not be applied to a record; the loops start at 1 and resolve checks the range.
std::string ResTextRec::* const kLocaleFields[] = {
    nullptr,          &ResTextRec::En, &ResTextRec::Cht, &ResTextRec::Chs,  &ResTextRec::Pg, &ResTextRec::Sp,
    &ResTextRec::Ru, &ResTextRec::Kr, &ResTextRec::Thai, &ResTextRec::Jp, &ResTextRec::He, &ResTextRec::De};
constexpr int kLastLocale = 11;

// A lookup reads at most this many records of a Ref chain; the last one is
// taken with its own texts, so a Ref cycle cannot loop.
constexpr int kRefChainRecords = 5;

// Rids of the program's own machinery, not meant for translators.
constexpr std::string_view kUnexportedPrefixes[] = {"vn.",  "i0.",   "iosStreaming.", "jpegStreaming.", "mm.",
                                                    "copy.", "zur.", "res.",          "web."};

constexpr std::size_t kImportChunk = 16000;
constexpr std::size_t kExportChunk = 65536;
// Room the registry value is read into, in UTF-16 units with the terminator.
constexpr std::size_t kLocaleValueUnits = 1024;

const char* const kUndefinedLocale = "str && \"Undefined locale\"";

// One table entry: the record and its last UTF-16 text.
struct Qldr_ResText {
  explicit Qldr_ResText(std::unique_ptr<ResTextRec> rec) : record(std::move(rec)) {}
  std::unique_ptr<ResTextRec> record;
  // No locale has the code -1, so a new entry is converted on its first wide lookup.
  int cachedLocale = -1;
  // The table's generation the cache was made in: a change to any entry can
  // change this one's text through its Ref, so every change outdates it.
  std::uint64_t cachedGeneration = 0;
  std::u16string cachedWide;
};

// Compares whole prefixes, dot included: "res.title" is held back from an export, "resource" is
// not.
bool isUnexported(std::string_view rid) {
  for (std::string_view p : kUnexportedPrefixes)
    if (rid.substr(0, p.size()) == p) return true;
  return false;
}

std::string logForm(const XtagHandler& rec) {
  std::ostringstream os;
  os << rec;
  return os.str();
}

// The "ActiveLocale" value of an open key; empty when missing, of another
// type or longer than the room it is read into.
std::string readActiveLocale(win::HKEY key) {
  std::string value;
  if (win::RegQueryString(key, "ActiveLocale", &value) != static_cast<win::LONG>(win::ERROR_SUCCESS)) return {};
  // Cuts the value at its first NUL, so that a terminator stored with the data does not become
  // part of the name and spoil the exact match in localeCode.
  value.resize(std::char_traits<char>::length(value.c_str()));
  // Leaves one unit for the terminator: 1023 units pass, 1024 give an empty name.
  if (win::utf8ToUtf16(value).size() >= kLocaleValueUnits) return {};
  return value;
}

class Qldr_ResManager final : public ResManager {
 public:
  std::string resText(const ResTextRec& rec) override {
    KsMutexGuard g(*lock_);
    // resolve returns a reference into a record. The copy for the caller is made before the guard
    // lets go of the lock, so no other thread can change the text in between.
    return resolve(rec);
  }

  std::string refText(const RefTextRec& rec) override {
    KsMutexGuard g(*lock_);
    // A nested Res wins even when ForceText is set; ForceText only keeps the Rid from being looked
    // up.
    if (rec.Res) return resolve(*rec.Res);
    if (!rec.Rid.empty() && !rec.ForceText) return resolve(*findOrCreate(rec.Rid).record);
    return rec.Text;
  }

  std::string textByRid(std::string_view rid) override {
    KsMutexGuard g(*lock_);
    return resolve(*findOrCreate(rid).record);
  }

  std::u16string wideResText(const ResTextRec& rec) override {
    KsMutexGuard g(*lock_);
    // The record comes from the caller and has no table entry to hold a converted text, so it is
    // converted on each call.
    return conv_->fromUtf8(resolve(rec));
  }

  std::u16string wideRefText(const RefTextRec& rec) override {
    KsMutexGuard g(*lock_);
    if (rec.Res) return conv_->fromUtf8(resolve(*rec.Res));
    if (!rec.Rid.empty() && !rec.ForceText) return wideText(findOrCreate(rec.Rid));
    return conv_->fromUtf8(rec.Text);
  }

  std::u16string wideTextByRid(std::string_view rid) override {
    KsMutexGuard g(*lock_);
    return wideText(findOrCreate(rid));
  }

  void setLocale(int code) override {
    KsMutexGuard g(*lock_);
    // The generation stays as it is: the cached texts carry their locale, and wideText compares
    // that too.
    activeLocale_ = code;
  }

  int activeLocale() override {
    KsMutexGuard g(*lock_);
    return activeLocale_;
  }

  bool hasRid(std::string_view rid) override {
    KsMutexGuard g(*lock_);
    // Lookups create entries for unknown rids, so this can be true for a rid that no tag ever
    // defined.
    return table_.find(rid) != table_.end();
  }

  std::unique_ptr<ResTextRec> resTextRecord(std::string_view rid) override {
    KsMutexGuard g(*lock_);
    return findOrCreate(rid).record->clone();
  }

  void addResText(std::unique_ptr<ResTextRec> rec) override {
    KsMutexGuard g(*lock_);
    // The key is copied out first because the record is moved away in the next statement, where
    // the order in which arguments are evaluated is not fixed.
    std::string rid = rec->Rid;
    table_.insert_or_assign(std::move(rid), std::make_unique<Qldr_ResText>(std::move(rec)));
    ++generation_;
  }

  void translate(const std::string& defaultRid, std::unique_ptr<ResTextRec> rec) override {
    KsMutexGuard g(*lock_);
    Qldr_ResText& entry = findOrCreate(rec->Rid.empty() ? defaultRid : rec->Rid);
    // Languages the record leaves empty keep their old text, so several Translate tags can each
    // add one language. A tag therefore cannot clear a text.
    for (int code = 1; code <= kLastLocale; ++code) {
      const std::string& text = (*rec).*kLocaleFields[code];
      if (!text.empty()) (*entry.record).*kLocaleFields[code] = text;
    }
    entry.cachedLocale = -1;
    ++generation_;
  }

  void setActiveLocale(std::unique_ptr<SetActiveLocaleRec> rec) override {
    KsMutexGuard g(*lock_);
    // Stays in force only if the key does not open. A key that opens without a usable value gives
    // an empty name, which localeCode refuses, so the active locale is kept.
    std::string name = "En";
    if (!rec->LoadPersistKey.empty()) {
      win::HKEY key = nullptr;
      if (win::RegOpenKeyEx(win::hkeyCurrentUser(), rec->LoadPersistKey,
                            win::KEY_READ | win::KEY_WRITE | win::KEY_WOW64_32KEY,
                            &key) == static_cast<win::LONG>(win::ERROR_SUCCESS)) {
        name = readActiveLocale(key);
        win::RegCloseKey(key);
      }
    } else {
      name = rec->Locale;
    }
    const int code = localeCode(name);
    if (code == -1) {
      LOG4CPLUS_WARN(loaderLogger(), "Undefined locale: " << rec->Locale);
      return;
    }
    activeLocale_ = code;
  }

  void exportLanguage(std::unique_ptr<ExportLanguageRec> rec) override {
    KsMutexGuard g(*lock_);
    auto open = newOpenFileRec();
    open->FileName = rec->FileName;
    open->Truncate = true;
    std::unique_ptr<KsFile> file = newKsFile(std::move(open));
    const int code = localeCode(rec->Lang);
    if (code == -1) {
      LOG4CPLUS_WARN(loaderLogger(), logForm(*rec) << ": failed, locale undefined");
      return;
    }
    std::string out(langfile::kBom);
    // The map is ordered by rid, so the lines come out sorted. Entries with a Ref are left out
    // because lookups take their text from the record the Ref leads to.
    for (const auto& [rid, entry] : table_) {
      if (isUnexported(rid) || !entry->record->Ref.empty()) continue;
      out += rid;
      out += '=';
      // An entry without a text in this language still gets its line, "rid=" with nothing after
      // it. Importing that line sets the field to empty, and lookups fall back as before.
      langfile::appendEscaped(out, (*entry->record).*kLocaleFields[code]);
      out += "\r\n";
      // The buffer is written once it reaches the limit, so a block can exceed 65536 bytes by part
      // of its last line.
      if (out.size() >= kExportChunk) {
        file->write(out.data(), static_cast<std::uint32_t>(out.size()));
        out.clear();
      }
    }
    if (!out.empty()) file->write(out.data(), static_cast<std::uint32_t>(out.size()));
    LOG4CPLUS_INFO(loaderLogger(), logForm(*rec) << ": completed successfully.");
  }

  void importLanguage(std::unique_ptr<ImportLanguageRec> rec, QcfBootstrapHandler* bootstrap) override {
    KsMutexGuard g(*lock_);
    const int code = localeCode(rec->Lang);
    KS_CHECK_LOG(code >= 0, loaderLogger(), "locale >= 0 && \"Locale not defined\"", logForm(*rec));
    const bool primary = rec->Options.find(":primary:") != std::string::npos;
    const std::string& lang = rec->Lang;

    langfile::LineSplitter lines([&](const std::string& line, int lineNumber) {
      // Only the first "=" separates: "a=b=c" sets the rid "a" to "b=c".
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) {
        LOG4CPLUS_WARN(loaderLogger(), "importLang: error syntax at line " << lineNumber << ", line: " << line
                                                                            << ", lang: " << lang);
        return;
      }
      const std::string_view rid(line.data(), eq);
      // Without ":primary:" a rid the table lacks is logged and skipped. An entry that an earlier
      // lookup created counts as present.
      Qldr_ResText* entry = primary ? &findOrCreate(rid) : find(rid);
      if (!entry) {
        LOG4CPLUS_WARN(loaderLogger(), "importLang: undefined string: lang: " << lang << ", rid: " << rid);
        return;
      }
      (*entry->record).*kLocaleFields[code] = langfile::decode(std::string_view(line).substr(eq + 1));
      entry->cachedLocale = -1;
      // Other entries may show this text through their Ref, so raising the counter outdates their
      // wide texts as well.
      ++generation_;
    });

    if (bootstrap) {
      // A null answer means there is no such resource, and the import goes on to the file of the
      // same name.
      if (std::unique_ptr<std::string> text = bootstrap->loadScriptResource(rec->FileName)) {
        lines.feed(text->data(), text->size(), true);
        return;
      }
    }
    auto open = newOpenFileRec();
    open->FileName = rec->FileName;
    open->OpenExisting = true;
    open->ReadOnly = true;
    std::unique_ptr<KsFile> file = newKsFile(std::move(open));
    std::vector<char> buf(kImportChunk);
    for (;;) {
      std::uint32_t n = 0;
      file->read(buf.data(), static_cast<std::uint32_t>(buf.size()), &n);
      if (n > 0) lines.feed(buf.data(), n, false);
      // A short read marks the end of the file. A file of exactly 32000 bytes takes three reads,
      // the last of 0 bytes.
      if (n < buf.size()) break;
    }
    // Releases a last line that has no line end; without this call it would be lost.
    lines.feed(nullptr, 0, true);
  }

 private:
  Qldr_ResText* find(std::string_view rid) {
    auto it = table_.find(rid);
    return it == table_.end() ? nullptr : it->second.get();
  }

  Qldr_ResText& findOrCreate(std::string_view rid) {
    auto it = table_.find(rid);
    if (it != table_.end()) return *it->second;
    std::unique_ptr<ResTextRec> rec = newResTextRec();
    rec->Rid = rid;
    // The record must carry its own Rid, since resolve falls back to it when no text is found. Map
    // entries do not move on insertion, so references handed out earlier stay valid.
    return *table_.emplace(std::string(rid), std::make_unique<Qldr_ResText>(std::move(rec))).first->second;
  }

  // Valid while the lock is held and the table does not change.
  const std::string& resolve(const ResTextRec& start) {
    const ResTextRec* rec = &start;
    // Follows at most four Refs from the start record, five records in all. If A refers to B and B
    // to A, the walk is A, B, A, B, A and ends with A's own texts. A Ref to an unknown rid creates
    // an empty entry.
    for (int read = 1; read < kRefChainRecords && !rec->Ref.empty(); ++read) rec = findOrCreate(rec->Ref).record.get();
    const int locale = activeLocale_;
    if (locale < 1 || locale > kLastLocale) KS_FAIL(kUndefinedLocale);
    const std::string* text = &(rec->*kLocaleFields[locale]);
    // Chs tries Cht before En; the other languages go straight to En. With Kr active, a record
    // holding only En "OK" answers "OK", and one with no texts answers its Rid. After a Ref that
    // is the last record's Rid, not the one asked for.
    if (text->empty() && locale == kLocaleChs) text = &rec->Cht;
    if (text->empty() && locale != kLocaleEn) text = &rec->En;
    if (text->empty()) text = &rec->Rid;
    return *text;
  }

  const std::u16string& wideText(Qldr_ResText& entry) {
    // Both values must match, because a locale switch does not raise the generation and a changed
    // text does not alter the locale.
    if (entry.cachedLocale != activeLocale_ || entry.cachedGeneration != generation_) {
      entry.cachedWide = conv_->fromUtf8(resolve(*entry.record));
      entry.cachedLocale = activeLocale_;
      entry.cachedGeneration = generation_;
    }
    return entry.cachedWide;
  }

  std::unique_ptr<KsMutex> lock_ = newMutex();
  std::unique_ptr<UConvContext> conv_ = newUConvContext("big5");
  int activeLocale_ = kLocaleEn;
  std::uint64_t generation_ = 1;
  // std::less<> lets a string_view be looked up without building a string for the key.
  std::map<std::string, std::unique_ptr<Qldr_ResText>, std::less<>> table_;
};

ResManager* g_resManager = nullptr;

}  // namespace

int localeCode(std::string_view name) {
  // The test for a null name skips Thai; comparing with a null pointer would be undefined
  // behaviour.
  for (int code = 1; code <= kLastLocale; ++code)
    if (kLocaleNames[code] && name == kLocaleNames[code]) return code;
  return -1;
}

ResManager& resManager() {
  return *lazyStatic(g_resManager, [] { return newResManager().release(); });
}

std::unique_ptr<ResManager> newResManager() { return std::make_unique<Qldr_ResManager>(); }

}  // namespace ks
