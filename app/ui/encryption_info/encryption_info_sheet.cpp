/*
 * Builds the scrolling sheet that explains call encryption and lists a safety code per person. The
 * constructor creates the fixed text and an empty code list, subscribes to the controller and
 * calls refresh, which fills the list and later rebuilds it only when the codes or the unconfirmed
 * set differ from what is shown. The sheet has no layout, so it places its scroll area in
 * resizeEvent and reports its height through heightForWidth and sizeHint.
 */
#include "ui/encryption_info/encryption_info_sheet.h"

#include "ui/profile/profile_builder.h"
#include "ui/theme.h"
#include "voice/voice_controller.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

constexpr theme::TextStyle kCodeStyle{16, 500, 1.5};

QLabel *paragraph(const QString &text, const QString &name)
{
    auto *label = new QLabel(text);
    label->setObjectName(name);
    label->setWordWrap(true);
    theme::styleLabel(label, theme::kBody, theme::kMutedText);
    return label;
}

// One person's name (bold, from the live profile) and their code, selectable for copying.
QWidget *codeEntry(const QString &identity, const QString &code, bool unconfirmed)
{
    auto *entry = new QWidget;
    entry->setObjectName(QStringLiteral("safety-code-") + identity);
    auto *column = new QVBoxLayout(entry);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The builder makes the name label from a profile, so the entry passes on only the identity
    // and never stores a name that could become outdated.
    column->addWidget(new ProfileBuilder(identity, voice::kRoomMemberName, [](const domain::UserProfile &profile) {
        auto *name = new QLabel(profile.name);
        name->setObjectName(QStringLiteral("safety-code-name"));
        theme::styleLabel(name, theme::kBodyStrong, theme::kText);
        return name;
    }));
    auto *value = new QLabel(code);
    value->setObjectName(QStringLiteral("safety-code-value"));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setCursor(Qt::IBeamCursor);
    value->setWordWrap(true);
    QFont mono = theme::monospaceFont(kCodeStyle.pixelSize, kCodeStyle.weight);
    // The spacing has to be set on the font by hand; monospaceFont receives only the size and the
    // weight.
    mono.setLetterSpacing(QFont::AbsoluteSpacing, kCodeStyle.letterSpacing);
    value->setFont(mono);
    QPalette palette = value->palette();
    // The accent colour is set through the palette because this label does not go through
    // theme::styleLabel, which would need a text style in place of the font built above.
    palette.setColor(QPalette::WindowText, theme::color(theme::kAccent));
    value->setPalette(palette);
    column->addWidget(value);
    if (unconfirmed) {
        auto *warning = new QLabel(kKeyNotConfirmed);
        warning->setObjectName(QStringLiteral("safety-code-unconfirmed"));
        warning->setWordWrap(true);
        theme::styleLabel(warning, theme::kBody, theme::kError);
        column->addWidget(warning);
    }
    return entry;
}

} // namespace

