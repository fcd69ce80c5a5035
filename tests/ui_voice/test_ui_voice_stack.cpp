// The call screens with real profiles from the local stack, placed the way the app places them:
// the scopes sit on the app's root inside the window, while sheets open on the window itself. The
// grid and the encryption sheet must name each person by the same live profile.

#include "voice_fixture.h"

#include "ui/encryption_info/encryption_info_sheet.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/shell/shell_scopes.h"
#include "ui/theme.h"
#include "ui/voice/voice_panel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include "stack_env.h"
#include "stack_people.h"

using namespace tolvane;
using namespace tolvane::test;

namespace {
constexpr int kStackWaitMs = 30'000;
}

class UiVoiceStackTest : public QObject {
    Q_OBJECT

    std::optional<StackEnv> m_env;
    std::optional<StackPeople> m_people;

private slots:
    void initTestCase()
    {
        ui::theme::setAnimationsEnabled(false);
        m_env = useStack();
        if (!m_env)
            QSKIP("TOLVANE_STACK_ENV is not set; run through CTest with the devstack fixture");
        m_people.emplace(*m_env);
    }

    void safetyCodesAreNamedLikeTheGrid()
    {
        StackPerson ana;
        StackPerson bo;
        m_people->signIn(ana, QStringLiteral("ana"), QStringLiteral("Ana Varga"));
        m_people->signIn(bo, QStringLiteral("bo"), QStringLiteral("Bo Lind"));
        wait(ana.profiles->ensureProfile(ana.account));
        wait(bo.profiles->ensureProfile(bo.account));

        // The call itself runs on the in-memory room under the people's real identities.
        VoiceWorld world;
        auto& anaCall = world.add(ana.account.uid);
        auto& boCall = world.add(bo.account.uid);

        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* root = new QWidget;
        column->addWidget(root);
        ui::ScopeServices services;
        services.profiles = ana.profiles.get();
        services.voice = anaCall.controller.get();
        new ui::ScopeHost(root, services);
        auto* rootColumn = new QVBoxLayout(root);
        auto* panel = new ui::VoicePanel(voiceRoom());
        rootColumn->addWidget(panel);
        window.resize(700, 900);
        window.show();

        wait(anaCall.controller->join(voiceRoom()));
        wait(boCall.controller->join(voiceRoom()));
        QTRY_VERIFY(anaCall.controller->safetyCodes().contains(bo.account.uid));

        auto* avatar = panel->findChild<QWidget*>(QStringLiteral("voice-avatar-") + bo.account.uid);
        QTRY_VERIFY((avatar = panel->findChild<QWidget*>(QStringLiteral("voice-avatar-") + bo.account.uid)));
        QTRY_COMPARE_WITH_TIMEOUT(avatar->findChild<QLabel*>(QStringLiteral("voice-avatar-name"))->text(),
                                  QStringLiteral("Bo Lind"), kStackWaitMs);

        QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("encryption-info")), Qt::LeftButton);
        auto* sheet = window.findChild<ui::EncryptionSheet*>();
        QVERIFY(sheet);
        QVERIFY(!root->isAncestorOf(sheet));  // opened on the window, outside the scopes' widget
        auto* entry = sheet->findChild<QWidget*>(QStringLiteral("safety-code-") + bo.account.uid);
        QTRY_VERIFY((entry = sheet->findChild<QWidget*>(QStringLiteral("safety-code-") + bo.account.uid)));
        QTRY_COMPARE_WITH_TIMEOUT(entry->findChild<QLabel*>(QStringLiteral("safety-code-name"))->text(),
                                  QStringLiteral("Bo Lind"), kStackWaitMs);

        // A renamed profile follows in the open sheet.
        wait(bo.profiles->saveProfile(domain::kFrameNone, QStringLiteral("Bo L."), std::nullopt));
        QTRY_COMPARE_WITH_TIMEOUT(entry->findChild<QLabel*>(QStringLiteral("safety-code-name"))->text(),
                                  QStringLiteral("Bo L."), kStackWaitMs);

        ui::BottomSheet::of(sheet)->finish({});
        wait(boCall.controller->leave());
        wait(anaCall.controller->leave());
    }
};

QTEST_MAIN(UiVoiceStackTest)
#include "test_ui_voice_stack.moc"
