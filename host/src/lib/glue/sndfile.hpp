// Owning type for a libsndfile handle.
#pragma once

#include <sndfile.h>

#include <memory>

#include "glue/deleter.hpp"

namespace brrap::sndfile {

using FilePtr = std::unique_ptr<SNDFILE, glue::Deleter<sf_close>>;

}  // namespace brrap::sndfile
