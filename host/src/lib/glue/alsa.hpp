// Owning types for ALSA's PCM handle and its parameter blocks.
#pragma once

#include <alsa/asoundlib.h>

#include <memory>

namespace brrap::alsa {

struct PcmClose {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};

using PcmPtr = std::unique_ptr<snd_pcm_t, PcmClose>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};

using HwParamsPtr = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

inline HwParamsPtr make_hw_params() {
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_malloc(&params);
  return HwParamsPtr(params);
}

struct SwParamsFree {
  void operator()(snd_pcm_sw_params_t* params) const { snd_pcm_sw_params_free(params); }
};

using SwParamsPtr = std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree>;

inline SwParamsPtr make_sw_params() {
  snd_pcm_sw_params_t* params = nullptr;
  snd_pcm_sw_params_malloc(&params);
  return SwParamsPtr(params);
}

}  // namespace brrap::alsa