EncryptionSheet::EncryptionSheet(voice::VoiceController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("encryption-sheet"));
    // No layout of its own: layouts would ask a layout here for the height, not heightForWidth().
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so its labels wrap; with the horizontal bar off, text
    // that did not wrap would be cut off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_body = new QWidget;
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto *title = new QLabel(kPrivateVoiceTitle);
    title->setObjectName(QStringLiteral("encryption-title"));
    theme::styleLabel(title, theme::kDialogTitle, theme::kText);
    column->addWidget(title);
    column->addWidget(paragraph(QStringLiteral("Your device encrypts voice before it leaves. Only devices in this call "
                                               "receive the audio keys. Calls cannot fall back to unencrypted audio."),
                                QStringLiteral("encryption-how")));
    column->addWidget(paragraph(QStringLiteral("Compare your code with each person through another trusted channel to "
                                               "verify their device. Codes change when a device rejoins. Without "
                                               "comparison, you trust the service to identify who joined."),
                                QStringLiteral("encryption-compare")));
    auto *codes = new QWidget;
    codes->setObjectName(QStringLiteral("safety-codes"));
    // This inner layout holds nothing but code entries. refresh relies on that when it compares
    // the item count with the number of codes and when it empties the layout.
    m_codes = new QVBoxLayout(codes);
    m_codes->setContentsMargins(0, 4, 0, 4);
    m_codes->setSpacing(12);
    column->addWidget(codes);
    m_noCodes = paragraph(kNoCodesYet, QStringLiteral("safety-codes-empty"));
    column->addWidget(m_noCodes);
    column->addWidget(paragraph(QStringLiteral("Profiles, room membership, call status and chess are protected in "
                                               "transit, but are not end-to-end encrypted. Participants can still "
                                               "record what they hear."),
                                QStringLiteral("encryption-limits")));
    // Spare height collects at the bottom instead of spreading the paragraphs apart.
    column->addStretch(1);
    m_scroll->setWidget(m_body);
    // The sheet paints the surface; the scroll area and its page stay see-through.
    m_scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget, which turns autoFillBackground on for the widget it is given.
    m_body->setAutoFillBackground(false);
    QSizePolicy policy = sizePolicy();
    // Without a layout, Qt reads this flag to learn whether the height depends on the width; if it
    // were unset, a parent layout would not call heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    if (controller)
        connect(controller, &core::Notifier::changed, this, &EncryptionSheet::refresh);
    refresh();
}

// Returns what the last rebuild put on screen, ordered by identity because refresh copies it from
// a QMap.
QList<std::pair<QString, QString>> EncryptionSheet::shownCodes() const
{
    return m_shown;
}

// Takes a snapshot of the codes and the unconfirmed people, compares it with the last one shown
// and replaces all entries if anything differs. Without a controller both are empty, which clears
// the list and shows the placeholder.
void EncryptionSheet::refresh()
{
    QList<std::pair<QString, QString>> codes;
    const QSet<QString> unconfirmed = m_controller ? m_controller->unconfirmedPeers() : QSet<QString>();
    if (m_controller) {
        const QMap<QString, QString> map = m_controller->safetyCodes();
        // QMap iterates in key order, so equal maps give equal lists and the comparison below sees
        // no false change.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            codes.append({it.key(), it.value()});
    }
    // Comes before the early return: on the first run without codes the snapshot equals the empty
    // m_shown, and the placeholder still has to be set.
    m_noCodes->setVisible(codes.isEmpty());
    // Most notifications are about other things (speaking, microphones): leave the list, and any
    // selection in it, alone unless the codes changed.
    if (codes == m_shown && unconfirmed == m_shownUnconfirmed && m_codes->count() == codes.size())
        return;
    m_shown = codes;
    m_shownUnconfirmed = unconfirmed;
    // takeAt hands over the layout item but not its widget, so each is disposed of separately. The
    // widget is hidden at once because deleteLater waits for the event loop, and the old entry
    // would otherwise still be drawn among the new ones.
    while (QLayoutItem *item = m_codes->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const auto &[identity, code] : std::as_const(codes))
        m_codes->addWidget(codeEntry(identity, code, unconfirmed.contains(identity)));
    // Entries may have been added or removed, and with no layout here to pass that on, the parent
    // must be told to ask for the height again.
    updateGeometry();
}

void EncryptionSheet::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Does the work of the absent layout: the scroll area covers the whole sheet.
    m_scroll->setGeometry(rect());
}

int EncryptionSheet::heightForWidth(int width) const
{
    // As tall as the text needs at this width; the sheet caps it and the rest scrolls.
    return m_body->heightForWidth(width) + 2;
}

QSize EncryptionSheet::sizeHint() const
{
    // Only a reference width for the hint; a parent that gives another width gets the matching
    // height from heightForWidth.
    constexpr int kWidth = 480;
    return {kWidth, heightForWidth(kWidth)};
}

} // namespace tolvane::ui
