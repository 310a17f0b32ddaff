// Owning type for a libsamplerate converter.
#pragma once

#include <samplerate.h>

#include <memory>

namespace brrap::samplerate {

struct Delete {
  void operator()(SRC_STATE* state) const { src_delete(state); }
};

using StatePtr = std::unique_ptr<SRC_STATE, Delete>;

}  // namespace brrap::samplerate
