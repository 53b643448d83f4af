/*
 * Builds menu entries as plain data, checking a caller's accelerator text here so that a bad one
 * is reported before any widget is made from it.
 */
#include "framework/menu.h"

#include <gtk/gtk.h>

namespace parcelora::fw {

MenuResult menu_item(std::string id, std::string label, bool enabled, std::string accelerator) {
  if (!accelerator.empty()) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
    // Key 0 is how GTK reports a failed parse; a modifier alone, such as "<Control>", also ends
    // here.
    if (key == 0) return {std::nullopt, "invalid accelerator: " + accelerator};
  }
  return {MenuEntry{MenuEntry::Kind::item, std::move(id), std::move(label), enabled, std::move(accelerator)}, {}};
}

MenuEntry predefined_quit(std::string label) { return {MenuEntry::Kind::quit, {}, std::move(label), true, {}}; }

MenuEntry predefined_minimize(std::string label) {
  return {MenuEntry::Kind::minimize, {}, std::move(label), true, "<Control>m"};
}

MenuEntry separator() { return {MenuEntry::Kind::separator, {}, {}, true, {}}; }

}  // namespace parcelora::fw
