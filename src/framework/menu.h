#pragma once
// The window menu as data; the framework turns it into a GTK menu bar in every window.
#include <optional>
#include <string>
#include <vector>

namespace parcelora::fw {

struct MenuEntry {
  enum class Kind { item, quit, minimize, separator };
  Kind kind = Kind::item;
  std::string id;           // items of the program's own: what the menu-event listener receives
  std::string label;
  bool enabled = true;
  std::string accelerator;  // GTK accelerator text, "" for none
};

struct Submenu {
  std::string label;
  bool enabled = true;
  std::vector<MenuEntry> entries;
};

struct MenuBar {
  std::vector<Submenu> menus;
};

// Each answers the entry, or an error text when the accelerator does not parse.
struct MenuResult {
  std::optional<MenuEntry> entry;
  std::string error;
};
MenuResult menu_item(std::string id, std::string label, bool enabled, std::string accelerator = "");
// Predefined entries that the framework carries out itself; they send no menu event.
MenuEntry predefined_quit(std::string label);
MenuEntry predefined_minimize(std::string label);  // with the default shortcut Ctrl+M
MenuEntry separator();

struct MenuEvent {
  std::string id;
};

}  // namespace parcelora::fw
