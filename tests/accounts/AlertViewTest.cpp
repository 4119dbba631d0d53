/*
 * Tests the alert view and the two info panels as plain widgets, without the main controller. A
 * table of alert types drives a parameterised test, which sets each type after a different one and
 * checks the picture, which area shows it, the visible and enabled controls, and the Yes/No tags.
 * Further tests click the buttons and record the tags carried by the alertYes, alertNo and
 * closeAlert signals, intercept link openings through WebLinks::Override to compare URLs built
 * from the site variables, and check that the alert picture and the About card stay centred at
 * their own size in large panels.
 */
#include "accounts/AboutApp.h"
#include "accounts/VantiroAlertView.h"
#include "accounts/WebLinks.h"
#include "platform/ActivityIndicator.h"
#include "platform/Pictures.h"
#include "platform/RecordButton.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lumora;

namespace {

// Which controls an alert type shows, with the picture and the Yes/No tags.
struct AlertCase {
    int type;
    const char *picture;
    // When true the picture goes in demoImage and alertImage is hidden. When false the roles swap.
    bool demoArea;  // picture in the demo area, main picture hidden
    // Object names of the controls that must be both visible and enabled. Every other name in
    // kAllControls must be hidden and disabled.
    QStringList controls;
    // Checked only for types that show a Yes button. 112 is the one type whose No button carries a
    // non-zero tag.
    int yesTag;
    int noTag;
};

// Each name is found with findChild, so a renamed control fails the lookup assertion instead of
// passing unnoticed.
const QStringList kAllControls{"okButton",   "yesButton",  "noButton",         "loading",
                               "demoButton", "linkButton", "demoFailedButton", "requestDemoButton"};

const AlertCase kAlertCases[] = {
    {100, "dialog-no-internet.png", false, {"okButton"}, 0, 0},
    {101, "dialog-failed-connect-lumora.png", false, {"okButton"}, 0, 0},
    {102, "dialog-no-records-found.png", false, {"okButton"}, 0, 0},
    {103, "dialog-series-downloading.png", false, {"okButton"}, 0, 0},
    {104, "dialog-freeing-up-space.png", false, {"loading"}, 0, 0},
    {105, "dialog-no-free-space.png", false, {"okButton"}, 0, 0},
    {106, "dialog-resume-downloads.png", false, {"yesButton", "noButton"}, 106, 0},
    {107, "dialog-delete-account.png", false, {"yesButton", "noButton"}, 107, 0},
    {108, "dialog-delete-all-data.png", false, {"yesButton", "noButton"}, 108, 0},
    {109, "dialog-authentication-failed.png", false, {"okButton"}, 0, 0},
    {110, "dialog-demo-error.png", false, {"okButton"}, 0, 0},
    {111, "dialog-account-demorequest-complete.png", true, {"demoButton", "linkButton"}, 0, 0},
    {112, "dialog-demo-single.png", false, {"yesButton", "noButton"}, 112, 112},
    {113, "dialog-demo-sample-data.png", false, {"yesButton", "noButton"}, 113, 0},
    {114, "dialog-invalid-response.png", false, {"okButton"}, 0, 0},
    {115, "dialog-authentication-failed-demoaccount.png", true, {"demoFailedButton", "requestDemoButton"}, 0, 0},
};

// Makes failure messages name the case as "alert N" instead of dumping the struct's bytes.
void PrintTo(const AlertCase &c, std::ostream *os) { *os << "alert " << c.type; }

class AlertTypes : public ::testing::TestWithParam<AlertCase> {};

}

