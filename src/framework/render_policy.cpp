#include "framework/render_policy.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <webkit2/webkit2.h>

namespace parcelora::fw {

namespace {

// The EGL display on the same window system connection as GTK's, so that the driver is the one that
// WebKit gets there.
EGLDisplay platform_display() {
  if (!epoxy_has_egl()) return EGL_NO_DISPLAY;
  GdkDisplay* gdk = gdk_display_get_default();
  const bool platforms = epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base");
#ifdef GDK_WINDOWING_X11
  if (platforms && gdk && GDK_IS_X11_DISPLAY(gdk) && epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_x11"))
    return eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_EXT, gdk_x11_display_get_xdisplay(gdk), nullptr);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (platforms && gdk && GDK_IS_WAYLAND_DISPLAY(gdk) &&
      epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_wayland"))
    return eglGetPlatformDisplayEXT(EGL_PLATFORM_WAYLAND_EXT, gdk_wayland_display_get_wl_display(gdk), nullptr);
#endif
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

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
  EGLDisplay display = platform_display();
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
