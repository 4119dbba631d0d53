/*
 * Shows one slice: it renders the slice, maps the rendering through the window into an 8-bit
 * picture, and shows a turned, mirrored or negative copy in a TapDetectingImageView child. The
 * child's geometry is the picture frame of a ZoomGeometry model. Gestures from the child change
 * the model: a pan scrolls it or becomes toolDragged, a pinch zooms at a point, a tap zooms in or
 * out by TapZoomStep through an animated zoomToRect, and a pan's end starts a glide. Every change
 * to the model is followed by layoutImageView, which copies the frame onto the child; a transform
 * replaces the child, while setWindow swaps its picture in place.
 */
#include "viewer/VantiroScrollView.h"

#include "dicom/iiDcmSlice.h"
#include "viewer/Measurement.h"
#include "viewer/TapDetectingImageView.h"

#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <cmath>

namespace lumora {

namespace {
// A glide lasts this long and covers velocity x this many seconds.
constexpr int kGlideMs = 350;
// For example, a release at (800, 0) px/s moves the offset 200 px over 350 ms, easing out.
constexpr double kGlideSeconds = 0.25;
}

VantiroScrollView::VantiroScrollView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scrollView"));
    setAccessibleName(QStringLiteral("Slice canvas"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Only a starting value: the real bounds come with each resize.
    m_geometry.setBounds(size());

    m_zoomAnimation.setDuration(ZoomAnimationMs);
    m_zoomAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_zoomAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        // t runs from 0 to 1, as set in zoomToRect; from scale 1.0 to 1.5, t = 0.5 gives 1.25.
        const double t = v.toDouble();
        // Scale first, then the offset that scale allows.
        m_geometry.setZoomScale(m_zoomFrom.scale + (m_zoomTo.scale - m_zoomFrom.scale) * t);
        m_geometry.setContentOffset(m_zoomFrom.offset + (m_zoomTo.offset - m_zoomFrom.offset) * t);
        layoutImageView();
    });
    // Only the animated path ends here; zoomToRect emits at once when it jumps.
    connect(&m_zoomAnimation, &QVariantAnimation::finished, this, [this] { emit didEndZooming(zoomScale()); });

    m_glideAnimation.setDuration(kGlideMs);
    m_glideAnimation.setEasingCurve(QEasingCurve::OutQuad);
    connect(&m_glideAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_geometry.setContentOffset(v.toPointF());
        layoutImageView();
    });
    // The other end of a pan is glide's early return.
    connect(&m_glideAnimation, &QVariantAnimation::finished, this, [this] { emit didEndPanning(); });
}

VantiroScrollView::~VantiroScrollView() = default;

// ---------------------------------------------------------------- slices

bool VantiroScrollView::loadImage(const QString &path)
{
    // The new slice is owned through shared pointers from here on.
    return showSlice(std::make_shared<iiDcmSlice>(path));
}

bool VantiroScrollView::showSlice(std::shared_ptr<iiDcmSlice> slice)
{
    // Clears the turn flag, in case it was left set.
    bRotating = false;
    m_slice = std::move(slice);
    // Rendered quietly: a series of undecodable slices alerts once, then says why in place.
    const QImage *rendered = m_slice->decodeQuietly() ? m_slice->sliceAsCGImageRef(true) : nullptr;
    m_placeholder = rendered ? QString() : m_slice->failureReason();
    setAccessibleDescription(m_placeholder);
    // Each reason is alerted once per canvas; a repeat only updates the accessible description.
    if (!m_placeholder.isEmpty() && !m_alertedFailures.contains(m_placeholder)) {
        m_alertedFailures << m_placeholder;
        iiDcmSlice::alertFailure(m_placeholder);
    }
    const std::optional<iiDcmDictionary::Map> header = m_slice->dicomDictionary().metaDataSet();
    // The header copy is replaced for each slice and stays empty when the slice has none.
    m_dicomHeaderDict.clear();
    if (header)
        for (auto it = header->cbegin(); it != header->cend(); ++it)
            m_dicomHeaderDict.insert(it.key(), it.value());
    // After the header: the window reads the slice's photometric interpretation.
    m_image = rendered ? windowed(*rendered) : QImage();
    // No picture: the old view is dropped so paintEvent can draw the reason, and listeners still
    // hear of the change.
    if (m_image.isNull()) {
        releaseForRotate();
        emit pictureChanged();
        return false;
    }
    showPicture(m_image);
    return true;
}

