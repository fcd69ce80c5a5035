#include "host_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#ifdef Q_OS_WIN
#include "win32_title_bar.h"
#endif

namespace tolvane::host {

HostWindow::HostWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("hostWindow"));
    setWindowTitle(QStringLiteral("Tolvane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("hostContent"));
    layout->addWidget(m_content);
    // The platform's quit keys (Ctrl+Q on Linux; none on Windows, where Alt+F4 comes from the
    // window manager) close the window like its close button.
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    // Platform themes without a key scheme of their own (minimal desktops) still get Ctrl+Q.
    if (keys.isEmpty())
        keys.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
#endif
    for (const QKeySequence& key : std::as_const(keys)) {
        auto* quit = new QShortcut(key, this);
        quit->setObjectName(QStringLiteral("quitShortcut"));
        quit->setContext(Qt::WindowShortcut);
        connect(quit, &QShortcut::activated, this, &QWidget::close);
    }
}

bool HostWindow::prepare()
{
    if (!QGuiApplication::primaryScreen())
        return false;
    // Place first so the native window is created on the screen under the origin, whose scale
    // then applies; the frame size is only known once the native window exists.
    move(kOrigin);
    resize(kSize);
    if (!winId() || !windowHandle())
        return false;
    const QMargins frame = windowHandle()->frameMargins();
    resize(kSize.shrunkBy(frame));
    move(kOrigin);
#ifdef Q_OS_WIN
    win32::applyTitleBarTheme(reinterpret_cast<void*>(winId()));
#endif
    return true;
}

void HostWindow::revealWhenReady()
{
    QMetaObject::invokeMethod(this, &HostWindow::reveal, Qt::QueuedConnection);
}

void HostWindow::reveal()
{
    if (m_revealed)
        return;
    m_revealed = true;
    ensurePolished();
    if (layout())
        layout()->activate();
    show();
    emit revealed();
}

void HostWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit closed();
}

bool HostWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
#ifdef Q_OS_WIN
    if (eventType == "windows_generic_MSG" && win32::isThemeChangeMessage(message))
        win32::applyTitleBarTheme(reinterpret_cast<void*>(winId()));
#endif
    return QWidget::nativeEvent(eventType, message, result);
}

}  // namespace tolvane::host
