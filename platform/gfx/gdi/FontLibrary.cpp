// Locking: `fontLibrary().mutex` guards the source of faces, the resolved
// fonts and the warning flag. Resolving a font opens its first face under
// it (FreeType's own lock is taken inside, never the other way round).
#include "platform/gfx/gdi/FontLibrary.h"

#include <fontconfig/fontconfig.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#if defined(KS_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gfx/gdi/BuiltinFont.h"
#include "platform/gfx/gdi/FreeTypeFont.h"

namespace ks::win::gdi {
namespace {

constexpr const char* kFontDirVariable = "ZUR_FONT_DIR";
constexpr std::size_t kMaxResolvedFonts = 64;
// More than enough faces to cover any text; the rest of the sorted list adds nothing.
constexpr int kMaxCandidates = 32;

// Where faces come from: the system's configuration with its fonts, or an
// empty configuration (no substitution rules) and the faces of one folder.
struct FontSource {
  FcConfig* config = nullptr;
  FcFontSet* folderFonts = nullptr;
  ~FontSource() {
    if (folderFonts) FcFontSetDestroy(folderFonts);
    if (config) FcConfigDestroy(config);
  }
};
using SourcePtr = std::shared_ptr<const FontSource>;

struct FontLibraryState {
  std::mutex mutex;
  bool loaded = false;
  SourcePtr source;  // null: fontconfig failed to start
  std::string sourceName;
  bool warned = false;
  std::unordered_map<FontRequest, std::shared_ptr<const TextFont>, FontRequestHash> fonts;
};

FontLibraryState& fontLibrary() {
  static auto* s = new FontLibraryState;  // never destroyed: text may be drawn during exit
  return *s;
}

log4cplus::Logger& textLogger() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.Platform");
  return logger;
}

FcConfig* systemConfiguration() {
#if defined(KS_ADDRESS_SANITIZER)
  // fontconfig keeps a few hundred bytes of a configuration it reads where
  // the leak check cannot see them; they go with the configuration, which
  // lives until the process ends (text may be drawn during exit), and
  // releasing fontconfig then would pull it from under such text.
  __lsan::ScopedDisabler fontconfigKeepsSome;
#endif
  return FcInitLoadConfigAndFonts();
}

// Every face of the folder's files (not its subfolders), read by FreeType
// without fontconfig's cache, which a test's folder has no place for.
FcFontSet* facesOfFolder(const std::string& dir) {
  FcFontSet* set = FcFontSetCreate();
  if (!set) return nullptr;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    int count = 0;
    FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(it->path().c_str()), static_cast<unsigned>(-1), nullptr,
                       &count, set);
  }
  return set;
}

void loadSource(FontLibraryState& s) {
  s.loaded = true;
  auto source = std::make_shared<FontSource>();
  const char* dir = std::getenv(kFontDirVariable);
  if (dir && *dir) {
    s.sourceName = std::string("the folder \"") + dir + "\" named by $" + kFontDirVariable;
    source->config = FcConfigCreate();
    source->folderFonts = facesOfFolder(dir);
  } else {
    s.sourceName = "fontconfig's configuration";
    source->config = systemConfiguration();
  }
  if (source->config) s.source = std::move(source);
}

// A face's charset, kept with the source it came from.
std::function<bool(char32_t)> coverageOf(const FcPattern* font, const SourcePtr& source) {
  FcCharSet* charset = nullptr;
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || !charset) return {};
  std::shared_ptr<FcCharSet> owned(FcCharSetCopy(charset), [source](FcCharSet* c) { FcCharSetDestroy(c); });
  return [owned](char32_t c) { return FcCharSetHasChar(owned.get(), c) == FcTrue; };
}

std::vector<FaceCandidate> candidatesFor(const SourcePtr& source, const FontRequest& r) {
  FcConfig* config = source->config;
  FcFontSet* sets[2] = {source->folderFonts, nullptr};
  int nsets = 1;
  if (!source->folderFonts) {
    sets[0] = FcConfigGetFonts(config, FcSetSystem);
    sets[1] = FcConfigGetFonts(config, FcSetApplication);
    nsets = sets[1] ? 2 : 1;
  }
  if (!sets[0]) return {};
  std::vector<FaceCandidate> out;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return out;
  if (!r.family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(r.family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(r.weight, 1, 1000)));
  if (r.characterHeight()) FcPatternAddDouble(pattern, FC_PIXEL_SIZE, r.characterHeight());
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // Trimmed: a face stays in the list only when it covers something the faces before it lack.
  FcFontSet* sorted = FcFontSetSort(config, sets, nsets, pattern, FcTrue, nullptr, &result);
  for (int i = 0; sorted && i < sorted->nfont && static_cast<int>(out.size()) < kMaxCandidates; ++i) {
    FcPattern* font = FcFontRenderPrepare(config, pattern, sorted->fonts[i]);
    if (!font) continue;
    FcChar8* file = nullptr;
    int index = 0;
    FcBool scalable = FcTrue, embolden = FcFalse;
    FcPatternGetBool(font, FC_SCALABLE, 0, &scalable);
    FcPatternGetBool(font, FC_EMBOLDEN, 0, &embolden);
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    if (FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch && file && scalable)
      out.push_back(FaceCandidate{reinterpret_cast<const char*>(file), index, embolden == FcTrue,
                                  coverageOf(font, source)});
    FcPatternDestroy(font);
  }
  if (sorted) FcFontSetDestroy(sorted);
  FcPatternDestroy(pattern);
  return out;
}

}  // namespace

std::shared_ptr<const TextFont> FontLibrary::fontFor(const FontRequest& request) {
  FontLibraryState& s = fontLibrary();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.loaded) loadSource(s);
  auto it = s.fonts.find(request);
  if (it != s.fonts.end()) return it->second;
  std::shared_ptr<const TextFont> font;
  if (s.source) font = FreeTypeFont::create(candidatesFor(s.source, request), request);
  if (!font) {
    if (!s.warned) {
      s.warned = true;
      LOG4CPLUS_WARN(textLogger(), "No font found in " << s.sourceName
                                       << ": text is drawn with the built-in bitmap font, which shows"
                                          " only ASCII (other characters as boxes)");
    }
    font = std::make_shared<const BuiltinFont>(request);
  }
  if (s.fonts.size() >= kMaxResolvedFonts) s.fonts.clear();
  s.fonts.emplace(request, font);
  return font;
}

void FontLibrary::reload() {
  FontLibraryState& s = fontLibrary();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.loaded = false;
  s.warned = false;
  s.fonts.clear();
  s.source.reset();
}

}  // namespace ks::win::gdi
