/*
 * Takes a real HostWindow through its life: prepare it, fill its content area, reveal it, and
 * close it by call or by key. In each test prepare() has to succeed before revealWhenReady() is
 * called. Showing is deferred to the event loop, so visibility is awaited with QTRY_VERIFY, which
 * keeps that loop running, while signal spies count the reports.
 */
#include "host_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using tolvane::host::HostWindow;

class HostWindowTest : public QObject {
    Q_OBJECT

private slots:
    void staysHiddenUntilTheRootScreenIsPlaced()
    {
        HostWindow window;
        QVERIFY(window.prepare());
        QCOMPARE(window.windowTitle(), QStringLiteral("Tolvane"));
        QVERIFY(!window.isVisible());
        QSignalSpy revealed(&window, &HostWindow::revealed);

        // What the application does: put its root screen into the content area, then report.
        auto* layout = new QVBoxLayout(window.content());
        // Default margins would make the label smaller than the window and fail the size
        // comparison below.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* root = new QLabel(QStringLiteral("root"), window.content());
        layout->addWidget(root);
        window.revealWhenReady();
        // Asked twice before the event loop runs; the two requests have to merge into one revealed
        // signal.
        window.revealWhenReady();
        QVERIFY(!window.isVisible());  // shown from the event loop, after layout work

        QTRY_VERIFY(window.isVisible());
        QCOMPARE(revealed.count(), 1);
        QVERIFY(root->isVisible());
        QCOMPARE(root->size(), window.size());  // the content fills the client area
        // Logical geometry of the outer frame; the platform scales it per monitor.
        QCOMPARE(window.frameGeometry(), QRect(HostWindow::kOrigin, HostWindow::kSize));
        QCOMPARE(HostWindow::kOrigin, QPoint(10, 10));
        QCOMPARE(HostWindow::kSize, QSize(1280, 720));

        // Gives a late second reveal the chance to arrive before the count is checked again.
        QTest::qWait(0);
        QCOMPARE(revealed.count(), 1);
    }

    void revealFromAnotherThreadIsQueuedToTheWindow()
    {
        HostWindow window;
        QVERIFY(window.prepare());
        QThread* worker = QThread::create([&window] { window.revealWhenReady(); });
        worker->start();
        // Blocks this thread without running its event loop, so the queued reveal is handled only
        // later, in QTRY_VERIFY.
        QVERIFY(worker->wait(5000));
        delete worker;
        QTRY_VERIFY(window.isVisible());
    }

    void closingReportsClosed()
    {
        HostWindow window;
        QVERIFY(window.prepare());
        window.revealWhenReady();
        QTRY_VERIFY(window.isVisible());
        QSignalSpy closed(&window, &HostWindow::closed);
        QVERIFY(window.close());
        QCOMPARE(closed.count(), 1);
    }

    void quitKeysCloseTheWindow()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows has no quit keys of its own; Alt+F4 comes from the window manager");
#endif
        const QKeySequence quit(Qt::CTRL | Qt::Key_Q);
        HostWindow window;
        QVERIFY(window.prepare());
        auto* field = new QLineEdit(window.content());  // keys typed where the user types
        window.revealWhenReady();
        QTRY_VERIFY(window.isVisible());
        window.activateWindow();
        // With the focus in a text field, the quit keys have to work even where key presses
        // normally go to editing.
        field->setFocus();
        QSignalSpy closed(&window, &HostWindow::closed);
        QTest::keySequence(field, quit);
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(!window.isVisible());
    }
};

QTEST_MAIN(HostWindowTest)
#include "test_host_window.moc"
