#pragma once
// The Qt Quick widget in which the engine draws a web view. The engine makes it once the page has
// a view, and may make it again.

#include <functional>

class QQuickWidget;
class QWidget;

namespace ovindra::shell::qt {

// Calls `use` with each such widget of `view`, the one there now and each one made later; the
// calls stop with the view.
void with_view_widgets(QWidget& view, std::function<void(QQuickWidget&)> use);

}  // namespace ovindra::shell::qt
