#include "framework/render_policy.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <webkit2/webkit2.h>

namespace parcelora::fw {

namespace {

// EGL's default display opens a connection of its own to the window system (the one DISPLAY or
// WAYLAND_DISPLAY names), so the driver is the one WebKit gets there, and terminating it leaves
// WebKit's displays alone.
EGLDisplay own_display() { return epoxy_has_egl() ? eglGetDisplay(EGL_DEFAULT_DISPLAY) : EGL_NO_DISPLAY; }

// GL_RENDERER of a current 1x1 GLES 2 context on display.
std::string renderer_of(EGLDisplay display) {
  const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                      EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglBindAPI(EGL_OPENGL_ES_API) || !eglChooseConfig(display, config_attributes, &config, 1, &count) ||
      count != 1)
    return {};
  const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  const EGLint surface_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
  EGLSurface surface = eglCreatePbufferSurface(display, config, surface_attributes);
  std::string renderer;
  if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE && eglMakeCurrent(display, surface, surface, context)) {
    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = text;
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  return renderer;
}

}  // namespace

bool is_software_renderer(std::string_view gl_renderer) {
  for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
    if (gl_renderer.find(name) != std::string_view::npos) return true;
  return false;
}

std::string display_gl_renderer() {
  EGLDisplay display = own_display();
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return {};
  std::string renderer = renderer_of(display);
  eglTerminate(display);
  eglReleaseThread();
  return renderer;
}

void apply_render_policy(WebKitSettings* settings) {
  // Composited, every frame of an animation redraws the whole window; drawn by the processor, that
  // costs cores for a pulsing dot. Without compositing, only the changed rectangle is painted.
  static const bool software = is_software_renderer(display_gl_renderer());
  if (software) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace parcelora::fw
