// The host facilities the page reaches, each with the commands it is
// granted and what answers them.
#pragma once

#include "web/facility.hpp"

namespace brrap {

FacilityList page_facilities();

}  // namespace brrap
