/*
 * Builds the menu bar and acts on clicks in it. The ids given to the items in build_window_menu
 * are the strings handle_menu_event compares, so the two must change together. The predefined quit
 * and minimise entries have no branch in the handler. The main window is looked up afresh for each
 * event, and a click does nothing to it when it is absent.
 */
#include "shell/menu.h"

#include "service/log.h"

namespace parcelora {

std::optional<std::string> build_window_menu(fw::App& app) {
  struct Item {
    const char* id;
    const char* label;
  };
  std::vector<fw::MenuEntry> items;
  for (const Item& i : {Item{"about", "关于"}, Item{"close_window", "关闭"}, Item{"reload", "重新加载"},
                        Item{"force_reload", "强制重新加载"}, Item{"toggle_always_on_top", "始终在最前面"}}) {
    fw::MenuResult r = fw::menu_item(i.id, i.label, true);
    // The first item that cannot be made ends the set-up before any menu is installed.
    if (!r.entry) return r.error;
    items.push_back(std::move(*r.entry));
  }
  // Picked by position, so these must follow the order of the list above.
  const fw::MenuEntry& about = items[0];
  const fw::MenuEntry& close_window = items[1];
  const fw::MenuEntry& reload = items[2];
  const fw::MenuEntry& force_reload = items[3];
  const fw::MenuEntry& always_on_top = items[4];

  fw::MenuBar bar{{
      {"文件", true, {fw::predefined_quit("退出")}},
      {"查看", true, {reload, force_reload}},
      {"窗口", true, {fw::predefined_minimize("最小化"), close_window, fw::separator(), always_on_top}},
      {"帮助", true, {about}},
  }};
  return app.set_menu(bar);
}

fw::Window* find_main_window(fw::App& app) { return app.get_window("main"); }

void handle_menu_event(fw::App& app, const fw::MenuEvent& event) {
  const std::string& id = event.id;
  if (id == "about") {
    log_write("[MENU] about clicked\n");
    if (!find_main_window(app)) {
      log_write("[MENU] could not find 'main' window\n");
      return;
    }
    if (auto error = app.emit("show-about-dialog", nullptr))
      log_write("[MENU] failed to emit event: " + *error + "\n");
    else
      log_write("[MENU] show-about-dialog event emitted successfully\n");
  } else if (id == "reload") {
    if (fw::Window* w = find_main_window(app)) w->evaluate_script("location.reload()");
  } else if (id == "force_reload") {
    if (fw::Window* w = find_main_window(app)) w->evaluate_script("location.reload(true)");
  } else if (id == "close_window") {
    if (fw::Window* w = find_main_window(app)) w->request_close();
  } else if (id == "toggle_always_on_top") {
    // An unknown current state counts as off, so the click then turns it on.
    if (fw::Window* w = find_main_window(app)) w->set_always_on_top(!w->always_on_top().value_or(false));
  }
}

}  // namespace parcelora
