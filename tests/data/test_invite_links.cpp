/*
 * Covers the way an invite link takes into the app: building and parsing links, holding the
 * received code until it is consumed, and registering the link scheme with the operating system.
 * Parsing gives an optional code, and InviteInbox turns accepted links into one pending code plus
 * a changed signal, dropping quick repeats by a manual clock. The registration tests pass in a
 * fake command runner, so they can check commands and written files without changing the system.
 */
#include "core/core_clock.h"
#include "core/core_errors.h"
#include "data/data_invite_links.h"
#include "data/data_scheme_registration.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "test_wait.h"

using namespace tolvane;
using namespace std::chrono_literals;

namespace {
const QUrl kSite(QStringLiteral("https://invite.example.org"));
// Sixteen upper-case characters, the one length the parser accepts. The length rows below add or
// remove a single character.
const QString kCode = QStringLiteral("ABCDEFGHJKMNPQRS");
}  // namespace

class InviteLinksTest : public QObject {
    Q_OBJECT

private slots:
    void parser_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("code");  // empty: rejected
        const QString web = QStringLiteral("https://invite.example.org/join/") + kCode;
        const QString scheme = QStringLiteral("tolvane://join/") + kCode;
        QTest::newRow("web") << web << kCode;
        QTest::newRow("scheme") << scheme << kCode;
        QTest::newRow("trailing new line") << web + "\n" << kCode;
        QTest::newRow("surrounding spaces") << "  " + scheme + " " << kCode;
        QTest::newRow("query") << web + "?x=1" << "";
        QTest::newRow("fragment") << web + "#top" << "";
        // kSite names no port, so an explicit 8443 makes it a different site. A port is accepted
        // when the site itself has it, as webLinkWithTheSitesOwnPort shows.
        QTest::newRow("port") << "https://invite.example.org:8443/join/" + kCode << "";
        QTest::newRow("user info") << "https://me@invite.example.org/join/" + kCode << "";
        QTest::newRow("lower-case code") << "https://invite.example.org/join/" + kCode.toLower() << "";
        QTest::newRow("extra segment") << web + "/more" << "";
        QTest::newRow("scheme slash after code") << scheme + "/" << "";
        QTest::newRow("capitalised join") << "tolvane://JOIN/" + kCode << "";
        QTest::newRow("capitalised Join web") << "https://invite.example.org/Join/" + kCode << "";
        QTest::newRow("foreign host") << "https://evil.example.org/join/" + kCode << "";
        QTest::newRow("http") << "http://invite.example.org/join/" + kCode << "";
        // Still 16 characters, with 0 in place of A, so the character set alone is what rejects
        // it.
        QTest::newRow("code with 0") << "tolvane://join/0BCDEFGHJKMNPQRS" << "";
        QTest::newRow("15 chars") << "tolvane://join/" + kCode.left(15) << "";
        // T is a valid code character (the duplicate-window table uses it), so the rejection comes
        // from the length alone.
        QTest::newRow("17 chars") << scheme + "T" << "";
        QTest::newRow("web 15 chars") << web.chopped(1) << "";
        QTest::newRow("web 17 chars") << web + "T" << "";
        QTest::newRow("two codes") << web + kCode << "";
        QTest::newRow("no code") << QStringLiteral("tolvane://join/") << "";
        QTest::newRow("one char") << QStringLiteral("tolvane://join/A") << "";
        // Trimming takes the hair space away but leaves 17 code characters, so trimming must not
        // rescue a code that is too long.
        QTest::newRow("17 chars after trimming") << scheme + "T\u200A" << "";
        QTest::newRow("hair space trimmed") << QStringLiteral("\u200A") + scheme + QStringLiteral("\u200A") << kCode;
        // The length limit applies before trimming. The scheme link has 31 characters, so 226
        // spaces make 257 and it is rejected, while 225 spaces make 256 and the next row is
        // accepted, though both trim to the same link.
        QTest::newRow("257 characters") << scheme + QString(257 - scheme.size(), u' ') << "";
        QTest::newRow("256 characters") << scheme + QString(256 - scheme.size(), u' ') << kCode;
        QTest::newRow("empty") << "" << "";
    }
    void parser()
    {
        QFETCH(QString, link);
        QFETCH(QString, code);
        // A rejected link gives nullopt, mapped here to an empty string so that one comparison
        // serves accepted and rejected rows.
        QCOMPARE(data::inviteCodeFromLink(link, kSite).value_or(QString()), code);
    }

    void webLinkWithTheSitesOwnPort()
    {
        const QUrl devSite(QStringLiteral("https://127.0.0.1:47103"));
        const QString link = data::inviteLink(kCode, devSite);
        QCOMPARE(link, QStringLiteral("https://127.0.0.1:47103/join/") + kCode);
        QCOMPARE(data::inviteCodeFromLink(link, devSite).value_or(QString()), kCode);
        // Same host, but the port is one higher than the site's, so the link belongs to another
        // site.
        QVERIFY(!data::inviteCodeFromLink("https://127.0.0.1:47104/join/" + kCode, devSite));
        // Building is as strict as parsing: a malformed code throws instead of producing a link
        // that the parser would refuse.
        QVERIFY_THROWS_EXCEPTION(core::FormatError, (void)data::inviteLink(QStringLiteral("abc"), kSite));
    }

    void inboxDropsDuplicatesWithinThreeSeconds()
    {
        core::ManualClock clock;
        data::InviteInbox inbox(kSite, clock);
        // Attached before the first receive, so the counts below are totals for the whole test.
        QSignalSpy changed(&inbox, &core::Notifier::changed);
        const QString link = QStringLiteral("tolvane://join/") + kCode;
        inbox.receive(link);
        clock.advance(2999ms);
        // Falls at 2999 ms, 1 ms inside the window, so there is no second signal and the pending
        // code stays.
        inbox.receive(link);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(inbox.pendingCode().value_or(QString()), kCode);
        // Consuming a code that is not the pending one changes nothing. This keeps a late consumer
        // from clearing a newer invite.
        inbox.consume(QStringLiteral("OTHERCODE2345678"));
        QCOMPARE(changed.count(), 1);
        inbox.consume(kCode);
        QCOMPARE(changed.count(), 2);
        QVERIFY(!inbox.pendingCode());
        // Brings the clock to 3000 ms. The window runs from the link taken at 0 ms, so the same
        // code is accepted again although a duplicate was dropped 1 ms earlier.
        clock.advance(1ms);
        inbox.receive(link);
        QCOMPARE(changed.count(), 3);
        // A well-formed code on a foreign host is ignored without a signal.
        inbox.receive(QStringLiteral("https://elsewhere/join/") + kCode);
        QCOMPARE(changed.count(), 3);
        // Retry by the user is taken even inside the window.
        inbox.consume(kCode);
        // The count goes from 3 to 4 with the consume above and to 5 with this retry. The clock
        // has not moved since the last accepted link, so receive would have dropped it.
        inbox.retry(data::inviteLink(kCode, kSite));
        QCOMPARE(changed.count(), 5);
        QCOMPARE(inbox.pendingCode().value_or(QString()), kCode);
    }

    // Only the same code inside the window is a duplicate; another code is always a new invite,
    // whichever link form carries it.
    void inboxDuplicateWindow_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<int>("gapMs");  // between consecutive links
        QTest::addColumn<int>("notifications");
        QTest::addColumn<QString>("pending");
        const QString other = QStringLiteral("ZYXWVUTSRQPNMKJH");
        const QString a = QStringLiteral("tolvane://join/") + kCode;
        const QString b = QStringLiteral("tolvane://join/") + other;
        const QString aWeb = data::inviteLink(kCode, kSite);
        QTest::newRow("same code inside the window") << QStringList{a, a} << 2999 << 1 << kCode;
        QTest::newRow("same code after 3 s") << QStringList{a, a} << 3000 << 2 << kCode;
        // Duplicates are compared by the code, not by the text of the link.
        QTest::newRow("same code in the other link form") << QStringList{a, aWeb} << 0 << 1 << kCode;
        QTest::newRow("other code at once") << QStringList{a, b} << 0 << 2 << other;
        // The first code returns after 0 ms and is still taken, so only the latest code is
        // compared and not a history of codes.
        QTest::newRow("back to the first code") << QStringList{a, b, a} << 0 << 3 << kCode;
        QTest::newRow("codes one character apart")
            << QStringList{a, QStringLiteral("tolvane://join/ABCDEFGHJKMNPQRT")} << 0 << 2 << QStringLiteral("ABCDEFGHJKMNPQRT");
    }
    void inboxDuplicateWindow()
    {
        QFETCH(QStringList, links);
        QFETCH(int, gapMs);
        QFETCH(int, notifications);
        QFETCH(QString, pending);
        core::ManualClock clock;
        data::InviteInbox inbox(kSite, clock);
        QSignalSpy changed(&inbox, &core::Notifier::changed);
        for (qsizetype i = 0; i < links.size(); ++i) {
            // The gap lies between links, so the first one arrives at time zero: two links 2999 ms
            // apart end at 2999 ms.
            if (i > 0)
                clock.advance(std::chrono::milliseconds(gapMs));
            inbox.receive(links.at(i));
        }
        QCOMPARE(changed.count(), notifications);
        QCOMPARE(inbox.pendingCode().value_or(QString()), pending);
    }

    void windowsRegistrationRunsInOrderAndStopsAtFirstFailure()
    {
        QList<QStringList> runs;
        // Index of the run that reports failure. The runner reads it by reference, so the same
        // registration object can be used again with another value.
        int failAt = 1;
        data::WindowsSchemeRegistration registration(
            QStringLiteral("C:\\Program Files\\Tolvane\\Tolvane.exe"),
            [&](QString program, QStringList arguments) -> QCoro::Task<int> {
                runs << (QStringList{program} + arguments);
                // The run has already been appended, so size() - 1 is its own index. With failAt 1
                // the second command returns 1 and the third is not requested.
                co_return runs.size() - 1 == failAt ? 1 : 0;
            });
        test::wait(registration.registerScheme());
        // The wait returned normally, so a failing command ends the sequence without an exception.
        QCOMPARE(runs.size(), 2);
        // Takes the program name off each entry, leaving the bare argument lists for the
        // comparisons below.
        for (auto& run : runs)
            QCOMPARE(run.takeFirst(), QStringLiteral("reg.exe"));
        QCOMPARE(runs.at(0), (QStringList{"add", "HKCU\\Software\\Classes\\tolvane", "/ve", "/d", "URL:Tolvane invite", "/f"}));
        // Windows treats a class key as a URL scheme when it has a value named URL Protocol.
        QCOMPARE(runs.at(1), (QStringList{"add", "HKCU\\Software\\Classes\\tolvane", "/v", "URL Protocol", "/d", "", "/f"}));

        runs.clear();
        // Matches no index, so all three commands succeed.
        failAt = -1;
        test::wait(registration.registerScheme());
        QCOMPARE(runs.size(), 3);
        QCOMPARE(runs.at(2).first(), QStringLiteral("reg.exe"));
        runs[2].removeFirst();
        // The path contains a space, so it needs its own quotes inside the command. Windows puts
        // the clicked link in place of %1, which is quoted as well so that it stays one argument.
        QCOMPARE(runs.at(2), (QStringList{"add", "HKCU\\Software\\Classes\\tolvane\\shell\\open\\command", "/ve", "/d",
                                          "\"C:\\Program Files\\Tolvane\\Tolvane.exe\" \"%1\"", "/f"}));
    }

    void desktopEntryQuotesTheExecutable()
    {
        QTemporaryDir dir;
        QStringList ran;
        // The path contains a space, double quotes and a dollar sign, characters that need quoting
        // or escaping in an Exec line. The entry goes into the temporary directory, not the user's
        // own.
        data::DesktopEntryRegistration registration(QStringLiteral("/opt/odd \"dir\"/$Tolvane"), dir.path(),
                                                    [&](QString program, QStringList) -> QCoro::Task<int> {
                                                        ran << program;
                                                        co_return 0;
                                                    });
        test::wait(registration.registerScheme());
        QFile file(dir.filePath(data::DesktopEntryRegistration::entryFileName()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString entry = QString::fromUtf8(file.readAll());
        // Inside the quotes, each double quote and the dollar sign get a backslash. The %u stays
        // outside because desktop entries do not allow field codes within a quoted argument.
        QVERIFY(entry.contains(QStringLiteral("Exec=\"/opt/odd \\\"dir\\\"/\\$Tolvane\" %u\n")));
        QVERIFY(entry.contains(QStringLiteral("MimeType=x-scheme-handler/tolvane;")));
    }
};

QTEST_GUILESS_MAIN(InviteLinksTest)
#include "test_invite_links.moc"
