// The host facilities registered with the framework, in their order.
#pragma once

#include <vector>

#include "framework.hpp"

namespace brrap {

std::vector<Facility> host_facilities();

}  // namespace brrap