QImage VantiroScrollView::windowed(const QImage &rendered)
{
    // Without a window, or for any rendering that is not 16-bit grey (colour included), the plain
    // 8-bit conversion is used.
    if (!m_window || rendered.format() != QImage::Format_Grayscale16)
        return canvas::eightBit(rendered);
    // The table is made once and refilled on every call, so a new window or sample range always
    // takes effect.
    if (!m_lut)
        m_lut = std::make_unique<windowlevel::Lut>();
    windowlevel::fillLut(*m_lut, *m_window, sampleRange());
    return windowlevel::apply(rendered, *m_lut);
}

windowlevel::SampleRange VantiroScrollView::sampleRange() const
{
    if (!m_slice)
        return {};
    // The canvas renders with the min-max window: the samples span the values present.
    const bool negative = m_dicomHeaderDict.value(QStringLiteral("PhotometricInterpretation")).toString().trimmed()
                          == QLatin1String("MONOCHROME1");
    return {m_slice->monochromeMinValue(), m_slice->monochromeMaxValue(), negative};
}

std::optional<Window> VantiroScrollView::shownWindow() const
{
    // None without a slice or a picture, and none for colour.
    if (!m_slice || m_image.isNull() || !m_slice->isMonochrome())
        return std::nullopt;
    if (m_window)
        return m_window;
    const windowlevel::SampleRange range = sampleRange();
    // With no window set, the window that spans the slice's lowest to highest sample.
    return windowlevel::spanning(range.low, range.high);
}

void VantiroScrollView::setWindow(const std::optional<Window> &window)
{
    // Stored even when it cannot apply now, so showSlice uses it for the next slice.
    m_window = window;
    if (!m_slice || m_image.isNull() || !m_slice->isMonochrome())
        return;
    // Reuses the existing 16-bit rendering, with the same argument as showSlice.
    const QImage *rendered = m_slice->sliceAsCGImageRef(true);
    if (!rendered)
        return;
    m_image = windowed(*rendered);
    // The image view stays: a window drag on it goes on undisturbed.
    if (m_imageView)
        m_imageView->setPicture(canvas::transformedPicture(m_image, fDegrees, bFlipped, bInvert));
    emit pictureChanged();
}

void VantiroScrollView::releaseObjects()
{
    // The view goes first, then the data it was built from.
    releaseForRotate();
    m_image = QImage();
    m_slice.reset();
    m_placeholder.clear();
    m_dicomHeaderDict.clear();
}

void VantiroScrollView::releaseForRotate()
{
    // Stopped so no pending frame lays out a view that is going away.
    m_zoomAnimation.stop();
    m_glideAnimation.stop();
    if (m_imageView) {
        m_imageView->hide();
        // Deleted later because this can run inside a signal sent by the view itself, as with a
        // two-finger turn.
        m_imageView->deleteLater();
        m_imageView = nullptr;
    }
    // Repaints so the black canvas, or the placeholder, replaces the removed view.
    update();
}

