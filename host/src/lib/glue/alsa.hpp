// Owning types for ALSA's PCM handle and its parameter blocks.
#pragma once

#include <alsa/asoundlib.h>

#include <memory>

#include "glue/deleter.hpp"

namespace brrap::alsa {

using PcmPtr = std::unique_ptr<snd_pcm_t, glue::Deleter<snd_pcm_close>>;

using HwParamsPtr = std::unique_ptr<snd_pcm_hw_params_t, glue::Deleter<snd_pcm_hw_params_free>>;

// The block comes zeroed and describes no configuration: snd_pcm_hw_params_any must fill it for a
// PCM before it is narrowed. A failed allocation gives an empty pointer.
inline HwParamsPtr make_hw_params() {
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_malloc(&params);
  return HwParamsPtr(params);
}

using SwParamsPtr = std::unique_ptr<snd_pcm_sw_params_t, glue::Deleter<snd_pcm_sw_params_free>>;

// Also zeroed: snd_pcm_sw_params_current loads the PCM's values before single ones are changed.
inline SwParamsPtr make_sw_params() {
  snd_pcm_sw_params_t* params = nullptr;
  snd_pcm_sw_params_malloc(&params);
  return SwParamsPtr(params);
}

}  // namespace brrap::alsa
