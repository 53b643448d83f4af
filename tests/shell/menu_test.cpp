#include <gtest/gtest.h>

#include <mutex>

#include "service/log.h"
#include "shell/menu.h"

namespace parcelora {
namespace {

// An application that has not created its windows: no display is needed, and "main" is missing.
class MenuWithoutWindow : public ::testing::Test {
protected:
  MenuWithoutWindow()
      : app_(create_app_context(EmbeddedAssetTable(generated_assets())), {}, {}, {}, {}, {}, log_write) {
    set_log_sink([this](std::string_view text) { lines_ += text; });
  }
  ~MenuWithoutWindow() override { set_log_sink({}); }

  fw::App app_;
  std::string lines_;
};

TEST_F(MenuWithoutWindow, AboutSaysTheWindowIsMissing) {
  handle_menu_event(app_, {"about"});
  EXPECT_EQ(lines_, "[MENU] about clicked\n[MENU] could not find 'main' window\n");
}

// Ids match exactly: another case or a trailing space makes an unknown id.
TEST_F(MenuWithoutWindow, OtherItemsAndUnknownIdsAreSilent) {
  for (const char* id : {"reload", "force_reload", "close_window", "toggle_always_on_top", "About", "ABOUT", "about ",
                         "quit", ""})
    handle_menu_event(app_, {id});
  EXPECT_EQ(lines_, "");
  EXPECT_EQ(find_main_window(app_), nullptr);
}

}  // namespace
}  // namespace parcelora