void VantiroScrollView::showPicture(const QImage &picture)
{
    auto *view = new TapDetectingImageView(picture, this);
    connect(view, &TapDetectingImageView::gotDoubleTapAtPoint, this,
            &VantiroScrollView::tapDetectingImageViewGotDoubleTapAtPoint);
    connect(view, &TapDetectingImageView::gotTwoFingerTapAtPoint, this,
            &VantiroScrollView::tapDetectingImageViewGotTwoFingerTapAtPoint);
    connect(view, &TapDetectingImageView::gotTwoFingerRotation, this,
            &VantiroScrollView::tapDetectingImageViewGotTwoFingerRotation);
    connect(view, &TapDetectingImageView::panned, this, [this](QPointF delta) {
        // Under the drag tool the delta is negated to the pointer's own movement and no glide
        // follows the release.
        if (m_dragTool) {
            // The view reports how the content should scroll: the opposite of the move.
            emit toolDragged(-delta);
            return;
        }
        // A new pan stops any glide still running.
        m_glideAnimation.stop();
        m_geometry.scrollBy(delta);
        layoutImageView();
    });
    connect(view, &TapDetectingImageView::panEnded, this, [this](QPointF velocity) {
        if (!m_dragTool)
            glide(velocity);
    });
    connect(view, &TapDetectingImageView::pinched, this, [this](qreal factor, QPointF at) {
        m_zoomAnimation.stop();
        // The pinch factor multiplies the current scale: 1.1 at scale 2.0 asks for 2.2 at that
        // point.
        m_geometry.zoomAt(zoomScale() * factor, at);
        layoutImageView();
    });
    connect(view, &TapDetectingImageView::pinchEnded, this, [this] { emit didEndZooming(zoomScale()); });
    m_imageView = view;
    // The fit scale comes from the untransformed picture, so a turn keeps the zoom range.
    m_geometry.setBounds(size());
    // The content is the transformed picture's size, while the fit scale is taken from the
    // untransformed image.
    m_geometry.setContent(picture.size(), ZoomGeometry::fitScale(size(), m_image.size()));
    layoutImageView();
    view->show();
    emit pictureChanged();
}

void VantiroScrollView::layoutImageView()
{
    if (!m_imageView)
        return;
    // toAlignedRect rounds the frame outward to whole pixels.
    m_imageView->setGeometry(m_geometry.pictureFrame().toAlignedRect());
}

void VantiroScrollView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void VantiroScrollView::layoutSubviews()
{
    m_geometry.setBounds(size());
    if (!m_image.isNull() && m_imageView) {
        // A picture shown whole stays whole; a zoomed one keeps its zoom.
        const double zoom = zoomScale() <= minimumZoomScale() + 1e-9 ? 0.0 : zoomScale();
        // The offset is read before setContent and applied again after the zoom.
        const QPointF offset = contentOffset();
        m_geometry.setContent(m_imageView->pictureSize(), ZoomGeometry::fitScale(size(), m_image.size()));
        m_geometry.setZoomScale(zoom);
        m_geometry.setContentOffset(offset);
    }
    layoutImageView();
}

void VantiroScrollView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The whole rectangle is filled because the widget paints as opaque.
    painter.fillRect(rect(), Qt::black);
    // Never a black canvas without a word: a slice that cannot be shown says why.
    if (!m_imageView && !m_placeholder.isEmpty()) {
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap, m_placeholder);
    }
}

void VantiroScrollView::wheelEvent(QWheelEvent *event)
{
    // One wheel notch is 120 units, and each notch multiplies the zoom by 1.1: two notches give
    // 1.21.
    const qreal steps = event->angleDelta().y() / 120.0;
    if (!(event->modifiers() & Qt::ControlModifier) || steps == 0 || !m_imageView) {
        // Ignored so the parent viewer receives the wheel.
        event->ignore();
        return;
    }
    m_zoomAnimation.stop();
    m_geometry.zoomAt(zoomScale() * std::pow(1.1, steps), event->position());
    layoutImageView();
    // The wheel zoom is not animated, so its end is reported at once.
    emit didEndZooming(zoomScale());
}

// ---------------------------------------------------------------- transforms

void VantiroScrollView::rotateImageView(float degrees)
{
    if (m_image.isNull())
        return;
    // Built from the untransformed image each time, so repeated turns never resample an already
    // turned picture.
    showPicture(canvas::transformedPicture(m_image, degrees, bFlipped, bInvert));
}

