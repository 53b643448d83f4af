#pragma once
// How WebKit draws the application's pages, chosen from the GL renderer that the display offers.
#include <string>
#include <string_view>

typedef struct _WebKitSettings WebKitSettings;

namespace parcelora::fw {

// True for Mesa's CPU rasterisers (llvmpipe, softpipe, swrast): GL that the processor draws.
bool is_software_renderer(std::string_view gl_renderer);

// The GL_RENDERER text of the display's EGL driver; empty when the display offers no usable EGL.
std::string display_gl_renderer();

// Sets the web view's drawing before its first page loads: without compositing when GL is drawn by
// the processor, WebKit's own choice otherwise.
void apply_render_policy(WebKitSettings* settings);

}  // namespace parcelora::fw
