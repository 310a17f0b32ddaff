// Owning type for a libsamplerate converter.
#pragma once

#include <samplerate.h>

#include <memory>

#include "glue/deleter.hpp"

namespace brrap::samplerate {

using StatePtr = std::unique_ptr<SRC_STATE, glue::Deleter<src_delete>>;

}  // namespace brrap::samplerate
