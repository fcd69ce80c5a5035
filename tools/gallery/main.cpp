// tolvane_gallery --out DIR [--only NAME...] [--scale 1|2] [--list]
// Renders registered screens and states to DIR/<group>/<state>.png without a display.

#include "gallery_hold.h"
#include "gallery_registry.h"

#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QTextStream>
#include <QThreadPool>

#include <cstdio>
#include <memory>

using tolvane::gallery::GalleryContext;
using tolvane::gallery::GalleryRegistry;
using tolvane::gallery::GalleryState;

namespace {

// An empty only list means every state. An empty out is accepted only together with list.
struct Options {
    QString out;
    QStringList only;
    int scale = 1;
    bool list = false;
};

// Returns 2 so that main() can pass it straight on as the exit code, distinct from the 1 used when
// rendering fails or nothing matches.
int usage(const char *message)
{
    std::fprintf(stderr, "%s\nusage: tolvane_gallery --out DIR [--only NAME...] [--scale 1|2] [--list]\n", message);
    return 2;
}

// Matches a full name or a whole group: "voice" selects "voice/idle", but "voice/connect" does not
// select "voice/connecting", because a slash must follow the prefix.
bool selected(const QStringList &only, const QString &name)
{
    if (only.isEmpty())
        return true;
    for (const QString &wanted : only) {
        if (name == wanted || name.startsWith(wanted + QLatin1Char('/')))
            return true;
    }
    return false;
}

void settle()
{
    // Pictures decode in background threads; let them finish before the shot.
    QThreadPool::globalInstance()->waitForDone();
    // Handling one event can post others, so a single pass may not be enough. The fixed count
    // keeps a widget that constantly posts events from stalling the run.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

bool render(const GalleryState &state, const QString &outDir)
{
    const GalleryContext context{state.size};
    std::unique_ptr<QWidget> window(state.build(context));
    window->resize(state.size);
    window->show();
    settle();
    // The second settle lets whatever this step opened be laid out and painted before the grab.
    if (state.afterShow) {
        state.afterShow(window.get());
        settle();
    }
    const QPixmap shot = window->grab();
    const QString path = QDir(outDir).filePath(state.name + QStringLiteral(".png"));
    // State names contain a slash, so "voice/idle" needs the folder DIR/voice to exist before
    // saving.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (shot.isNull() || !shot.save(path, "PNG")) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    window.reset();
    // Sent explicitly because processEvents() does not carry out deleteLater() requests when no
    // event loop is running. It is repeated below for objects released while settling.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // What the state left waiting fails now that its screens are gone, so nothing outlives it.
    tolvane::gallery::releaseHolds();
    settle();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Arguments first: the scale factor and platform must be set before the application exists.
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // An option given last without its value fails this test and ends up as an unknown
        // argument.
        if (arg == QLatin1String("--out") && i + 1 < argc) {
            options.out = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == QLatin1String("--scale") && i + 1 < argc) {
            // Text that is not a number converts to 0 and is rejected by the same check.
            options.scale = QString::fromLocal8Bit(argv[++i]).toInt();
            if (options.scale != 1 && options.scale != 2)
                return usage("--scale takes 1 or 2");
        } else if (arg == QLatin1String("--only")) {
            // Takes names up to the next argument starting with "--"; repeated uses add to the
            // same list.
            while (i + 1 < argc && !QString::fromLocal8Bit(argv[i + 1]).startsWith(QLatin1String("--")))
                options.only << QString::fromLocal8Bit(argv[++i]);
        } else if (arg == QLatin1String("--list")) {
            options.list = true;
        } else {
            return usage("unknown argument");
        }
    }
    if (options.out.isEmpty() && !options.list)
        return usage("--out is required");

    // A platform chosen by the caller is kept, whereas the scale factor is always overwritten.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", QByteArray::number(options.scale));
    QApplication app(argc, argv);
    // Otherwise a grab could catch a transition halfway.
    tolvane::ui::theme::setAnimationsEnabled(false);
    tolvane::ui::theme::applyTheme(app);

    int rendered = 0;
    bool ok = true;
    for (const GalleryState &state : GalleryRegistry::instance().states()) {
        if (!selected(options.only, state.name))
            continue;
        if (options.list) {
            std::printf("%s\n", qPrintable(state.name));
            ++rendered;
            continue;
        }
        // render() stands on the left so that it still runs after an earlier failure; one bad
        // state does not stop the rest.
        ok = render(state, options.out) && ok;
        ++rendered;
    }
    // Applies to listing too, so a mistyped name gives exit code 1 instead of silent success.
    if (rendered == 0) {
        std::fprintf(stderr, "no gallery state matches\n");
        return 1;
    }
    return ok ? 0 : 1;
}
