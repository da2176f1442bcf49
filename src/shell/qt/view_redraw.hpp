#pragma once
// The engine's view is drawn as soon as the event loop has nothing else to do, rather than when
// its Qt Quick widget's wait for further changes (5 ms) ends: the engine hands over at most one
// frame per compositor tick, and it draws the next only once the view has taken this one. So
// that an animation cannot draw without end once the compositor's tick is off, the view draws at
// most twice per refresh interval of its screen: a cap at the refresh rate itself left a 60 Hz
// stream no room to catch up after a late frame, and its frames queued.

class QWidget;

namespace ovindra::shell::qt {

void redraw_view_promptly(QWidget& view);

}  // namespace ovindra::shell::qt
