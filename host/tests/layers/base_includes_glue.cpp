// Must not build: base needs nothing of ours.
#include "glue/glib.hpp"
