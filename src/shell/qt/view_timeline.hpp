#pragma once
// Trace lines of when a web view was drawn, for the frame timeline of the glass-to-glass
// benchmark: the engine's view (a Qt Quick widget) firing its redraw timer, drawing its scene
// and painting into the window. The windows open before logging starts, so the view is always
// watched; a stamp costs one look at the log filter unless the shell's trace lines are written.

class QWidget;

namespace ovindra::shell::qt {

void trace_view_drawing(QWidget& view);

}  // namespace ovindra::shell::qt