void VantiroScrollView::fixRotation()
{
    releaseForRotate();
    rotateImageView(fDegrees);
}

void VantiroScrollView::turnBy(float degrees)
{
    // A request that arrives while a turn is being applied is dropped.
    if (bRotating)
        return;
    bRotating = true;
    releaseForRotate();
    // The angle accumulates without wrapping: four right turns leave 360.
    fDegrees += degrees;
    rotateImageView(fDegrees);
    bRotating = false;
}

void VantiroScrollView::rotateLeft() { turnBy(-90); }
void VantiroScrollView::rotateRight() { turnBy(90); }
// Only the sign of the gesture counts: any turn is one quarter turn.
void VantiroScrollView::tapDetectingImageViewGotTwoFingerRotation(qreal radians) { turnBy(radians < 0 ? -90 : 90); }

// ---------------------------------------------------------------- zoom and pan

void VantiroScrollView::setZoomScale(double scale)
{
    m_zoomAnimation.stop();
    m_geometry.setZoomScale(scale);
    layoutImageView();
}

void VantiroScrollView::setContentOffset(QPointF offset)
{
    m_glideAnimation.stop();
    m_geometry.setContentOffset(offset);
    layoutImageView();
}

void VantiroScrollView::zoomToRect(const QRectF &rect, bool animated)
{
    m_zoomAnimation.stop();
    const double fromZoom = zoomScale();
    const QPointF fromOffset = contentOffset();
    // The target is found by applying it to the model and reading the result back, within the
    // model's limits.
    m_geometry.zoomToRect(rect);
    const double toZoom = zoomScale();
    const QPointF toOffset = contentOffset();
    // A hidden canvas or a non-animated call jumps straight to the target.
    if (!animated || !isVisible()) {
        layoutImageView();
        emit didEndZooming(toZoom);
        return;
    }
    // The model is put back at the start so the first frame begins there.
    m_geometry.setZoomScale(fromZoom);
    m_geometry.setContentOffset(fromOffset);
    m_zoomFrom = {fromZoom, fromOffset};
    m_zoomTo = {toZoom, toOffset};
    m_zoomAnimation.setStartValue(0.0);
    m_zoomAnimation.setEndValue(1.0);
    m_zoomAnimation.start();
}

void VantiroScrollView::tapDetectingImageViewGotDoubleTapAtPoint(QPointF point)
{
    // For example, at scale 2.0 a double tap asks for 3.0 around the tapped point.
    zoomToRect(zoomRectForScale(zoomScale() * TapZoomStep, point));
}

void VantiroScrollView::tapDetectingImageViewGotTwoFingerTapAtPoint(QPointF point)
{
    zoomToRect(zoomRectForScale(zoomScale() / TapZoomStep, point));
}

void VantiroScrollView::glide(QPointF velocity)
{
    // With no velocity, or a hidden canvas, there is no glide and the pan ends at once.
    if (velocity.isNull() || !isVisible()) {
        emit didEndPanning();
        return;
    }
    m_glideAnimation.stop();
    m_glideAnimation.setStartValue(contentOffset());
    m_glideAnimation.setEndValue(contentOffset() + velocity * kGlideSeconds);
    m_glideAnimation.start();
}

QTransform VantiroScrollView::imageToCanvas() const
{
    // The identity when nothing is shown.
    if (!m_imageView || m_image.isNull() || m_imageView->pictureSize().isEmpty())
        return {};
    // The picture is drawn into the image view's rectangle.
    const QRect frame = m_imageView->geometry();
    const QSize picture = m_imageView->pictureSize();
    // Applied left to right: image pixels into the turned and mirrored picture, then scaled to the
    // frame's size, then moved to the frame's corner.
    return measure::imageToPicture(m_image.size(), fDegrees, bFlipped)
        * QTransform::fromScale(double(frame.width()) / picture.width(), double(frame.height()) / picture.height())
        * QTransform::fromTranslate(frame.x(), frame.y());
}

}
