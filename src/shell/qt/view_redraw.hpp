#pragma once
// The engine's view is drawn as soon as the event loop has nothing else to do, rather than when
// its Qt Quick widget's wait for further changes (5 ms) ends: the engine hands over at most one
// frame per compositor tick, and it draws the next only once the view has taken this one.

class QWebEngineView;

namespace ovindra::shell::qt {

void redraw_view_promptly(QWebEngineView& view);

}  // namespace ovindra::shell::qt
