// Must not build: which words the page meets the host under is the
// program's choice, made in the application layer; the web layer is handed
// them in the engine settings.
#include "app/shared_words.hpp"
