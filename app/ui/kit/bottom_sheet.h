#pragma once

// A modal sheet that slides up from the bottom of the window over a scrim. A scrim click, Escape or
// the back action dismiss it (invalid result) unless it is made non-dismissible; the content closes
// it with a result through BottomSheet::of(this)->finish(value).

#include "ui/kit/pending_result.h"

#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace tolvane::ui {

class ModalOverlay;

struct SheetOptions {
    bool dismissible = true;
    QString objectName; // identifier of the sheet panel, for tests and tools
    QString accessibleName;
};

class BottomSheet : public QWidget {
    Q_OBJECT
public:
    // Opens `content` (ownership taken) in a sheet over `anchor`'s window.
    static BottomSheet *open(QWidget *anchor, QWidget *content, const SheetOptions &options = {});

    void finish(const QVariant &result);
    void setDismissible(bool dismissible);
    [[nodiscard]] bool isDismissible() const;
    [[nodiscard]] PendingResult<QVariant> result() const;
    [[nodiscard]] QWidget *content() const { return m_content; }
    [[nodiscard]] ModalOverlay *overlay() const;
    // The sheet holding `widget`, or null.
    [[nodiscard]] static BottomSheet *of(const QWidget *widget);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    explicit BottomSheet(QWidget *content);
    QWidget *m_content;
};

// Opens a sheet and waits for its result (invalid when dismissed or when the window died).
QCoro::Task<QVariant> showBottomSheet(QWidget *anchor, QWidget *content, SheetOptions options = {});

} // namespace tolvane::ui
