// The file dialogs facility: the page's "plugin:dialog|open", GTK's file
// chooser over the calling page's window. It answers when the user closes
// the dialog, while the GUI runs on.
#pragma once

#include <string_view>

#include "web/framework.hpp"

namespace brrap {

// False for the dialog commands the program does not implement.
bool handle_dialog_command(std::string_view command, Request& request, App& app);

}  // namespace brrap
