/*
 * Registers the module loggers by name and derives the longer time spans from one second; neither
 * step needs the other.
 */
#include "Dastrel/base/StaticObjects.h"

#include <log4cplus/logger.h>

#include <array>
#include <string>

namespace ks {
namespace {

// The count is part of the type: one name too many stops the build, one too few leaves an empty
// name at the end.
constexpr std::array<std::string_view, 25> kLoggerNames = {
    "Kestrin.Dastrel",         "Kestrin.Qcf.KsCore",      "Kestrin.Qcf.Loader",   "Kestrin.CodingUtil",
    "Kestrin.ControlCenter",   "ZurSystem.Initialize",    "Kestrin.DomainSchema", "Kestrin.RerEvuver",
    "Kestrin.MediaPlayer",     "Kestrin.MediaPlayer.Packet", "Kestrin.MediaFoundation", "Kestrin.WinToolkit",
    "Kestrin.NvShared",        "Kestrin.ApServer",        "Kestrin.ExtPtz",       "Kestrin.EventMgr",
    "Kestrin.DnsQuery",        "Kestrin.WebServer",       "Kestrin.Archiver",     "Kestrin.ArchInfo",
    "Kestrin.RQDProject",      "Kestrin.HttpClientService", "Kestrin.WinHttpServices", "Kestrin.OnvifPsia",
    "Kestrin.RtspSrc"};

}  // namespace

ModuleTimeSpans makeModuleTimeSpans() {
  ModuleTimeSpans s;
  // Each span is built from the one before, so the order matters: 60 s, then 3600 s, then 86400 s;
  // `zero` stays as TimeSpan's default.
  s.oneMinute = TimeSpan::multiply(60, kOneSecond);
  s.oneHour = TimeSpan::multiply(60, s.oneMinute);
  s.oneDay = TimeSpan::multiply(24, s.oneHour);
  return s;
}

std::span<const std::string_view> moduleLoggerNames() { return kLoggerNames; }

void initProcessStatics() {
  for (std::string_view name : kLoggerNames) log4cplus::Logger::getInstance(std::string(name));
}

}  // namespace ks
