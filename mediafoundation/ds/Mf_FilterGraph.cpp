/*
 * Builds a DirectShow graph around an installed decoder filter, supplies the pins at both of its
 * ends and takes the graph apart again. Coded samples leave through an ImportOutputPin, and
 * decoded pictures come back through an ExportInputPin2. Both pins put their media type questions
 * to one FilterSite, which also gets the pictures. InitFilterGraph has to come first, since
 * AddFilter, Connect and Run return E_POINTER without a graph; filters are then added, connected
 * and run in that order.
 */
#include "mediafoundation/ds/Mf_FilterGraph.h"

#include "kscore/base/AssertionException.h"
#include "mediafoundation/plugins/MediaFoundationLog.h"

namespace ks {

using namespace ds;

namespace {

std::string hex(HRESULT hr) { return com::hresultText(hr); }

}  // namespace

class Mf_FilterGraph::ImportOutputPin final : public OutputPin, public DsPin {
 public:
  ImportOutputPin(Filter* filter, std::int32_t index)
      : OutputPin(filter, filter->filterLock(), PINDIR_OUTPUT), DsPin(filter, index) {}

  HRESULT CheckMediaType(const MediaType& type) override {
    // Without a site every type is accepted. S_FALSE is the refusal here although it counts as a
    // success code, so a caller has to compare with S_OK rather than use SUCCEEDED.
    return !site_ || site_->checkImportType(index_, type) ? win::S_OK : win::S_FALSE;
  }
  HRESULT GetMediaType(int position, MediaType* type) override {
    // VFW_S_NO_MORE_ITEMS ends the peer's walk through the offered types, so a pin without a site
    // offers none.
    return site_ ? site_->getImportType(position, type) : VFW_S_NO_MORE_ITEMS;
  }
  HRESULT Connect(IPin* receive, const MediaType* type) override {
    const HRESULT hr = OutputPin::Connect(receive, type);
    LOG4CPLUS_INFO(mediaFoundationLogger(),
                   static_cast<const void*>(owner_) << " Connect(): " << index_ << ", hr: " << hex(hr));
    return hr;
  }

  IMemInputPin* memInputPin() override {
    // The base pin has a delivery interface only while it is connected; the check turns an early
    // call into an assertion failure instead of handing out null.
    KS_CHECK(OutputPin::memInputPin(), "mCon");
    return OutputPin::memInputPin();
  }
  IPin* basePin() override { return this; }
  OutputPin* outputPin() override { return this; }
  const MediaType& connectionType() override { return type_; }
  HRESULT getDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override {
    return GetDeliveryBuffer(sample, start, stop, flags);
  }

 protected:
  HRESULT DecideBufferSize(MemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    // One buffer means that the next sample cannot be obtained until the filter downstream has
    // released the previous one. The size asked for has to hold a whole coded sample.
    request->cBuffers = 1;
    request->cbBuffer = 200000;
    ALLOCATOR_PROPERTIES actual;
    const HRESULT hr = allocator->SetProperties(*request, &actual);
    if (win::FAILED(hr)) {
      LOG4CPLUS_ERROR(mediaFoundationLogger(),
                      "pAlloc->SetProperties(ppropInputRequest, &Actual) failed, hRes: " << hex(hr));
      KS_FAIL("0 && \"Calls to \"\"COM/OLE\"\" failed.\"");
    }
    return hr;
  }
};

class Mf_FilterGraph::ExportInputPin : public InputPin, public DsPin {
 public:
  ExportInputPin(Filter* filter, std::int32_t index)
      : InputPin(filter, filter->filterLock(), PINDIR_INPUT), DsPin(filter, index) {}

  HRESULT CheckMediaType(const MediaType& type) override {
    return !site_ || site_->checkExportType(index_, type) ? win::S_OK : win::S_FALSE;
  }
  HRESULT Receive(IMediaSample* sample) override {
    // The lock is held for the whole of the site's call, so pictures reach the site one at a time,
    // whichever thread delivers them. S_OK is returned whatever the site does with the sample, and
    // also when there is no site and the sample is dropped.
    std::lock_guard lock(owner_->receiveLock());
    if (site_) site_->receiveSample(index_, sample);
    return win::S_OK;
  }
  IPin* basePin() override { return this; }
  const MediaType& connectionType() override { return type_; }
};

class Mf_FilterGraph::ExportInputPin2 final : public ExportInputPin {
 public:
  using ExportInputPin::ExportInputPin;

