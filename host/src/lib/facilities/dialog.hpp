// The file dialogs facility: the page's "plugin:dialog|open", GTK's file
// chooser over the calling page's window. It answers when the user closes
// the dialog, while the GUI runs on.
#pragma once

#include "web/request.hpp"

namespace brrap {

// "open" with the argument `options`. While a chooser is open, another
// request brings that one to the front and answers null.
void dialog_open(Request& request);

}  // namespace brrap