TEST_P(AlertTypes, ShowsExactlyThePictureAndControlsOfTheType)
{
    const AlertCase &c = GetParam();
    VantiroAlertView alert;
    // A type shown after another must not keep the earlier type's controls.
    alert.setType(c.type == 106 ? 111 : 106);
    alert.setType(c.type);
    alert.show();

    QLabel *shown = c.demoArea ? alert.demoImage() : alert.alertImage();
    QLabel *hidden = c.demoArea ? alert.alertImage() : alert.demoImage();
    EXPECT_EQ(Pictures::pictureName(shown), c.picture);
    EXPECT_FALSE(shown->pixmap().isNull());
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(hidden->isVisible());
    // The static lookup must name the same picture the label shows.
    EXPECT_EQ(VantiroAlertView::pictureForType(c.type), c.picture);

    for (const QString &name : kAllControls) {
        auto *w = alert.findChild<QWidget *>(name);
        ASSERT_TRUE(w) << name.toStdString();
        const bool expected = c.controls.contains(name);
        EXPECT_EQ(w->isVisible(), expected) << c.type << " " << name.toStdString();
        // Hidden controls must also be disabled, so a control that is only hidden cannot still
        // take a click.
        EXPECT_EQ(w->isEnabled(), expected) << c.type << " " << name.toStdString();
    }
    if (c.controls.contains("yesButton")) {
        EXPECT_EQ(alert.yesButton()->tag(), c.yesTag);
        EXPECT_EQ(alert.noButton()->tag(), c.noTag);
    }
    // Type 104 shows only the loading indicator, which must be animating and not just visible.
    if (c.type == 104)
        EXPECT_TRUE(alert.loading()->isAnimating());
}

// Each instance is named by its type number, for example
// EveryType/AlertTypes.ShowsExactlyThePictureAndControlsOfTheType/107.
INSTANTIATE_TEST_SUITE_P(EveryType, AlertTypes, ::testing::ValuesIn(kAlertCases),
                         [](const auto &info) { return std::to_string(info.param.type); });

// Yes and No on 112 both emit their tag, 112, and neither emits closeAlert. The demo button closes
// with 111 and the request-demo button with 115, while the demo-failed and OK buttons close with
// 0, giving 111, 115, 0, 0 in click order.
TEST(AlertView, ButtonsAnswerWithTheirTags)
{
    VantiroAlertView alert;
    QSignalSpy closed(&alert, &VantiroAlertView::closeAlert);
    QSignalSpy yes(&alert, &VantiroAlertView::alertYes);
    QSignalSpy no(&alert, &VantiroAlertView::alertNo);
    alert.show();

    alert.setType(112);
    alert.yesButton()->click();
    alert.noButton()->click();
    alert.setType(111);
    alert.demoButton()->click();
    alert.setType(115);
    alert.requestDemoButton()->click();
    alert.demoFailedButton()->click();
    alert.setType(100);
    alert.okButton()->click();

    ASSERT_EQ(yes.count(), 1);
    EXPECT_EQ(yes.at(0).at(0).toInt(), 112);
    ASSERT_EQ(no.count(), 1);
    EXPECT_EQ(no.at(0).at(0).toInt(), 112);
    QList<int> closeTags;
    for (const auto &args : closed)
        closeTags << args.at(0).toInt();
    EXPECT_EQ(closeTags, (QList<int>{111, 115, 0, 0}));
}

TEST(AlertView, LinkButtonOpensTheContactPageAndLeavesTheAlert)
{
    // The site ends in a slash here and "contact.html" is joined without doubling it. In
    // LinksOpenTheirPages the site has no trailing slash and one is added.
    qputenv("LUMORA_PRODUCT_SITE", "http://site.example/lumora/");
    QList<QUrl> opened;
    // The override receives the URLs the view would open. The test records them instead of a
    // browser opening them.
    WebLinks::Override browser([&](const QUrl &u) {
        opened << u;
        return true;
    });
    VantiroAlertView alert;
    QSignalSpy closed(&alert, &VantiroAlertView::closeAlert);
    alert.setType(111);
    alert.show();
    alert.linkButton()->click();
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("http://site.example/lumora/contact.html")}));
    // The link leaves the alert up and unchanged: no closeAlert, still visible, still type 111.
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(alert.isVisible());
    EXPECT_EQ(alert.type(), 111);
}

