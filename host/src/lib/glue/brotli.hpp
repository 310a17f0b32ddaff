// Owning type for the Brotli decoder.
#pragma once

#include <brotli/decode.h>

#include <memory>

#include "glue/deleter.hpp"

namespace brrap::brotli {

using DecoderPtr = std::unique_ptr<BrotliDecoderState, glue::Deleter<BrotliDecoderDestroyInstance>>;

inline DecoderPtr make_decoder() {
  return DecoderPtr(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
}

}  // namespace brrap::brotli
