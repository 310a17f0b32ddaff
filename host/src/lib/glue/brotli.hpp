// Owning type for the Brotli decoder.
#pragma once

#include <brotli/decode.h>

#include <memory>

namespace brrap::brotli {

struct DecoderDestroy {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

using DecoderPtr = std::unique_ptr<BrotliDecoderState, DecoderDestroy>;

inline DecoderPtr make_decoder() {
  return DecoderPtr(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
}

}  // namespace brrap::brotli
