#pragma once

// The open-source licences page: the application's name and version, then one tile per library
// the build ships with (from the :/licenses resource generated at build time from the installed
// licence files); a tile opens that library's licence text.

#include "platform/platform_app_version.h"
#include "ui/kit/page.h"

#include <QList>
#include <QString>
#include <QStringList>

class QLabel;
class QPlainTextEdit;

namespace tolvane::ui {

inline const QString kLicensesTitle = QStringLiteral("Open-source licenses");
inline const QString kLicensesMissing = QStringLiteral("The licence list is not part of this build.");

struct LicenseEntry {
    QString name;         // the component (a Debian source package, a vcpkg port, or named here)
    QString version;
    QString linkage;      // "linked", "compiled in", "loaded at run time"
    QStringList libraries;  // the library files it provides to the app (empty for ports)
    QString resource;     // where its licence text is
};

// The components of the build's licence resource; empty when this binary has none.
[[nodiscard]] QList<LicenseEntry> licenseEntries();
// A component's licence text.
[[nodiscard]] QString licenseText(const LicenseEntry &entry);

class LicensesPage : public Page {
    Q_OBJECT
public:
    // `version` is the same lookup the settings page uses (empty: the build's own version).
    explicit LicensesPage(platform::VersionLookup version = {}, QWidget *parent = nullptr);

    [[nodiscard]] const QList<LicenseEntry> &entries() const { return m_entries; }
    // Pushes the page with the licence text of `entry`.
    void openEntry(const LicenseEntry &entry);

private:
    QCoro::Task<> loadVersion(platform::VersionLookup lookup);
    void closePage();

    QList<LicenseEntry> m_entries;
    QLabel *m_version = nullptr;
};

// One component's licence text.
class LicenseTextPage : public Page {
    Q_OBJECT
public:
    explicit LicenseTextPage(const LicenseEntry &entry, QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void closePage();

    QPlainTextEdit *m_text = nullptr;
};

} // namespace tolvane::ui
