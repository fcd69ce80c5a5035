#pragma once

// The window of the activity screens' gallery states: the gallery's account and profiles, a voice
// controller, and the activities client over a canned backend, placed in the scopes around a page
// stack.

#include "gallery_call.h"

#include "activities/activities_room_activities.h"
#include "core/core_http.h"
#include "ui/kit/page_stack.h"
#include "ui/shell/shell_scopes.h"
#include "voice/voice_controller.h"

#include <QVBoxLayout>

namespace tolvane::gallery {

struct ActivitiesWindow {
    QWidget *window = nullptr;
    voice::VoiceController *voice = nullptr;
    activities::RoomActivities *activities = nullptr;
    ui::PageStack *stack = nullptr;
};

// `http` (taken) answers the backend; `voiceSetup` gets the gallery's account service.
inline ActivitiesWindow activitiesWindow(core::HttpTransport *http, voice::VoiceControllerSetup voiceSetup)
{
    ActivitiesWindow built;
    built.window = new QWidget;
    auto *auth = new GalleryAuth;
    voiceSetup.auth = auth;
    built.voice = new voice::VoiceController(std::move(voiceSetup), built.window);
    domain::IdTokenSource token = []() -> QCoro::Task<QString> { co_return QStringLiteral("gallery-token"); };
    built.activities = new activities::RoomActivities(*auth, QUrl(QStringLiteral("https://backend.invalid")), token,
                                                      *built.voice, *http, core::Clock::system(), built.window);
    QObject::connect(built.window, &QObject::destroyed, [auth, http] {
        delete http;
        delete auth;
    });
    ui::ScopeServices services;
    services.voice = built.voice;
    services.activities = built.activities;
    services.profiles = new GalleryProfiles(built.window);
    new ui::ScopeHost(built.window, services);
    auto *layout = new QVBoxLayout(built.window);
    layout->setContentsMargins(0, 0, 0, 0);
    built.stack = new ui::PageStack(built.window);
    layout->addWidget(built.stack);
    return built;
}

}  // namespace tolvane::gallery