  HRESULT SetMediaType(const MediaType& type) override {
    const HRESULT hr = ExportInputPin::SetMediaType(type);
    // The false tells the site that this type is being set on the pin, as opposed to a change
    // asked for on a live connection.
    if (site_) site_->setExportType(type, false);
    return hr;
  }
  HRESULT ReceiveConnection(IPin* connector, const MediaType& type) override {
    // A decoder filter may offer a new type on a pin that is already connected, for instance when
    // the picture size changes. The site is told of it, but the connection and the type_ that
    // connectionType() returns stay as they were.
    if (isConnected()) {
      if (site_) site_->setExportType(type, true);
      return VFW_E_ALREADY_CONNECTED;
    }
    const HRESULT hr = ExportInputPin::ReceiveConnection(connector, type);
    LOG4CPLUS_INFO(mediaFoundationLogger(),
                   static_cast<const void*>(owner_) << " ReceiveConnection()[mf3], hr: " << hex(hr));
    return hr;
  }
};

// Only ImportOutputPin overrides these three; calling one on a renderer pin is a programming error
// and ends in an assertion failure.
IMemInputPin* Mf_FilterGraph::DsPin::memInputPin() { KS_FAIL("0"); }
OutputPin* Mf_FilterGraph::DsPin::outputPin() { KS_FAIL("0"); }
HRESULT Mf_FilterGraph::DsPin::getDeliveryBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
  KS_FAIL("0");
}

void Mf_FilterGraph::Filter::setSite(FilterSite* site) {
  std::lock_guard lock(lock_);
  site_ = site;
  // Each pin keeps its own copy of the pointer, so a change has to reach all of them. Pins added
  // later take site_ when they are made, so setSite may come before or after them.
  for (DsPin* p : dsPins_) p->setSite(site);
}

Mf_FilterGraph::DsPin* Mf_FilterGraph::Filter::addImportPin() {
  std::lock_guard lock(lock_);
  // The index is the pin's place in pins_, taken before it is added: the first pin gets 0, the
  // next 1, with both kinds of pin sharing one numbering. It is the number the site sees and the
  // one GetPin takes.
  auto* pin = new ImportOutputPin(this, static_cast<std::int32_t>(pins_.size()));
  // The pin has two base classes, so the cast picks the COM side for the owning list. dsPins_ and
  // the returned pointer are plain borrowed pointers, good only as long as the filter keeps the
  // pin.
  pins_.emplace_back(static_cast<IPin*>(pin));
  pin->setSite(site_);
  dsPins_.push_back(pin);
  return pin;
}

Mf_FilterGraph::DsPin* Mf_FilterGraph::Filter::addExportPin() {
  std::lock_guard lock(lock_);
  auto* pin = new ExportInputPin2(this, static_cast<std::int32_t>(pins_.size()));
  pins_.emplace_back(static_cast<IPin*>(pin));
  pin->setSite(site_);
  dsPins_.push_back(pin);
  return pin;
}

int Mf_FilterGraph::Filter::GetPinCount() { return static_cast<int>(pins_.size()); }

IPin* Mf_FilterGraph::Filter::GetPin(int index) {
  return index >= 0 && index < GetPinCount() ? pins_[static_cast<std::size_t>(index)].get() : nullptr;
}

HRESULT Mf_FilterGraph::Filter::Run(REFERENCE_TIME start) {
  std::lock_guard lock(lock_);
  // The site hears of the start before the base class changes the filter's state, and under the
  // filter lock.
  if (site_) site_->onRun();
  return BaseFilter::Run(start);
}

HRESULT Mf_FilterGraph::InitFilterGraph() {
  // A second call must not replace a graph that may already hold connected filters.
  if (graph_) return win::E_FAIL;
  HRESULT hr = com::createInstance(CLSID_FilterGraph, graph_);
  if (win::FAILED(hr)) {
    LOG4CPLUS_INFO(mediaFoundationLogger(), "Failed to create FilterGraph, hr=0x" << hex(hr));
    return hr;
  }
  hr = graph_.as(control_);
  if (win::FAILED(hr)) LOG4CPLUS_INFO(mediaFoundationLogger(), "Failed to get IMediaControl, hr=0x" << hex(hr));
  return hr;
}

