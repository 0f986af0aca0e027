// A private filter graph of three filters in a row: our source filter
// ("SourceInput") whose output pin pushes coded samples, an installed
// decoder filter ("Decoder"), and our renderer filter ("Export") whose input
// pin receives the decoded pictures. Our two filters are thin: every media
// type decision and every received picture goes to one FilterSite (the
// frame decoder). Owned by its frame decoder and used by the decoder's
// thread; a decoder filter may deliver from a thread of its own, which
// reaches the site under the renderer's receive lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ds/DirectShow.h"

namespace ks {

class Mf_FilterGraph {
 public:
  class FilterSite {
   public:
    virtual ~FilterSite() = default;
    virtual void receiveSample(std::int32_t pin, ds::IMediaSample* sample) = 0;
    virtual bool checkExportType(std::int32_t pin, const ds::MediaType& type) = 0;
    virtual void onRun() = 0;
    virtual bool checkImportType(std::int32_t pin, const ds::MediaType& type) = 0;
    virtual win::HRESULT getImportType(int position, ds::MediaType* type) = 0;
    // The renderer pin was given a type, or asked to change it while connected.
    virtual void setExportType(const ds::MediaType&, bool /*reconnecting*/) {}
  };

  class Filter;

  // The pin interface the decoder uses, mixed into each of our pins.
  class DsPin {
   public:
    virtual ~DsPin() = default;
    // The connected input pin's delivery interface; output pins only.
    virtual ds::IMemInputPin* memInputPin();
    virtual ds::IPin* basePin() = 0;
    virtual ds::OutputPin* outputPin();
    virtual const ds::MediaType& connectionType() = 0;
    virtual win::HRESULT getDeliveryBuffer(ds::IMediaSample** sample, ds::REFERENCE_TIME* start,
                                           ds::REFERENCE_TIME* stop, win::DWORD flags);
    void setSite(FilterSite* site) { site_ = site; }
    std::int32_t index() const { return index_; }

   protected:
    DsPin(Filter* filter, std::int32_t index) : owner_(filter), index_(index) {}
    FilterSite* site_ = nullptr;
    Filter* owner_;
    std::int32_t index_;
  };

  class ImportOutputPin;
  class ExportInputPin;
  class ExportInputPin2;

  // Serves as both our source and our renderer filter.
  class Filter final : public ds::BaseFilter {
   public:
    static constexpr com::CLSID kClsid = com::guid("3B7D2C90-5E14-4F6A-9C21-8D0E7A4B6F13");
    void setSite(FilterSite* site);
    DsPin* addImportPin();
    DsPin* addExportPin();
    int GetPinCount() override;
    ds::IPin* GetPin(int index) override;
    win::HRESULT Run(ds::REFERENCE_TIME start) override;
    std::recursive_mutex& receiveLock() { return receiveLock_; }

   private:
    std::recursive_mutex receiveLock_;
    FilterSite* site_ = nullptr;
    std::vector<com::ComPtr<ds::IPin>> pins_;
    std::vector<DsPin*> dsPins_;
  };

  Mf_FilterGraph() = default;
  ~Mf_FilterGraph();
  Mf_FilterGraph(const Mf_FilterGraph&) = delete;
  Mf_FilterGraph& operator=(const Mf_FilterGraph&) = delete;

  // E_FAIL on a graph that is already made.
  win::HRESULT InitFilterGraph();
  win::HRESULT AddFilter(ds::IBaseFilter* filter, const std::wstring& name);
  // Success with no pin when the filter has no such pin.
  win::HRESULT findPin(ds::IBaseFilter* filter, ds::PIN_DIRECTION direction, int index, com::ComPtr<ds::IPin>& pin);
  win::HRESULT Connect(ds::IBaseFilter* a, int output, ds::IBaseFilter* b, int input);
  win::HRESULT Run();

 private:
  com::ComPtr<ds::IGraphBuilder> graph_;
  com::ComPtr<ds::IMediaControl> control_;
};

}  // namespace ks
