#include "shell/qt/view_rendering.hpp"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>
#include <array>
#include <cctype>

namespace ovindra::shell::qt {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  // Mesa's llvmpipe and softpipe (also under zink), the old swrast, SwiftShader, and the
  // fallback adapter of a virtual machine's D3D12 layer.
  static constexpr std::array kSoftware = {"llvmpipe", "softpipe", "software rasterizer", "swrast", "swiftshader",
                                           "basic render driver"};
  const std::string name = lower(renderer);
  return name.empty() ||
         std::ranges::any_of(kSoftware, [&](std::string_view marker) { return name.find(marker) != std::string::npos; });
}

ViewRendering probe_view_rendering() {
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  if (!context.create() || !context.makeCurrent(&surface))
    return {ViewDrawing::Processor, "the display offers no OpenGL context"};
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  const std::string renderer = name ? name : "";
  context.doneCurrent();
  if (is_software_renderer(renderer)) return {ViewDrawing::Processor, "OpenGL is drawn on the processor (" + renderer + ")"};
  return {ViewDrawing::GraphicsProcessor, "OpenGL renderer " + renderer};
}

}  // namespace ovindra::shell::qt
