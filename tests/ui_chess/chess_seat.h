#pragma once

// One person's screen for the chess page suites: a window holding the scopes start-up places
// (profiles, activities, voice) around a page stack whose root holds the chess launcher, over a
// real activities client whose requests are recorded on their way to the backend.

#include "activities_party.h"
#include "scripted_transport.h"

#include "activities/activities_room_activities.h"
#include "ui/chess/chess_launcher.h"
#include "ui/chess/chess_page.h"
#include "ui/kit/page_stack.h"
#include "ui/shell/shell_scopes.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace tolvane::test {

using Json = nlohmann::ordered_json;

struct ChessSeat {
    ActivityParty* party = nullptr;
    std::unique_ptr<RecordingTransport> sent;
    std::unique_ptr<activities::RoomActivities> activities;
    std::unique_ptr<QWidget> window;
    ui::PageStack* stack = nullptr;
    ui::ChessLauncher* launcher = nullptr;

    [[nodiscard]] const QString& id() const { return party->id(); }
    [[nodiscard]] ui::ChessPage* page() const { return qobject_cast<ui::ChessPage*>(stack->top()); }

    // The bodies of the chess requests sent so far.
    [[nodiscard]] QList<Json> chessBodies() const
    {
        QList<Json> bodies;
        for (const auto& request : sent->sent)
            if (request.url.path() == activities::kChessPath)
                bodies << Json::parse(request.body.toStdString());
        return bodies;
    }
    // The chess actions sent so far ("state" for a refresh).
    [[nodiscard]] QStringList actions() const
    {
        QStringList names;
        for (const auto& body : chessBodies())
            names << QString::fromStdString(body["action"].get<std::string>());
        return names;
    }
};

inline void buildSeat(ChessSeat& seat, ActivityParty& party, const QUrl& endpoint)
{
    seat.party = &party;
    seat.sent = std::make_unique<RecordingTransport>();
    seat.activities = std::make_unique<activities::RoomActivities>(*party.person.auth, endpoint,
                                                                    party.person.auth->idTokenSource(), *party.voice,
                                                                    *seat.sent, core::Clock::system());
    seat.window = std::make_unique<QWidget>();
    seat.window->resize(720, 1400);
    ui::ScopeServices services;
    services.profiles = party.person.profiles.get();
    services.activities = seat.activities.get();
    services.voice = party.voice.get();
    new ui::ScopeHost(seat.window.get(), services);
    auto* layout = new QVBoxLayout(seat.window.get());
    seat.stack = new ui::PageStack;
    layout->addWidget(seat.stack);
    auto* root = new QWidget;
    auto* rootLayout = new QVBoxLayout(root);
    seat.launcher = new ui::ChessLauncher;
    rootLayout->addWidget(seat.launcher);
    rootLayout->addStretch();
    seat.stack->push(root);
    seat.window->show();
}

// The texts of the visible labels of `widget`, in tree order.
inline QStringList visibleTexts(const QWidget* widget)
{
    QStringList texts;
    for (const auto* label : widget->findChildren<QLabel*>())
        if (label->isVisibleTo(widget->window()) && !label->text().isEmpty())
            texts << label->text();
    return texts;
}

// The widget `name` under `widget`; on a chess page, only in its current content.
template <typename T = QPushButton>
T* child(const QWidget* widget, const QString& name)
{
    if (const auto* page = qobject_cast<const ui::ChessPage*>(widget))
        widget = page->content();
    return widget ? widget->findChild<T*>(name) : nullptr;
}

}  // namespace tolvane::test
