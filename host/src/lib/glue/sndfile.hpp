// Owning type for a libsndfile handle.
#pragma once

#include <sndfile.h>

#include <memory>

namespace brrap::sndfile {

struct Close {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

using FilePtr = std::unique_ptr<SNDFILE, Close>;

}  // namespace brrap::sndfile
