#include <gtest/gtest.h>

#include <string>

#include "framework/render_policy.h"

namespace parcelora::fw {
namespace {

struct RendererCase {
  const char* renderer;
  bool software;
};

class SoftwareRenderer : public testing::TestWithParam<RendererCase> {};

TEST_P(SoftwareRenderer, IsToldFromItsGlRendererText) {
  EXPECT_EQ(is_software_renderer(GetParam().renderer), GetParam().software) << GetParam().renderer;
}

INSTANTIATE_TEST_SUITE_P(
    Renderers, SoftwareRenderer,
    testing::Values(RendererCase{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, RendererCase{"softpipe", true},
                    RendererCase{"Software Rasterizer", true}, RendererCase{"swrast", true},
                    RendererCase{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                    RendererCase{"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
                    RendererCase{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
                    RendererCase{"SVGA3D; build: RELEASE;  LLVM;", false}, RendererCase{"virgl (NVIDIA GeForce)", false},
                    // No renderer known: WebKit keeps its own choice.
                    RendererCase{"", false}));

TEST(DisplayRenderer, AsksWithoutAbortingWhenThereIsNoDisplay) {
  // Without GTK initialised there is no GDK display: the probe falls back to EGL's default display,
  // whose platform extensions need not exist, and answers a text (empty without EGL) either way.
  const std::string renderer = display_gl_renderer();
  EXPECT_EQ(renderer.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace parcelora::fw
