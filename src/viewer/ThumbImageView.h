#pragma once
#include <QImage>
#include <QWidget>

class QLabel;
class QPushButton;

namespace lumora {

class ActivityIndicator;
class RecordButton;

// One cell of the thumbnail grid, 192 x 180: the picture, a button over it that carries the
// series id and the image position (tag, from 0), an activity indicator while the cell
// works, and a retry control when its image could not be fetched. Built in code rather than
// from a layout file: a large series makes a thousand of them and each must be cheap.
class ThumbImageView : public QWidget {
    Q_OBJECT
public:
    ThumbImageView(const QString &seriesId, int position, int count, QWidget *parent = nullptr);

    QLabel *imageView() const { return m_imageView; }
    RecordButton *button() const { return m_button; }
    // Made when first needed: most cells never show them.
    ActivityIndicator *loading() const { return m_loading; }
    QPushButton *retryButton() const { return m_retry; }
    bool isBusy() const;
    bool retryShown() const;
    int position() const;
    bool hasThumbnail() const { return m_hasThumbnail; }

    void setThumbnail(const QImage &image);
    // Words in place of a picture that cannot be made ("... pixel data cannot be decoded").
    void setPlaceholder(const QString &text);
    void setBusy(bool busy);
    void showRetry(bool shown);

signals:
    void tapped(const QString &seriesId, int position);
    void retryRequested(int position);

private:
    QLabel *m_imageView;
    RecordButton *m_button;
    ActivityIndicator *m_loading = nullptr;
    QPushButton *m_retry = nullptr;
    bool m_hasThumbnail = false;
};

}
