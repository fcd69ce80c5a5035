/*
 * Lays out a page as a vertical stack: an optional bar, a scroll area that takes the spare height,
 * and another optional bar. Content added through the page goes into a column inside the scroll
 * area, so it scrolls while the bars stay put.
 */
#include "ui/kit/page.h"

#include "ui/theme.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvane::ui {

Page::Page(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("page"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::color(theme::kBackground));
    setPalette(pal);

    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("page-scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);

    auto *canvas = new QWidget;
    canvas->setObjectName(QStringLiteral("page-canvas"));
    canvas->setAutoFillBackground(false);
    auto *centring = new QHBoxLayout(canvas);
    centring->setContentsMargins(theme::kPageHorizontalPadding, theme::kPageTopPadding, theme::kPageHorizontalPadding,
                                 theme::kPageBottomPadding);
    centring->setSpacing(0);
    m_columnWidget = new QWidget(canvas);
    m_columnWidget->setObjectName(QStringLiteral("page-column"));
    m_columnWidget->setMaximumWidth(theme::kPageMaxWidth);
    m_columnWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centring->addStretch(1);
    // The weight of 1000 against 1 and 1 gives the column nearly all the width until it reaches
    // its maximum; the rest is then split between the stretches. With 800 available and a maximum
    // of 520, each side gets 140.
    centring->addWidget(m_columnWidget, 1000, Qt::AlignTop);
    centring->addStretch(1);

    m_column = new QVBoxLayout(m_columnWidget);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(theme::kColumnSpacing);

    // QScrollArea expects the widget's layout to be in place before this call, and takes ownership
    // of the canvas.
    m_scroll->setWidget(canvas);
    m_outer->addWidget(m_scroll, 1);
}

void Page::setBar(QWidget *&slot, QWidget *bar, int index)
{
    // Without this check, setting the same bar twice would delete the bar being set.
    if (slot == bar)
        return;
    // Deleting a widget also takes it out of its layout, so a null bar needs no further step.
    delete slot;
    slot = bar;
    if (bar)
        m_outer->insertWidget(index, bar);
}

void Page::setTopBar(QWidget *bar)
{
    setBar(m_topBar, bar, 0);
}

void Page::setBottomBar(QWidget *bar)
{
    setBar(m_bottomBar, bar, m_outer->count());
}

void Page::addWidget(QWidget *widget, int stretch, Qt::Alignment alignment)
{
    m_column->addWidget(widget, stretch, alignment);
}

void Page::addSpacing(int pixels)
{
    m_column->addSpacing(pixels);
}

} // namespace tolvane::ui
