#include "accounts/VantiroAlertView.h"

#include "accounts/PanelStyle.h"
#include "accounts/WebLinks.h"
#include "platform/ActivityIndicator.h"
#include "platform/Pictures.h"
#include "platform/RecordButton.h"
#include "ui_VantiroAlertView.h"

#include <QLabel>
#include <QPainter>

namespace lumora {

namespace {

enum Control { Ok = 1, Yes = 2, No = 4, Loading = 8, Demo = 16, Link = 32, DemoFailed = 64, RequestDemo = 128 };

struct AlertType {
    int type;
    const char *picture;
    int controls;
    int yesTag;
    int noTag;
};

// Picture and controls of each alert type.
constexpr AlertType kTypes[] = {
    {100, "dialog-no-internet.png", Ok, 0, 0},
    {101, "dialog-failed-connect-lumora.png", Ok, 0, 0},
    {102, "dialog-no-records-found.png", Ok, 0, 0},
    {103, "dialog-series-downloading.png", Ok, 0, 0},
    {104, "dialog-freeing-up-space.png", Loading, 0, 0},
    {105, "dialog-no-free-space.png", Ok, 0, 0},
    {106, "dialog-resume-downloads.png", Yes | No, 106, 0},
    {107, "dialog-delete-account.png", Yes | No, 107, 0},
    {108, "dialog-delete-all-data.png", Yes | No, 108, 0},
    {109, "dialog-authentication-failed.png", Ok, 0, 0},
    {110, "dialog-demo-error.png", Ok, 0, 0},
    {111, "dialog-account-demorequest-complete.png", Demo | Link, 0, 0},
    {112, "dialog-demo-single.png", Yes | No, 112, 112},
    {113, "dialog-demo-sample-data.png", Yes | No, 113, 0},
    {114, "dialog-invalid-response.png", Ok, 0, 0},
    {115, "dialog-authentication-failed-demoaccount.png", DemoFailed | RequestDemo, 0, 0},
};

const AlertType *alertType(int type)
{
    for (const AlertType &t : kTypes)
        if (t.type == type)
            return &t;
    return nullptr;
}

void styleButton(RecordButton *b, const QString &css, int tag = 0)
{
    b->setStyleSheet(css);
    b->setTag(tag);
    b->setCursor(Qt::PointingHandCursor);
    b->hide();
}

}

VantiroAlertView::VantiroAlertView(QWidget *parent) : QWidget(parent)
{
    Ui::VantiroAlertView ui;
    ui.setupUi(this);
    m_alertImage = ui.alertImage;
    m_demoImage = ui.demoImage;
    m_ok = ui.okButton;
    m_yes = ui.yesButton;
    m_no = ui.noButton;
    m_loading = ui.loading;
    m_loading->setColor(QColor(0x1f, 0x3b, 0x57));
    m_demo = ui.demoButton;
    m_link = ui.linkButton;
    m_demoFailed = ui.demoFailedButton;
    m_requestDemo = ui.requestDemoButton;
    styleButton(m_ok, style::primaryButton());
    styleButton(m_yes, style::primaryButton());
    styleButton(m_no, style::secondaryButton());
    styleButton(m_demo, style::primaryButton(), 111);
    styleButton(m_link, style::linkButton());
    styleButton(m_demoFailed, style::secondaryButton());
    styleButton(m_requestDemo, style::primaryButton(), 115);

    connect(m_ok, &QPushButton::clicked, this, [this] { emit closeAlert(m_ok->tag()); });
    connect(m_demo, &QPushButton::clicked, this, [this] { emit closeAlert(m_demo->tag()); });
    connect(m_demoFailed, &QPushButton::clicked, this, [this] { emit closeAlert(m_demoFailed->tag()); });
    connect(m_requestDemo, &QPushButton::clicked, this, [this] { emit closeAlert(m_requestDemo->tag()); });
    connect(m_yes, &QPushButton::clicked, this, [this] { emit alertYes(m_yes->tag()); });
    connect(m_no, &QPushButton::clicked, this, [this] { emit alertNo(m_no->tag()); });
    connect(m_link, &QPushButton::clicked, this, &VantiroAlertView::onLinkButton);

    setOrientation(Orientation::Portrait);
    setType(0);
}

QString VantiroAlertView::pictureForType(int type)
{
    const AlertType *t = alertType(type);
    return t ? QString::fromLatin1(t->picture) : QString();
}

void VantiroAlertView::setType(int type)
{
    m_type = type;
    const AlertType *t = alertType(type);
    const int controls = t ? t->controls : 0;
    const bool demoArea = type == 111 || type == 115;
    if (t)
        Pictures::show(demoArea ? m_demoImage : m_alertImage, QString::fromLatin1(t->picture));
    m_alertImage->setVisible(t && !demoArea);
    m_demoImage->setVisible(t && demoArea);
    const std::pair<QWidget *, int> all[] = {{m_ok, Ok},     {m_yes, Yes},         {m_no, No},
                                             {m_loading, Loading}, {m_demo, Demo}, {m_link, Link},
                                             {m_demoFailed, DemoFailed}, {m_requestDemo, RequestDemo}};
    for (const auto &[w, flag] : all) {
        w->setVisible(controls & flag);
        w->setEnabled(controls & flag);
    }
    m_yes->setTag(t ? t->yesTag : 0);
    m_no->setTag(t ? t->noTag : 0);
    layoutControls();
}

void VantiroAlertView::onLinkButton() { WebLinks::open(WebLinks::contactPage()); }

void VantiroAlertView::setOrientation(Orientation o) { resize(fullScreenSize(o)); }

void VantiroAlertView::resizeEvent(QResizeEvent *) { layoutControls(); }

void VantiroAlertView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(10, 20, 32, 150));
}

void VantiroAlertView::layoutControls()
{
    QLabel *card = m_demoImage->isVisibleTo(this) ? m_demoImage : m_alertImage;
    const QSize cs = card->pixmap().isNull() ? QSize(480, 280) : card->pixmap().size();
    const QRect cardRect(QPoint((width() - cs.width()) / 2, (height() - cs.height()) / 2), cs);
    m_alertImage->setGeometry(QRect(QPoint((width() - m_alertImage->width()) / 2, (height() - m_alertImage->height()) / 2),
                                    m_alertImage->size()));
    m_demoImage->setGeometry(QRect(QPoint((width() - m_demoImage->width()) / 2, (height() - m_demoImage->height()) / 2),
                                   m_demoImage->size()));
    // The card's picture leaves a 64-point strip at its bottom for the buttons.
    const int stripTop = cardRect.bottom() - 64;
    const int y = stripTop + 12;
    const int h = 42;
    const int cx = cardRect.center().x();
    m_ok->setGeometry(cx - 80, y, 160, h);
    m_no->setGeometry(cx - 170, y, 160, h);
    m_yes->setGeometry(cx + 10, y, 160, h);
    m_loading->setGeometry(cx - 18, y + 2, 37, 37);
    m_link->setGeometry(cardRect.left() + 20, y, 180, h);
    m_demo->setGeometry(cardRect.right() - 20 - 190, y, 190, h);
    m_demoFailed->setGeometry(cardRect.left() + 20, y, 140, h);
    m_requestDemo->setGeometry(cardRect.right() - 20 - 220, y, 220, h);
}

}
