#pragma once

// Finding and driving the sign-in screens' widgets by their identifiers.

#include "ui/kit/busy.h"
#include "ui/kit/notice.h"
#include "ui/signin/signin_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace tolvane::test {

template <typename T = QWidget>
T *child(const QWidget *root, const QString &identifier)
{
    auto *found = root->findChild<T *>(identifier);
    if (!found)
        qFatal("no widget named %s", qPrintable(identifier));
    return found;
}

inline QLineEdit *field(const QWidget *root, const QString &identifier)
{
    return child<QLineEdit>(root, identifier);
}

// The validation message (or helper text) under a field; empty when none is shown.
inline QString fieldMessage(const QWidget *root, const QString &identifier)
{
    auto *label = child<QLabel>(root, identifier + QStringLiteral("-message"));
    return label->isVisibleTo(root) ? label->text() : QString();
}

// The text of a notice, or empty when it is hidden.
inline QString noticeText(const QWidget *root, const QString &identifier)
{
    auto *notice = child<ui::Notice>(root, identifier);
    return notice->isVisibleTo(root) ? notice->message() : QString();
}

inline void type(QWidget *root, const QString &identifier, const QString &text)
{
    QLineEdit *edit = field(root, identifier);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

inline void click(QWidget *root, const QString &identifier)
{
    QTest::mouseClick(child<QPushButton>(root, identifier), Qt::LeftButton);
}

inline void pressEnter(QWidget *root, const QString &identifier)
{
    QTest::keyClick(field(root, identifier), Qt::Key_Return);
}

// The busy spinner inside a button, when it is showing.
inline ui::Busy *shownBusy(const QWidget *root, const QString &button)
{
    auto *busy = child<QPushButton>(root, button)->findChild<ui::Busy *>();
    return busy && busy->isVisibleTo(root) ? busy : nullptr;
}

}  // namespace tolvane::test
