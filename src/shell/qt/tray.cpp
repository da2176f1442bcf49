#include "shell/qt/tray.hpp"

#include <QAction>
#include <QMenu>

namespace ovindra::shell::qt {

Tray::Tray(const QIcon& icon, const Labels& labels, const QString& tooltip, std::function<void()> on_show,
           std::function<void()> on_quit)
    : menu_(new QMenu()) {
  show_ = menu_->addAction(labels.show);
  show_->setObjectName(QStringLiteral("tray-show"));
  menu_->addSeparator();
  quit_ = menu_->addAction(labels.quit);
  quit_->setObjectName(QStringLiteral("tray-quit"));
  connect(show_, &QAction::triggered, this, [on_show] { on_show(); });
  connect(quit_, &QAction::triggered, this, [on_quit] { on_quit(); });
  connect(&icon_, &QSystemTrayIcon::activated, this, [on_show](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) on_show();
  });
  icon_.setObjectName(QStringLiteral("main-tray"));
  icon_.setIcon(icon);
  icon_.setToolTip(tooltip);
  icon_.setContextMenu(menu_);
  icon_.show();
}

Tray::~Tray() { delete menu_; }

void Tray::relabel(const Labels& labels) {
  show_->setText(labels.show);
  quit_->setText(labels.quit);
}

}  // namespace ovindra::shell::qt