HRESULT Mf_FilterGraph::AddFilter(IBaseFilter* filter, const std::wstring& name) {
  if (!graph_) return win::E_POINTER;
  const HRESULT hr = graph_->AddFilter(filter, name);
  if (win::FAILED(hr)) LOG4CPLUS_INFO(mediaFoundationLogger(), "Error AddFilter hr=0x" << hex(hr));
  return hr;
}

HRESULT Mf_FilterGraph::findPin(IBaseFilter* filter, PIN_DIRECTION direction, int index, com::ComPtr<IPin>& pin) {
  pin.reset();
  if (!filter) return win::E_POINTER;
  std::vector<com::ComPtr<IPin>> pins;
  const HRESULT hr = filter->EnumPins(&pins);
  if (win::FAILED(hr)) {
    LOG4CPLUS_INFO(mediaFoundationLogger(), "Error EnumPins hr=0x" << hex(hr));
    return hr;
  }
  int seen = 0;
  for (const auto& p : pins) {
    PIN_DIRECTION d;
    if (!p || win::FAILED(p->QueryDirection(&d)) || d != direction) continue;
    // The index counts only pins of the wanted direction. With pins in, out, out, asking for
    // output 1 gives the third pin. Pins whose direction cannot be read are not counted.
    if (seen++ == index) {
      pin = p;
      return win::S_OK;
    }
  }
  LOG4CPLUS_INFO(mediaFoundationLogger(), "Cannot find " << (direction == PINDIR_OUTPUT ? "output" : "input") << " pin-"
                                                         << index << " of filter");
  return win::S_OK;
}

HRESULT Mf_FilterGraph::Connect(IBaseFilter* a, int output, IBaseFilter* b, int input) {
  if (!graph_) return win::E_POINTER;
  com::ComPtr<IPin> out, in;
  HRESULT hr = findPin(a, PINDIR_OUTPUT, output, out);
  if (win::SUCCEEDED(hr)) hr = findPin(b, PINDIR_INPUT, input, in);
  if (win::FAILED(hr)) return hr;
  // ConnectDirect joins exactly these two pins and inserts no converter filter between them. The
  // null type leaves the choice to the pins, which is when CheckMediaType and GetMediaType get
  // asked.
  hr = graph_->ConnectDirect(out.get(), in.get(), nullptr);
  if (win::FAILED(hr)) LOG4CPLUS_INFO(mediaFoundationLogger(), "Error ConnectDirect hr=0x" << hex(hr));
  return hr;
}

HRESULT Mf_FilterGraph::Run() {
  if (!control_) return win::E_POINTER;
  const HRESULT hr = control_->Run();
  if (win::FAILED(hr)) LOG4CPLUS_INFO(mediaFoundationLogger(), "Error Run hr=0x" << hex(hr));
  return hr;
}

Mf_FilterGraph::~Mf_FilterGraph() {
  LOG4CPLUS_INFO(mediaFoundationLogger(), "~Mf_FilterGraph");
  // The graph is stopped first because pins refuse to disconnect while their filter is running.
  if (control_) control_->StopWhenReady();
  if (graph_) {
    std::vector<com::ComPtr<IBaseFilter>> filters;
    // The filters are copied into a vector that holds references, so removing them from the graph
    // inside the loop does not disturb the walk.
    graph_->EnumFilters(&filters);
    for (const auto& f : filters) {
      std::vector<com::ComPtr<IPin>> pins;
      f->EnumPins(&pins);
      for (const auto& p : pins) {
        com::ComPtr<IPin> peer;
        if (p && win::SUCCEEDED(p->ConnectedTo(peer.put()))) {
          // Disconnect undoes only its own side, so both ends are called. When the loop later
          // reaches the peer's filter, ConnectedTo fails for that pin and the pair is passed over.
          peer->Disconnect();
          p->Disconnect();
        }
      }
      graph_->RemoveFilter(f.get());
    }
  }
  control_.reset();
  graph_.reset();
}

}  // namespace ks
