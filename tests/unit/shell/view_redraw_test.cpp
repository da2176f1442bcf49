// A web view's Qt Quick widget draws its scene once the event loop is idle, not only when its own
// wait for further changes has run out; but not sooner after its last drawing than its pace.

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QThread>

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

  // A change after a quiet while is drawn as soon as the loop goes idle.
  const auto change_and_go_idle = [&] {
    widget->quickWindow()->update();
    QApplication::processEvents();
    Q_EMIT QAbstractEventDispatcher::instance()->aboutToBlock();
  };
  QThread::msleep(30);
  const int before = drawn;
  QElapsedTimer since_draw;
  change_and_go_idle();
  since_draw.start();
  EXPECT_EQ(drawn, before + 1);

  // One right after it waits for the pace (half the offscreen screen's 60 Hz interval, 8.3 ms), and
  // is drawn then all the same.
  change_and_go_idle();
  if (since_draw.elapsed() < 6) EXPECT_EQ(drawn, before + 1);  // unless this machine stalled meanwhile
  for (int i = 0; i < 500 && drawn == before + 1; ++i) {
    QThread::msleep(1);
    QApplication::processEvents();
  }
  EXPECT_EQ(drawn, before + 2);
}

}  // namespace
}  // namespace ovindra::shell::qt
