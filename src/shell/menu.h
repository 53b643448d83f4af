#pragma once
// The window menu and what its items do.
#include <optional>
#include <string>

#include "framework/app.h"

namespace parcelora {

// The set-up step: builds the menu bar and installs it. Answers the first error met.
std::optional<std::string> build_window_menu(fw::App& app);
// The menu-event listener, for the items of the program's own.
void handle_menu_event(fw::App& app, const fw::MenuEvent& event);
fw::Window* find_main_window(fw::App& app);

}  // namespace parcelora
