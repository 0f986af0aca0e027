// zurdewarp: turns a fisheye picture into the flat views of a lens preset
// or of a panorama view set, with the live view's own dewarper.
//
//   zurdewarp --preset N IN.png OUT.png
//   zurdewarp --config PANOVIEW.xml IN.png OUT.png
//
// The output has the input's size. Exit status: 0 done (and for --help),
// 2 a usage error, 1 a failure (unreadable or malformed input, a view set
// that cannot be built), each with its reason on standard error.

#include <log4cplus/initializer.h>

#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cvcore/dewarp/VideoUndistorter.h"
#include "domainschema/GeometryRecords.gen.h"
#include "kscore/base/AssertionException.h"
#include "nvrshared/CommandLine.h"
#include "platform/files/PngFile.h"
#include "tools/common/ConsoleWarnings.h"
#include "tools/common/RecordFile.h"

namespace {

using namespace ks;

std::unique_ptr<DX_PanoViewRec> readPanoView(const std::string& path) {
  auto records = tools::readRecordFile(path, {{"DX_PanoView", &DX_PanoViewRec_Impl::getSchema}});
  if (records.empty()) throw std::runtime_error(path + ": no <DX_PanoView> element");
  if (records.size() > 1) throw std::runtime_error(path + ": expected one <DX_PanoView> element");
  return xtagHandlerCast<DX_PanoViewRec>(std::move(records.front()));
}

int run(int preset, const std::string& config, const std::string& in, const std::string& out) {
  win::RgbPicture source;
  std::string error;
  if (!win::readPng(in, source, error)) throw std::runtime_error("cannot read " + in + ": " + error);
  auto dewarper = createVideoUndistorter();
  dewarper->setup(source.width, source.height, source.width, source.height);
  if (config.empty()) {
    dewarper->preset(preset);
  } else {
    std::unique_ptr<DX_PanoViewRec> view = readPanoView(config);
    dewarper->configure(*view);
    dewarper->setInterpolation(view->InterpolationMode);
  }
  if (!dewarper->enabled()) throw std::runtime_error("the view set of " + config + " cannot be built (see the warning above)");
  win::RgbPicture result{source.width, source.height, std::vector<std::uint8_t>(source.rgb.size())};
  dewarper->remap(source.rgb.data(), source.width * 3, result.rgb.data(), result.width * 3);
  if (!win::writePng(out, result, error)) throw std::runtime_error("cannot write " + out + ": " + error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer initializer;
  tools::logWarningsToStderr();

  CLI::App app{
      "Dewarps a fisheye picture into the views of a lens preset or a panorama view set.\n"
      "The view-set format, its projections and the presets: cvcore/FORMAT.md in the source tree."};
  app.name("zurdewarp");
  int preset = 0;
  std::string config, in, out;
  auto* presetOpt = app.add_option("--preset", preset, "lens preset: 1 HB1x2CO, 2 CM2x2, 3 HB1x3CO")
                        ->check(CLI::Range(1, 3));
  auto* configOpt = app.add_option("--config", config, "a file holding one DX_PanoView record");
  presetOpt->excludes(configOpt);
  app.add_option("IN.png", in, "the fisheye picture")->required();
  app.add_option("OUT.png", out, "the views, at the input's size")->required();
  if (std::optional<int> status = ks::parseCommandLine(app, argc, argv)) return *status;
  if (!*presetOpt && !*configOpt) {
    std::cerr << "zurdewarp: give --preset or --config\nRun zurdewarp --help for the options.\n";
    return ks::kExitUsage;
  }
  try {
    return run(preset, config, in, out);
  } catch (const std::exception& e) {
    std::cerr << "zurdewarp: " << e.what() << '\n';
  } catch (const AssertionException& e) {
    std::cerr << "zurdewarp: " << e.info().text << '\n';
  }
  return 1;
}
