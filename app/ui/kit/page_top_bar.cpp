/*
 * Assembles a page's top bar and returns its widgets in a plain struct. The bar has no parent yet:
 * the caller places it, for instance with Page::setTopBar(), and connects the back button.
 */
#include "ui/kit/page_top_bar.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace tolvane::ui {

namespace {

constexpr int kBarIconSize = 22;

void drawBackArrow(QPainter &painter, const QColor &color)
{
    painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(QPointF(20, 12), QPointF(4.5, 12));
    // Both arms run 6.5 across and 6.5 up or down from the tip at (4.5, 12), where the shaft ends
    // too.
    painter.drawPolyline(QPolygonF{QPointF(11, 5.5), QPointF(4.5, 12), QPointF(11, 18.5)});
}

} // namespace

QToolButton *makeBarButton(const QString &objectName, const QIcon &icon, const QString &label)
{
    // Created without a parent, so the caller owns the button until a layout adopts it.
    auto *button = new QToolButton;
    button->setObjectName(objectName);
    button->setIcon(icon);
    button->setIconSize({kBarIconSize, kBarIconSize});
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

PageTopBar makePageTopBar(const QString &name, const QString &title)
{
    PageTopBar top;
    top.bar = new QWidget;
    top.bar->setObjectName(name + QStringLiteral("-top-bar"));
    // Widgets added to this row become children of the bar and are deleted with it, so the
    // struct's pointers last no longer than the bar.
    top.row = new QHBoxLayout(top.bar);
    top.row->setContentsMargins(12, 8, 12, 8);
    top.back = makeBarButton(name + QStringLiteral("-back"), makeVectorIcon(drawBackArrow, theme::color(theme::kText)),
                             QStringLiteral("Back"));
    top.row->addWidget(top.back);
    top.title = new QLabel(title);
    top.title->setObjectName(name + QStringLiteral("-title"));
    top.title->setAccessibleName(title);
    theme::styleLabel(top.title, theme::kCardTitle, theme::kText);
    // The title takes the spare width, which pushes buttons added later to the right end.
    top.row->addWidget(top.title, 1);
    return top;
}

} // namespace tolvane::ui
