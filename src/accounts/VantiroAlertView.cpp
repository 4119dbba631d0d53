/*
 * Builds the alert panel from its layout file, then drives it through one table: setType finds the
 * type's row in kTypes, shows that row's picture in one of two labels, and shows and enables the
 * controls whose bits the row sets while hiding and disabling the rest. Clicks leave through three
 * signals that carry the button's tag: OK, demo, demo-failed and request-demo emit closeAlert, yes
 * emits alertYes and no emits alertNo. The link button is the only one handled here: it opens the
 * contact page. Types 111 and 115 use the demo picture and its own button strip; every other
 * listed type uses the alert picture.
 */
#include "accounts/VantiroAlertView.h"

#include "accounts/PanelStyle.h"
#include "accounts/WebLinks.h"
#include "platform/ActivityIndicator.h"
#include "platform/Pictures.h"
#include "platform/RecordButton.h"
#include "ui_VantiroAlertView.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>

namespace lumora {

namespace {

// Bit flags, one per control, OR-ed into a row's controls field; setType tests each control
// against its own bit, so Yes | No = 2 | 4 = 6 shows both answer buttons and nothing else.
enum Control { Ok = 1, Yes = 2, No = 4, Loading = 8, Demo = 16, Link = 32, DemoFailed = 64, RequestDemo = 128 };

// One row per alert type: its picture file, its control bits, and the tags given to the yes and no
// buttons (0 where the row sets none), so a receiver of alertYes or alertNo can tell which
// question was answered.
struct AlertType {
    int type;
    const char *picture;
    int controls;
    int yesTag;
    int noTag;
    const char *meaning;   // what the picture says, for assistive technology
};

// Picture and controls of each alert type.
constexpr AlertType kTypes[] = {
    {100, "dialog-no-internet.png", Ok, 0, 0, "No internet connection"},
    {101, "dialog-failed-connect-lumora.png", Ok, 0, 0, "Cannot connect to the server"},
    {102, "dialog-no-records-found.png", Ok, 0, 0, "No records found"},
    {103, "dialog-series-downloading.png", Ok, 0, 0, "The series is still being downloaded"},
    {104, "dialog-freeing-up-space.png", Loading, 0, 0, "Freeing up space"},
    {105, "dialog-no-free-space.png", Ok, 0, 0, "No free space left"},
    {106, "dialog-resume-downloads.png", Yes | No, 106, 0, "Resume the paused downloads?"},
    {107, "dialog-delete-account.png", Yes | No, 107, 0, "Delete this account?"},
    {108, "dialog-delete-all-data.png", Yes | No, 108, 0, "Delete all stored data?"},
    {109, "dialog-authentication-failed.png", Ok, 0, 0, "User name or password refused"},
    {110, "dialog-demo-error.png", Ok, 0, 0, "The demo service reported an error"},
    {111, "dialog-account-demorequest-complete.png", Demo | Link, 0, 0,
     "Demo account requested: its password comes by e-mail"},
    {112, "dialog-demo-single.png", Yes | No, 112, 112, "Only one demo account can exist. Replace it?"},
    {113, "dialog-demo-sample-data.png", Yes | No, 113, 0, "Install the sample data?"},
    {114, "dialog-invalid-response.png", Ok, 0, 0, "The demo service's reply was not understood"},
    {115, "dialog-authentication-failed-demoaccount.png", DemoFailed | RequestDemo, 0, 0,
     "The demo account's password was refused"},
};

// Linear search over the rows of types 100 to 115; null for any other type, such as the 0 the
// constructor starts with.
const AlertType *alertType(int type)
{
    // The pointer returned refers into the static table, so it stays valid for the whole run.
    for (const AlertType &t : kTypes)
        if (t.type == type)
            return &t;
    return nullptr;
}

// Every button gets its style, its tag (0 unless given), a pointing cursor and a 140 x 42 minimum,
// and starts hidden until setType shows it.
void styleButton(RecordButton *b, const QString &css, int tag = 0)
{
    b->setStyleSheet(css);
    b->setTag(tag);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumSize(140, 42);
    b->hide();
}

// The buttons lie in the strip the picture leaves at its bottom (64 points high).
QHBoxLayout *buttonStrip(QLabel *picture)
{
    // The column becomes the picture label's own layout, so the buttons sit on top of the picture;
    // the stretch above pushes the row down to the bottom, 11 points from the edge and 20 from
    // each side.
    auto *column = new QVBoxLayout(picture);
    column->setContentsMargins(20, 0, 20, 11);
    column->addStretch(1);
    auto *row = new QHBoxLayout;
    row->setSpacing(20);
    column->addLayout(row);
    return row;
}

}

VantiroAlertView::VantiroAlertView(QWidget *parent) : QWidget(parent)
{
    // The Ui struct is local; only the widget pointers copied into members outlive the
    // constructor.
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
    // The demo and request-demo buttons carry fixed tags equal to their alert types (111, 115), so
    // closeAlert says which demo alert was closed; OK and demo-failed carry 0.
    styleButton(m_demo, style::primaryButton(), 111);
    styleButton(m_link, style::linkButton());
    styleButton(m_demoFailed, style::secondaryButton());
    styleButton(m_requestDemo, style::primaryButton(), 115);

    // Each lambda reads the tag when clicked, so the yes and no tags that setType changes later
    // are the ones emitted.
    connect(m_ok, &QPushButton::clicked, this, [this] { emit closeAlert(m_ok->tag()); });
    connect(m_demo, &QPushButton::clicked, this, [this] { emit closeAlert(m_demo->tag()); });
    connect(m_demoFailed, &QPushButton::clicked, this, [this] { emit closeAlert(m_demoFailed->tag()); });
    connect(m_requestDemo, &QPushButton::clicked, this, [this] { emit closeAlert(m_requestDemo->tag()); });
    connect(m_yes, &QPushButton::clicked, this, [this] { emit alertYes(m_yes->tag()); });
    connect(m_no, &QPushButton::clicked, this, [this] { emit alertNo(m_no->tag()); });
    connect(m_link, &QPushButton::clicked, this, &VantiroAlertView::onLinkButton);

    // The picture stays at its own size in the middle of whatever the panel is given.
    auto *centre = new QGridLayout(this);
    // Stretch only in rows and columns 0 and 2 splits the spare space evenly around cell (1, 1),
    // which keeps the picture centred.
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setRowStretch(0, 1);
    centre->setRowStretch(2, 1);
    centre->setColumnStretch(0, 1);
    centre->setColumnStretch(2, 1);
    centre->addWidget(m_alertImage, 1, 1, Qt::AlignCenter);
    // Both labels share the same cell; setType makes at most one of them visible.
    centre->addWidget(m_demoImage, 1, 1, Qt::AlignCenter);
    QHBoxLayout *main = buttonStrip(m_alertImage);
    main->addStretch(1);
    // Left to right: no, yes, OK, busy indicator, between two equal stretches, so whichever of
    // them are visible stay centred.
    for (QWidget *w : std::initializer_list<QWidget *>{m_no, m_yes, m_ok, m_loading})
        main->addWidget(w);
    main->addStretch(1);
    // In the demo strip the link and demo-failed buttons sit at the left, and the stretch pushes
    // demo and request-demo to the right.
    QHBoxLayout *demo = buttonStrip(m_demoImage);
    demo->addWidget(m_link);
    demo->addWidget(m_demoFailed);
    demo->addStretch(1);
    demo->addWidget(m_demo);
    demo->addWidget(m_requestDemo);

    // Type 0 has no row, so the panel starts with every picture and control hidden.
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
    // Only these two rows have pictures for the demo label, whose strip holds the demo buttons.
    const bool demoArea = type == 111 || type == 115;
    if (t) {
        QLabel *picture = demoArea ? m_demoImage : m_alertImage;
        Pictures::show(picture, QString::fromLatin1(t->picture));
        // Fixes the label at the size it has once the picture is shown, so the centring grid
        // cannot stretch it and the button strip stays at the picture's bottom.
        picture->setFixedSize(picture->size());
        picture->setAccessibleName(QString::fromUtf8(t->meaning));
        setAccessibleName(QString::fromUtf8(t->meaning));
        // A button's answer is to the question the picture asks.
        for (QWidget *b : std::initializer_list<QWidget *>{m_ok, m_yes, m_no, m_demo, m_link, m_demoFailed, m_requestDemo})
            b->setAccessibleDescription(QString::fromUtf8(t->meaning));
    }
    // For a type with no row, both labels are hidden.
    m_alertImage->setVisible(t && !demoArea);
    m_demoImage->setVisible(t && demoArea);
    const std::pair<QWidget *, int> all[] = {{m_ok, Ok},     {m_yes, Yes},         {m_no, No},
                                             {m_loading, Loading}, {m_demo, Demo}, {m_link, Link},
                                             {m_demoFailed, DemoFailed}, {m_requestDemo, RequestDemo}};
    for (const auto &[w, flag] : all) {
        // The masked value converts to bool, so any set bit shows the control; for type 106
        // (controls 6) yes and no appear, while OK and the indicator are hidden and disabled.
        w->setVisible(controls & flag);
        w->setEnabled(controls & flag);
    }
    // Tags come from the row: type 112 gives both yes and no the tag 112, while the other yes/no
    // types give no the tag 0, so their alertNo carries 0.
    m_yes->setTag(t ? t->yesTag : 0);
    m_no->setTag(t ? t->noTag : 0);
}

void VantiroAlertView::onLinkButton() { WebLinks::open(WebLinks::contactPage()); }

void VantiroAlertView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // A translucent dark fill (alpha 150 of 255) over the whole panel, painted beneath the child
    // widgets, dims whatever lies behind the alert.
    p.fillRect(rect(), QColor(10, 20, 32, 150));
}

}
