// Must not build: the view takes a link handler instead of the opener.
#include "facilities/url_opener.hpp"
