#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>

namespace tolvane::host {

// The program's one top-level window. The host draws nothing in it: the application places its
// root screen into content(). The window stays hidden until the application reports that its root
// screen is in place, so the user never sees an empty frame.
class HostWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr QPoint kOrigin{10, 10};     // logical pixels, outer frame
    static constexpr QSize kSize{1280, 720};     // logical pixels, outer frame

    explicit HostWindow(QWidget* parent = nullptr);

    // Creates the native window, still hidden, titled and placed. False when no window can be
    // created (no screen).
    [[nodiscard]] bool prepare();

    // Where the application puts its root screen.
    [[nodiscard]] QWidget* content() const { return m_content; }

    // Shows the window once the event loop has run the layout and polish work that placing the
    // root screen queued. Safe from any thread; only the first call counts.
    void revealWhenReady();

signals:
    void revealed();
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void reveal();

    QWidget* m_content = nullptr;
    bool m_revealed = false;
};

}  // namespace tolvane::host
