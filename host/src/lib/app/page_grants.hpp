// The host facilities the page reaches, each with the commands it is
// granted and what answers them.
#pragma once

#include "web/grant_list.hpp"

namespace brrap {

GrantList page_grants();

}  // namespace brrap
