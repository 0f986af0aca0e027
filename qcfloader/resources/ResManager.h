// The resource-text table: every text the client shows a user, kept per
// resource id (rid) in up to eleven languages, the one active locale, and the
// language files that carry one locale out of and back into the table.
//
// One manager per process (resManager()), never destroyed. Any thread may
// call it; one recursive lock serialises every operation, file I/O of the
// language files included. Texts are handed out as copies, so a text stays
// valid whatever other threads do to the table afterwards.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "qcfloader/protocols/ResourceRecords.gen.h"

namespace ks {

class QcfBootstrapHandler;

// Locale codes: the index of a language field of a ResTextRec (textByIndex).
// Thai (8) has a field but no name, so it can never become the active locale.
constexpr int kLocaleEn = 1;
constexpr int kLocaleCht = 2;
constexpr int kLocaleChs = 3;
constexpr int kLocaleThai = 8;

// "En" 1, "Cht" 2, "Chs" 3, "Pg" 4, "Sp" 5, "Ru" 6, "Kr" 7, "Jp" 9, "He" 10,
// "De" 11 (exact, case-sensitive); every other name -1.
int localeCode(std::string_view name);

class ResManager {
 public:
  virtual ~ResManager() = default;

  // The text of `rec` (any record, not necessarily in the table) in the
  // active locale, after following its Ref and the fallback chain.
  virtual std::string resText(const ResTextRec& rec) = 0;
  // The nested Res when there is one; else the text of Rid unless ForceText;
  // else Text.
  virtual std::string refText(const RefTextRec& rec) = 0;
  // The text of a rid. A rid without an entry gets an empty one, so the
  // answer is the rid itself.
  virtual std::string textByRid(std::string_view rid) = 0;
  // UTF-16 forms of the three above.
  virtual std::u16string wideResText(const ResTextRec& rec) = 0;
  virtual std::u16string wideRefText(const RefTextRec& rec) = 0;
  virtual std::u16string wideTextByRid(std::string_view rid) = 0;

  // Not checked: a code outside 1..11 makes every later lookup raise
  // "str && \"Undefined locale\"".
  virtual void setLocale(int code) = 0;
  virtual int activeLocale() = 0;
  // Never creates an entry.
  virtual bool hasRid(std::string_view rid) = 0;
  // A copy of the entry's record, the entry created when absent.
  virtual std::unique_ptr<ResTextRec> resTextRecord(std::string_view rid) = 0;

  // Loader tags. Each takes the record it is handed.
  // ResText: becomes the entry of its Rid, replacing the old entry whole.
  virtual void addResText(std::unique_ptr<ResTextRec> rec) = 0;
  // Translate: copies the record's non-empty language texts into the entry
  // of its Rid, or of `defaultRid` when its Rid is empty.
  virtual void translate(const std::string& defaultRid, std::unique_ptr<ResTextRec> rec) = 0;
  // SetActiveLocale: the locale named by HKCU\<LoadPersistKey> value
  // "ActiveLocale" when LoadPersistKey is given ("En" when the key does not
  // open), else by Locale. An undefined name is logged and changes nothing.
  virtual void setActiveLocale(std::unique_ptr<SetActiveLocaleRec> rec) = 0;
  // ExportLanguage: writes the Lang texts of the table to FileName. Failing
  // file operations raise FileIOException.
  virtual void exportLanguage(std::unique_ptr<ExportLanguageRec> rec) = 0;
  // ImportLanguage: reads FileName (the bootstrap handler's script resource
  // of that name first, when a handler is given) into the Lang texts; only
  // rids already in the table unless Options contains ":primary:". An
  // undefined Lang raises "locale >= 0 && \"Locale not defined\"".
  virtual void importLanguage(std::unique_ptr<ImportLanguageRec> rec, QcfBootstrapHandler* bootstrap = nullptr) = 0;
};

// The process-wide manager, made on the first call.
ResManager& resManager();

// A separate, empty manager (English active) for callers that must not share
// the process-wide table, such as tests.
std::unique_ptr<ResManager> newResManager();

}  // namespace ks
