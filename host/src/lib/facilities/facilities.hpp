// The host facilities registered with the framework, in their order.
#pragma once

#include <vector>

#include "web/framework.hpp"

namespace brrap {

std::vector<Facility> host_facilities();

}  // namespace brrap
