// Which engine the page gets: the program's choice of every engine setting,
// in one record that the web layer applies.
#pragma once

#include "web/engine_settings.hpp"

namespace brrap {

EngineSettings program_engine_settings();

}  // namespace brrap
