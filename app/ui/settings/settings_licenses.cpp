/*
 * Reads the bundled licence index, lists its components on one page and opens a second page with
 * the licence text of the chosen one. The index is parsed once, while the list page is
 * constructed; the text itself is read from its resource when a text page is built. A missing or
 * unreadable index ends as an empty list, which the page turns into a notice. The application's
 * version arrives later from a coroutine that must outlive neither assumption: the page may have
 * gone by the time it resumes.
 */
#include "ui/settings/settings_licenses.h"

#include "core/core_task.h"
#include "ui/kit/notice.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/page_top_bar.h"
#include "ui/kit/setting_tile.h"
#include "ui/settings/settings_icons.h"
#include "ui/theme.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

const QString kIndex = QStringLiteral(":/licenses/index.tsv");
constexpr int kMinimumTextHeight = 320;
constexpr int kChromeHeight = 220;  // top bar, version and library lines, margins
// The name the user knows the application by, everywhere it is shown.
const QString kApplicationName = QStringLiteral("Tolvane");

QLabel *label(const QString &text, const QString &id, const theme::TextStyle &style, QRgb color)
{
    auto *label = new QLabel(text);
    label->setObjectName(id);
    label->setWordWrap(true);
    theme::styleLabel(label, style, color);
    return label;
}

// Joins the parts that are present, so "1.3" and "linked" give "1.3 · linked", while a missing
// version gives plain "linked" with no stray separator.
QString describe(const LicenseEntry &entry)
{
    QStringList parts;
    if (!entry.version.isEmpty())
        parts << entry.version;
    if (!entry.linkage.isEmpty())
        parts << entry.linkage;
    return parts.join(QStringLiteral(" · "));
}

// The top check keeps a late or repeated back click from popping a different page that lies above
// this one. Outside a stack this does nothing.
void popIfTop(QWidget *page)
{
    if (PageStack *stack = PageStack::of(page); stack && stack->isTop(page))
        stack->pop();
}

} // namespace

// A line holds five tab-separated fields: name, version, linkage, space-separated libraries and
// file name. The order of the result is the order of the lines.
QList<LicenseEntry> licenseEntries()
{
    QFile index(kIndex);
    if (!index.open(QIODevice::ReadOnly))
        return {};
    QList<LicenseEntry> entries;
    const QStringList lines = QString::fromUtf8(index.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // Empty fields are kept here, unlike empty lines above: "a", tab, tab, "linked", tab, tab,
        // "a.txt" still splits into five, with version and libraries empty. Skipping them would
        // shift the later columns.
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 5)
            continue;
        LicenseEntry entry;
        entry.name = fields[0];
        entry.version = fields[1];
        entry.linkage = fields[2];
        entry.libraries = fields[3].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        entry.resource = QStringLiteral(":/licenses/") + fields[4];
        entries << entry;
    }
    return entries;
}

// A resource that cannot be opened gives an empty string, the same result as an empty file.
QString licenseText(const LicenseEntry &entry)
{
    QFile file(entry.resource);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Copyright files are UTF-8 by policy; a stray byte becomes a replacement character.
    return QString::fromUtf8(file.readAll());
}

LicensesPage::LicensesPage(platform::VersionLookup version, QWidget *parent)
    : Page(parent), m_entries(licenseEntries())
{
    setObjectName(QStringLiteral("licenses-page"));
    setAccessibleName(kLicensesTitle);
    const PageTopBar top = makePageTopBar(QStringLiteral("licenses"), kLicensesTitle);
    connect(top.back, &QToolButton::clicked, this, &LicensesPage::closePage);
    setTopBar(top.bar);

    addWidget(label(kApplicationName, QStringLiteral("licenses-app-name"), theme::kHeadingTitle, theme::kText));
    m_version = label(QString(), QStringLiteral("licenses-app-version"), theme::kHeadingSubtitle, theme::kMutedText);
    addWidget(m_version);
    addWidget(label(QStringLiteral("Tolvane is built on these open-source libraries. Tap one to read its licence."),
                    QStringLiteral("licenses-intro"), theme::kBody, theme::kMutedText));
    addSpacing(8);

    if (m_entries.isEmpty()) {
        auto *notice = new Notice(kLicensesMissing, false);
        notice->setObjectName(QStringLiteral("licenses-missing"));
        addWidget(notice);
    }
    for (const LicenseEntry &entry : m_entries) {
        // The click handler holds its own copy of the entry, so it does not depend on the loop
        // variable.
        auto *tile = new SettingTile(makeSettingsIcon(SettingsIcon::Document, theme::color(theme::kAccent)),
                                     entry.name, describe(entry), [this, entry] { openEntry(entry); });
        tile->setObjectName(QStringLiteral("license-") + entry.name);
        addWidget(tile);
    }

    if (!version)
        version = platform::buildVersionLookup();
    // Started last, because the coroutine writes to m_version and could finish without ever
    // suspending.
    core::detach(loadVersion(std::move(version)));
}

QCoro::Task<> LicensesPage::loadVersion(platform::VersionLookup lookup)
{
    QPointer<LicensesPage> self(this);
    QString text;
    try {
        const platform::AppVersion found = co_await lookup();
        text = found.version + QStringLiteral(" • Build ") + found.build;
    } catch (...) {
        // A failed lookup is not reported; the empty text hides the version line below.
        text.clear();
    }
    // The page can be closed during the lookup, so no member may be touched before this check.
    if (!self)
        co_return;
    m_version->setText(text);
    m_version->setVisible(!text.isEmpty());
}

void LicensesPage::openEntry(const LicenseEntry &entry)
{
    if (PageStack *stack = PageStack::of(this))
        stack->push(new LicenseTextPage(entry));
}

void LicensesPage::closePage()
{
    popIfTop(this);
}

LicenseTextPage::LicenseTextPage(const LicenseEntry &entry, QWidget *parent) : Page(parent)
{
    setObjectName(QStringLiteral("license-text-page"));
    setAccessibleName(entry.name);
    const PageTopBar top = makePageTopBar(QStringLiteral("license-text"), entry.name);
    connect(top.back, &QToolButton::clicked, this, &LicenseTextPage::closePage);
    setTopBar(top.bar);

    addWidget(label(describe(entry), QStringLiteral("license-text-version"), theme::kSubtitle, theme::kMutedText));
    if (!entry.libraries.isEmpty())
        addWidget(label(entry.libraries.join(QStringLiteral(", ")), QStringLiteral("license-text-libraries"),
                        theme::kSubtitle, theme::kMutedText));
    m_text = new QPlainTextEdit(licenseText(entry));
    m_text->setObjectName(QStringLiteral("license-text"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setFont(theme::monospaceFont(13));
    addWidget(m_text, 1);
}

// At a height of 900 the text gets at least 900 - 220 = 680 pixels; at 500 the difference is 280,
// so the minimum of 320 wins and the text does not shrink further.
void LicenseTextPage::resizeEvent(QResizeEvent *event)
{
    Page::resizeEvent(event);
    // The text scrolls by itself: it takes the page's height below the heading lines.
    m_text->setMinimumHeight(qMax(kMinimumTextHeight, height() - kChromeHeight));
}

void LicenseTextPage::closePage()
{
    popIfTop(this);
}

} // namespace tolvane::ui
