#pragma once
// Where the windows' web views are drawn: by the graphics processor through OpenGL, or on the
// processor with Qt Quick's software scene graph.

#include <string>
#include <string_view>

namespace ovindra::shell::qt {

enum class ViewDrawing { GraphicsProcessor, Processor };

struct ViewRendering {
  ViewDrawing drawing;
  std::string reason;  // for the log: what the choice rests on
};

// Whether an OpenGL renderer name (GL_RENDERER) is a rasteriser that runs on the processor.
bool is_software_renderer(std::string_view renderer);

// Asks the display for an OpenGL context and reads its renderer. Needs the QGuiApplication.
ViewRendering probe_view_rendering();

}  // namespace ovindra::shell::qt
