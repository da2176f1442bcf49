// A web view's Qt Quick widget draws its scene once the event loop is idle, not only when its own
// wait for further changes has run out.

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QQuickWidget>
#include <QQuickWindow>

#include "shell/qt/view_redraw.hpp"

namespace ovindra::shell::qt {
namespace {

TEST(ViewRedraw, TheSceneIsDrawnWhenTheEventLoopGoesIdle) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  int argc = 1;
  char name[] = "unit_shell";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);

  QWidget view;
  view.resize(320, 200);
  redraw_view_promptly(view);
  auto* widget = new QQuickWidget(&view);  // as the engine makes it: after the view
  widget->resize(320, 200);
  int drawn = 0;
  QObject::connect(widget->quickWindow(), &QQuickWindow::afterRendering, [&] { ++drawn; });
  view.show();
  for (int i = 0; i < 200 && drawn == 0; ++i) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  ASSERT_GT(drawn, 0);

  const int before = drawn;
  widget->quickWindow()->update();
  QApplication::processEvents();
  Q_EMIT QAbstractEventDispatcher::instance()->aboutToBlock();
  EXPECT_EQ(drawn, before + 1);
}

}  // namespace
}  // namespace ovindra::shell::qt
