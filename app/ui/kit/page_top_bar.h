#pragma once

// The bar at the top of a full page: a back button and the page's title. Its widgets are named
// "<name>-top-bar", "<name>-back" and "<name>-title"; the page connects the back button and may
// add its own buttons (makeBarButton) to the row.

#include <QIcon>
#include <QString>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QWidget;

namespace tolvane::ui {

struct PageTopBar {
    QWidget *bar = nullptr;
    QHBoxLayout *row = nullptr;
    QToolButton *back = nullptr;
    QLabel *title = nullptr;
};

[[nodiscard]] PageTopBar makePageTopBar(const QString &name, const QString &title);

// A bar button: the icon at the bar's size, `label` as tooltip and accessible name.
[[nodiscard]] QToolButton *makeBarButton(const QString &objectName, const QIcon &icon, const QString &label);

} // namespace tolvane::ui
