#include "shell/qt/view_rendering.hpp"

#include <gtest/gtest.h>

namespace ovindra::shell::qt {
namespace {

TEST(ViewRendering, TellsRasterisersOnTheProcessorFromGraphicsProcessors) {
  struct Case {
    const char* renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa X11 swrast", true},
      {"Google SwiftShader", true},
      {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
      {"D3D12 (Microsoft Basic Render Driver)", true},
      {"", true},  // a context that names no renderer is no ground for the graphics processor
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.7, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"virgl (Intel(R) UHD Graphics 630)", false},
      {"D3D12 (NVIDIA GeForce GTX 1660 SUPER)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace ovindra::shell::qt
