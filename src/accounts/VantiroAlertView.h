#pragma once
#include "platform/Orientation.h"

#include <QWidget>

class QLabel;

namespace lumora {

class ActivityIndicator;
class RecordButton;

// The alert panel: one picture carrying the message of alert type 100-115 and the controls
// of that type, centred at its own size over a dimmed panel of any size. The main controller connects its signals; the panel itself only opens the
// contact page from the link button.
class VantiroAlertView : public QWidget, public PanelEvents {
    Q_OBJECT
public:
    explicit VantiroAlertView(QWidget *parent = nullptr);

    // Shows the type's picture and controls; every other control is hidden and disabled.
    void setType(int type);
    int type() const { return m_type; }

    // The picture shown for a type, "" for an unknown type.
    static QString pictureForType(int type);

    QLabel *alertImage() const { return m_alertImage; }
    QLabel *demoImage() const { return m_demoImage; }
    RecordButton *okButton() const { return m_ok; }
    RecordButton *yesButton() const { return m_yes; }
    RecordButton *noButton() const { return m_no; }
    ActivityIndicator *loading() const { return m_loading; }
    RecordButton *demoButton() const { return m_demo; }
    RecordButton *linkButton() const { return m_link; }
    RecordButton *demoFailedButton() const { return m_demoFailed; }
    RecordButton *requestDemoButton() const { return m_requestDemo; }

signals:
    // OK and the other single-answer buttons, with the button's tag.
    void closeAlert(int tag);
    void alertYes(int tag);
    void alertNo(int tag);

public slots:
    void onLinkButton();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int m_type = 0;
    QLabel *m_alertImage;
    QLabel *m_demoImage;
    RecordButton *m_ok;
    RecordButton *m_yes;
    RecordButton *m_no;
    ActivityIndicator *m_loading;
    RecordButton *m_demo;
    RecordButton *m_link;
    RecordButton *m_demoFailed;
    RecordButton *m_requestDemo;
};

}
