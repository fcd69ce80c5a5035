#pragma once

// The room page's invitation entry: an accent icon well, the title, one muted line and a chevron
// in a row; tapping runs the action (the page opens the invitation sheet).

#include "ui/kit/tappable_card.h"

namespace tolvane::ui {

class RoomInviteCard : public TappableCard {
    Q_OBJECT
public:
    RoomInviteCard(const QString &title, const QString &line, std::function<void()> action,
                   QWidget *parent = nullptr);
};

} // namespace tolvane::ui
