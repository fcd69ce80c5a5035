#pragma once

// The full page on which the user frames a circular crop of a prepared picture. It closes with the
// final profile picture bytes ("Use this crop") or with nothing (back). The cut runs in a background
// worker; while it runs every control is disabled.

#include "ui/kit/page.h"
#include "ui/kit/pending_result.h"
#include "ui/photo/photo_crop_frame.h"
#include "ui/photo/photo_profile_image.h"

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;
class QSlider;

namespace tolvane::ui {

class CropViewport;

class PhotoCropPage : public Page {
    Q_OBJECT
public:
    explicit PhotoCropPage(CropSource source, QWidget *parent = nullptr);
    ~PhotoCropPage() override;

    // Resolves once: with the picture bytes, or with nothing when the page leaves without one.
    [[nodiscard]] PendingResult<std::optional<QByteArray>> result() const { return m_result; }

    [[nodiscard]] qreal zoom() const { return m_frame.zoom(); }
    [[nodiscard]] QPointF focus() const { return m_frame.focus(); }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] QString errorMessage() const { return m_error; }
    // The square that "Use this crop" would cut now.
    [[nodiscard]] CropSquare cropSquare() const;
    [[nodiscard]] CropViewport *viewport() const { return m_viewport; }

    // "Use this crop". Ignored while busy.
    void save();
    // Leaves without a picture, as the back action does.
    void goBack();

signals:
    // The preview picture is decoded and drawn.
    void previewReady();
    void busyChanged(bool busy);

private:
    QWidget *buildTopBar();
    QCoro::Task<> runSave();
    QCoro::Task<> loadPreview();
    void close(std::optional<QByteArray> bytes);
    void setBusy(bool busy);
    void setError(const QString &message);
    void syncZoom();

    CropSource m_source;
    CropFrame m_frame;
    bool m_busy = false;
    bool m_closed = false;
    QString m_error;
    PendingResult<std::optional<QByteArray>> m_result;

    CropViewport *m_viewport = nullptr;
    QSlider *m_slider = nullptr;
    QLabel *m_zoomLabel = nullptr;
    QPushButton *m_reset = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_use = nullptr;
};

} // namespace tolvane::ui
