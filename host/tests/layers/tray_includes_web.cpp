// Must not build: the tray sits beside the web layer, not above it.
#include "web/window.hpp"