// Whatever size the panel is given, the picture keeps its own size in the middle and the
// buttons lie on the strip at its bottom.
TEST(AlertView, CentredAtItsOwnSizeInAnyPanel)
{
    struct Case {
        int type;
        QSize panel;
    } cases[] = {{106, {768, 1004}}, {106, {1024, 754}}, {106, {1920, 1080}}, {111, {2560, 1440}}, {115, {640, 600}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.panel.width());
        VantiroAlertView alert;
        alert.setType(c.type);
        alert.resize(c.panel);
        alert.show();
        QLabel *picture = c.type == 106 ? alert.alertImage() : alert.demoImage();
        // The expected size is the pixmap's device-independent size, so the check also holds on
        // high-DPI screens.
        const QSize own = Pictures::pixmap(VantiroAlertView::pictureForType(c.type)).deviceIndependentSize().toSize();
        EXPECT_EQ(picture->size(), own);
        // Allows two pixels in total between the centres, enough for the odd-pixel rounding when
        // centring.
        EXPECT_LE((picture->geometry().center() - alert.rect().center()).manhattanLength(), 2);
        for (QWidget *w : picture->findChildren<QWidget *>()) {
            if (!w->isVisible())
                continue;
            EXPECT_TRUE(picture->rect().contains(w->geometry())) << w->objectName().toStdString();
            // Visible children must lie inside the picture and start no higher than 64 pixels
            // above its bottom edge.
            EXPECT_GE(w->y(), own.height() - 64) << w->objectName().toStdString();
            if (auto *b = qobject_cast<QPushButton *>(w))
                EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text())) << "the label fits";
        }
    }
}

// Each case opens one button on a fresh About or Support panel and expects exactly one URL built
// from the two site variables.
TEST(InfoPanels, LinksOpenTheirPages)
{
    qputenv("LUMORA_PRODUCT_SITE", "https://product.example");
    qputenv("LUMORA_MAKER_SITE", "https://maker.example");
    struct Case {
        bool about;
        const char *button;
        const char *url;
    };
    const Case cases[] = {
        {true, "webLinkButton", "https://maker.example"},
        {true, "productSiteButton", "https://product.example"},
        {false, "contactButton", "https://product.example/contact.html"},
        {false, "supportButton", "https://product.example/support.html"},
        {false, "webLinkButton", "https://maker.example"},
        {false, "productSiteButton", "https://product.example"},
    };
    for (const Case &c : cases) {
        QList<QUrl> opened;
        WebLinks::Override browser([&](const QUrl &u) {
            opened << u;
            return true;
        });
        // Both panels are held through the InfoPanel base, so one lookup by object name serves
        // either.
        std::unique_ptr<InfoPanel> panel;
        if (c.about)
            panel = std::make_unique<AboutApp>();
        else
            panel = std::make_unique<SupportView>();
        auto *button = panel->findChild<QPushButton *>(c.button);
        ASSERT_TRUE(button) << c.button;
        button->click();
        EXPECT_EQ(opened, (QList<QUrl>{QUrl(c.url)})) << (c.about ? "about " : "support ") << c.button;
    }
}

TEST(InfoPanels, AboutShowsTheVersionAndDoneCloses)
{
    QCoreApplication::setApplicationVersion("4.2.1");
    AboutApp about;
    // The label is "Version " followed by the application version.
    EXPECT_EQ(about.versionLabel()->text(), "Version 4.2.1");
    QSignalSpy closed(&about, &InfoPanel::closeRequested);
    about.closeButton()->click();
    EXPECT_EQ(closed.count(), 1);
    // The card keeps its width in the middle of a large panel, as high as its contents.
    about.resize(1920, 1080);
    about.show();
    auto *card = about.findChild<QWidget *>("card");
    ASSERT_TRUE(card);
    // The card keeps a fixed width of 520 in a 1920 by 1080 panel. It is at least as tall as its
    // layout needs at that width.
    EXPECT_EQ(card->width(), 520);
    EXPECT_LE((card->geometry().center() - about.rect().center()).manhattanLength(), 2);
    EXPECT_GE(card->height(), card->layout()->totalHeightForWidth(520));
}
