#pragma once
// The native dialog facility: file and folder choosers with GtkFileChooserNative.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"

typedef struct _GtkWindow GtkWindow;

namespace parcelora::fw {

// The plugin "dialog" with the page command "dialog_open" {multiple, directory, title}:
// answers an array of paths (multiple), one path, or null when cancelled.
Plugin dialog_plugin();

struct ChooserOptions {
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> title;  // none: the system's own title
  GtkWindow* parent = nullptr;       // none: no owner window
};

// Shows a chooser without blocking; done gets the chosen paths (empty when cancelled or failed).
// Main thread only.
void show_chooser(const ChooserOptions& options, std::function<void(std::vector<std::string>)> done);

}  // namespace parcelora::fw
