// The "FF_H264" frame decoder on an installed H.264 decoder filter: a
// private graph (our source filter, the decoder filter, our renderer
// filter) is built at the first key frame whose sequence parameter set
// gives a new picture size, every sample is then pushed into the source
// pin, and the decoder filter's pictures arrive at the renderer as this
// decoder's FilterSite and are written into the owner's buffer (YUY2, or
// B, G, R when the owner asks for "RGB/C3"). A build or delivery that fails
// leaves the decoder showing nothing until a key frame of another size.
// The variants differ only in the decoder filter they create. Owned by its
// owner and used by one thread, apart from receiveSample (see the graph).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "mediafoundation/ds/Mf_FilterGraph.h"
#include "mediafoundation/plugins/Mf_MatrixDecoderBare.h"

namespace ks {

class Mf_Ds2MatrixDecoder : public Mf_MatrixDecoderBare, public Mf_FilterGraph::FilterSite {
 public:
  enum GraphState : std::int32_t { kNotBuilt = 0, kRunning = 1, kFailed = 2, kRebuild = 4 };

  ~Mf_Ds2MatrixDecoder() override;

  void init() override;
  const char* decoderName() const override { return filterName(); }
  // Always 0: pictures reach the site from receiveSample.
  std::int32_t decodeSample(MediaSampleRec& sample, std::int32_t reserved) override;
  virtual com::ComPtr<ds::IBaseFilter> createDecoderFilter();
  virtual void buildGraph();
  std::int32_t graphState() const { return state_.load(); }

  // FilterSite
  void receiveSample(std::int32_t pin, ds::IMediaSample* sample) override;
  bool checkExportType(std::int32_t pin, const ds::MediaType& type) override;
  void onRun() override {}
  bool checkImportType(std::int32_t, const ds::MediaType&) override { return true; }
  win::HRESULT getImportType(int position, ds::MediaType* type) override;
  void setExportType(const ds::MediaType& type, bool reconnecting) override;

 protected:
  // The decoder filter's class id and its name in the failure text.
  virtual const com::CLSID& filterClass() const;
  virtual const char* filterName() const { return "CCoreAVCVD"; }

 private:
  void build();
  void deliver(const MediaSampleRec& sample);

  std::unique_ptr<Mf_FilterGraph> graph_;
  Mf_FilterGraph::DsPin* sourcePin_ = nullptr;
  std::int64_t baseTime_ = 0;
  std::atomic<std::int32_t> state_{kNotBuilt};
};

class Mf_Ds2MatrixDecoderMC final : public Mf_Ds2MatrixDecoder {
 protected:
  const com::CLSID& filterClass() const override;
  const char* filterName() const override { return "CMCAVCVD"; }
};

class Mf_Ds2MatrixDecoderDivX final : public Mf_Ds2MatrixDecoder {
 protected:
  const com::CLSID& filterClass() const override;
  const char* filterName() const override { return "CDivXAVCVD"; }
};

class Mf_Ds2MatrixDecoderElecard final : public Mf_Ds2MatrixDecoder {
 protected:
  const com::CLSID& filterClass() const override;
  const char* filterName() const override { return "CElecardAVCVD"; }
};

class Mf_Ds2MatrixDecoderLavFilter final : public Mf_Ds2MatrixDecoder {
 protected:
  const com::CLSID& filterClass() const override;
  const char* filterName() const override { return "CLavFilterDecoder"; }
};

}  // namespace ks
