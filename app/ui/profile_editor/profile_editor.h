#pragma once

// The sheet in which the signed-in user changes their display name, picture and frame. It previews
// the edit with the avatar, takes a picture through the chooser, the background preparation and the
// crop page, and saves to the profiles repository and then the account's own display name. Nothing
// is saved before "Save profile"; closing the sheet otherwise discards every edit. Choosing and
// saving are exclusive: while either runs, the other and every picture or frame control is off.

#include "domain/domain_gateways.h"
#include "domain/domain_records.h"
#include "ui/photo/photo_crop_page.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace tolvane::ui {

class BottomSheet;
class FrameTile;
class ImagePicker;
class PageStack;
class ProfileAvatar;

struct EditProfileInputs {
    domain::AuthGateway *auth = nullptr;          // required; outlives the sheet
    domain::Account account;
    bool inCall = false;                          // a call is not idle
    domain::UserProfile profile;                  // the current profile
    domain::ProfilesGateway *profiles = nullptr;  // may be absent: then only the name is edited
    ImagePicker *picker = nullptr;                // null: the system file chooser
    PageStack *pages = nullptr;                   // where the crop page is pushed
};

class EditProfile : public QWidget {
    Q_OBJECT
public:
    explicit EditProfile(EditProfileInputs inputs, QWidget *parent = nullptr);

    // The height the content needs at `width`, so the sheet is only as tall as that.
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    [[nodiscard]] QString name() const;
    [[nodiscard]] const std::optional<QByteArray> &photo() const { return m_photo; }
    [[nodiscard]] const QString &frame() const { return m_frame; }
    [[nodiscard]] bool isChoosing() const { return m_choosing; }
    [[nodiscard]] bool isSaving() const { return m_saving; }
    [[nodiscard]] QString errorMessage() const { return m_error; }
    // The validation message under the name field; empty when none.
    [[nodiscard]] QString fieldError() const;

    [[nodiscard]] ProfileAvatar *preview() const { return m_preview; }
    [[nodiscard]] QLineEdit *nameField() const { return m_field; }
    [[nodiscard]] FrameTile *tileFor(const QString &frameId) const;
    // The crop page while one is shown for this sheet.
    [[nodiscard]] PhotoCropPage *cropPage() const { return m_cropPage; }

    // "Save profile" and the field's done key. Ignored while saving or choosing.
    void save();
    // "Choose picture". Ignored while saving or choosing.
    void choosePhoto();
    // "Remove picture".
    void removePhoto();
    void chooseFrame(const QString &frameId);

signals:
    void choosingChanged(bool choosing);
    void savingChanged(bool saving);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildPictureControls();
    QCoro::Task<> runSave();
    QCoro::Task<> runChoose();
    QCoro::Task<std::optional<QByteArray>> crop(CropSource source);
    void setChoosing(bool choosing);
    void setSaving(bool saving);
    void setError(const QString &message);
    void setFieldError(const QString &message);
    void refresh();
    [[nodiscard]] domain::UserProfile edited() const;

    domain::AuthGateway *m_auth;
    domain::ProfilesGateway *m_profiles;
    ImagePicker *m_picker;
    QPointer<PageStack> m_pages;
    QString m_userId;
    std::optional<QByteArray> m_photo;
    QString m_frame;
    bool m_choosing = false;
    bool m_saving = false;
    QString m_error;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_body = nullptr;
    ProfileAvatar *m_preview = nullptr;
    QPushButton *m_choose = nullptr;
    QPushButton *m_remove = nullptr;
    QList<FrameTile *> m_tiles;
    QLineEdit *m_field = nullptr;
    QLabel *m_fieldError = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_save = nullptr;
    QPointer<PhotoCropPage> m_cropPage;
};

// Opens the editor in a bottom sheet over `anchor`'s window. Without `inputs.pages` the crop page goes
// on the page stack around `anchor`. The sheet's result is true once the profile was saved.
BottomSheet *openEditProfile(QWidget *anchor, EditProfileInputs inputs);

} // namespace tolvane::ui
