#include "tray.hpp"

namespace brrap {

Result<void> build_tray(App&) { return {}; }

}  // namespace brrap
