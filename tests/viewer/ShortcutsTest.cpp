// The stack viewer's keys, wheel and shortcuts help.
#include "ViewerFixture.h"
#include "TestSupport.h"
#include "platform/Popover.h"
#include "viewer/ShortcutsHelp.h"
#include "viewer/TapDetectingImageView.h"
#include "viewer/VantiroScrollView.h"
#include "viewer/ViewerShortcuts.h"
#include "viewer/WindowTool.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <functional>

using namespace lumora;
using namespace lumora::test;

namespace {

using ShortcutsTest = ViewerFixture;

// Every key of the table, on a shown series of 5 slices of 512 x 512.
TEST_F(ShortcutsTest, EachKeyDoesItsAction)
{
    using Check = std::function<void(StackView &)>;
    using Setup = std::function<void(StackView &)>;
    // Leaves the view on slice 0, where open() puts it.
    const Setup none = [](StackView &) {};
    // Starts at the third slice so a step back lands on 1 and a jump to either end is a real move.
    const Setup atThird = [](StackView &v) { v.makeIndex(2); };
    // Two steps in; a following minus must land where a single plus does, so each row's check can
    // use the same zoom(1.5).
    const Setup zoomedTwice = [](StackView &v) {
        QTest::keyClick(&v, Qt::Key_Plus);
        QTest::keyClick(&v, Qt::Key_Plus);
    };
    // Enters the window mode through the tool itself, so a row can test the key that leaves it
    // without depending on the key that enters it.
    const Setup windowOn = [](StackView &v) { v.windowTool()->enter(); };
    // Builds a check of the shown slice index, zero-based.
    auto at = [](int index) { return [index](StackView &v) { EXPECT_EQ(v.index(), index); }; };
    // Scales are checked relative to the fit (minimumZoomScale), so the checks hold at whatever
    // size the view is shown.
    auto zoom = [](double times) {
        return [times](StackView &v) {
            EXPECT_NEAR(v.scrollView()->zoomScale(), v.scrollView()->minimumZoomScale() * times, 1e-9);
            EXPECT_NEAR(v.savedScale(), v.scrollView()->zoomScale(), 1e-9);   // carried to the next slice
        };
    };
    // Checks the name of the entry the window tool has picked.
    auto windowName = [](const char *name) {
        return [name](StackView &v) { EXPECT_EQ(v.windowTool()->choiceName(), name); };
    };
    // One row per key: the setup runs on a freshly opened view, then the key with its modifiers is
    // sent, then the check runs.
    const struct Row {
        const char *why;
        int key;
        Qt::KeyboardModifiers modifiers;
        Setup setup;
        Check check;
    } rows[] = {
        {"Right steps on", Qt::Key_Right, Qt::NoModifier, none, at(1)},
        {"Down steps on", Qt::Key_Down, Qt::NoModifier, none, at(1)},
        {"Page Down steps on", Qt::Key_PageDown, Qt::NoModifier, none, at(1)},
        {"Left steps back", Qt::Key_Left, Qt::NoModifier, atThird, at(1)},
        {"Up steps back", Qt::Key_Up, Qt::NoModifier, atThird, at(1)},
        {"Page Up steps back", Qt::Key_PageUp, Qt::NoModifier, atThird, at(1)},
        {"Left from the first goes round", Qt::Key_Left, Qt::NoModifier, none, at(4)},
        {"Home jumps to the first", Qt::Key_Home, Qt::NoModifier, atThird, at(0)},
        {"End jumps to the last", Qt::Key_End, Qt::NoModifier, atThird, at(4)},
        {"Space plays", Qt::Key_Space, Qt::NoModifier, none, [](StackView &v) { EXPECT_TRUE(v.isPlaying()); }},
        {"Space stops", Qt::Key_Space, Qt::NoModifier, [](StackView &v) { v.onPlay(); },
         [](StackView &v) { EXPECT_FALSE(v.isPlaying()); }},
        {"+ zooms in", Qt::Key_Plus, Qt::NoModifier, none, zoom(1.5)},
        {"= (unshifted +) zooms in", Qt::Key_Equal, Qt::NoModifier, none, zoom(1.5)},
        {"- zooms out", Qt::Key_Minus, Qt::NoModifier, zoomedTwice, zoom(1.5)},
        {"0 fits", Qt::Key_0, Qt::NoModifier, zoomedTwice, zoom(1)},
        {"R turns right", Qt::Key_R, Qt::NoModifier, none, [](StackView &v) { EXPECT_EQ(v.scrollView()->degrees(), 90); }},
        {"L turns left", Qt::Key_L, Qt::NoModifier, none, [](StackView &v) { EXPECT_EQ(v.scrollView()->degrees(), -90); }},
        {"H mirrors", Qt::Key_H, Qt::NoModifier, none, [](StackView &v) { EXPECT_TRUE(v.scrollView()->isFlipped()); }},
        {"I inverts", Qt::Key_I, Qt::NoModifier, none, [](StackView &v) { EXPECT_TRUE(v.scrollView()->isInverted()); }},
        {"W enters the window mode", Qt::Key_W, Qt::NoModifier, none,
         [](StackView &v) { EXPECT_TRUE(v.scrollView()->dragTool()); }},
        {"W again leaves it", Qt::Key_W, Qt::NoModifier, windowOn,
         [](StackView &v) { EXPECT_FALSE(v.windowTool()->isActive()); }},
        {"2 picks the second entry (a CT preset)", Qt::Key_2, Qt::NoModifier, none, windowName("Brain")},
        {"9 picks the ninth", Qt::Key_9, Qt::NoModifier, none, windowName("Bone")},
        {"1 is min-max", Qt::Key_1, Qt::NoModifier, [](StackView &v) { QTest::keyClick(&v, Qt::Key_4); },
         windowName("Min-max")},
        {"Escape leaves the window mode", Qt::Key_Escape, Qt::NoModifier, windowOn,
         [](StackView &v) { EXPECT_FALSE(v.scrollView()->dragTool()); }},
        {"Escape closes the help first", Qt::Key_Escape, Qt::NoModifier,
         [](StackView &v) {
             // The window mode is entered first so the check can tell that Escape closed only the
             // help.
             v.windowTool()->enter();
             v.shortcutsButton()->click();
             // A fatal failure here only returns from this lambda; the key and the check still run
             // for the row.
             ASSERT_TRUE(v.shortcutsShown());
         },
         [](StackView &v) {
             EXPECT_FALSE(v.shortcutsShown());
             // One Escape does one thing: with the help open the window mode is left as it was.
             EXPECT_TRUE(v.windowTool()->isActive());
         }},
        {"Ctrl+R is the window's, not a turn", Qt::Key_R, Qt::ControlModifier, none,
         [](StackView &v) { EXPECT_EQ(v.scrollView()->degrees(), 0); }},
        {"Ctrl+Right does not step", Qt::Key_Right, Qt::ControlModifier, none, at(0)},
    };
    // Five slices of 512 × 512, made once and shared by every row.
    makeSeries(5, 5, 512);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // A new view per row, so no zoom, turn, window mode or play state leaks from one row into
        // the next.
        auto view = open("series-1");
        view->show();
        // Setup and key are only sent once the window is really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        row.setup(*view);
        // The table keeps the key as an int; Qt::Key turns it back for keyClick.
        QTest::keyClick(view.get(), Qt::Key(row.key), row.modifiers);
        row.check(*view);
    }
}

TEST_F(ShortcutsTest, ATurnByKeyTurnsThePicture)
{
    makeSeries(1, 1);
    auto view = open("series-1");
    // Taken before the key; the turned picture must match it turned clockwise with no pixel
    // difference.
    const QImage before = view->scrollView()->imageView()->image();
    QTest::keyClick(view.get(), Qt::Key_R);
    EXPECT_EQ(maxDifference(view->scrollView()->imageView()->image(), turnClockwise(before)), 0);
}

// Sends a wheel turn to `target`; true when it took it. (A wheel event sent by hand is not
// passed on to the parents as one from the window system is: each receiver is tried here.)
bool wheel(QWidget *target, QPointF at, int angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Only the angle delta is set, vertically: 120 is one notch, a negative value turns towards
    // the user; the pixel delta is left empty and the direction is not inverted.
    QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers,
                  Qt::NoScrollPhase, false);
    // Delivered straight to the target; nothing here hands an ignored event on to its parent.
    QApplication::sendEvent(target, &e);
    // The accepted flag after delivery tells whether the receiver kept the event.
    return e.isAccepted();
}

TEST_F(ShortcutsTest, TheWheelStepsSlicesAndStopsAtTheEnds)
{
    // Each row starts at a slice, sends its angles one at a time to the view and expects a final
    // index; unlike keys and buttons, the wheel stops at the ends.
    const struct {
        const char *why;
        int start;
        std::vector<int> angles;
        int expected;
    } rows[] = {
        {"one notch towards the user: next", 2, {-120}, 3},
        {"one notch away: previous", 2, {120}, 1},
        {"half a notch waits", 2, {-60}, 2},
        {"two halves make a step", 2, {-60, -60}, 3},
        {"three notches at once", 0, {-360}, 3},
        {"stops at the last", 4, {-120}, 4},
        {"stops at the first", 0, {120, 120}, 0},
    };
    makeSeries(5, 5, 512);
    for (const auto &row : rows) {
        // A new view per row, opened at the row's start slice so partial notches from one row do
        // not carry into the next.
        auto view = open("series-1", row.start);
        view->show();
        // The picture and the canvas leave the plain wheel to the viewer.
        EXPECT_FALSE(wheel(view->scrollView()->imageView(), QPointF(20, 20), row.angles.front())) << row.why;
        EXPECT_FALSE(wheel(view->scrollView(), QPointF(20, 20), row.angles.front())) << row.why;
        EXPECT_EQ(view->index(), row.start) << row.why;
        for (int angle : row.angles)
            EXPECT_TRUE(wheel(view.get(), QPointF(20, 100), angle)) << row.why;
        EXPECT_EQ(view->index(), row.expected) << row.why;
    }
}

TEST_F(ShortcutsTest, CtrlWheelZoomsAroundThePointerAndDoesNotStep)
{
    makeSeries(3, 3, 512);
    auto view = open("series-1");
    view->show();
    VantiroScrollView *canvas = view->scrollView();
    // The fit scale before zooming, the base of the expected 1.1^4.
    const double fit = canvas->zoomScale();
    const QPointF pointer(600, 300);   // canvas coordinates, right of the centre
    // The content point under the pointer before the zoom; the same canvas point must map to it
    // after.
    const QPointF under = canvas->geometryModel().toContent(pointer);
    // The picture passes it on to the canvas, which zooms.
    TapDetectingImageView *image = canvas->imageView();
    // Not accepted by the picture; the exact scale expected below also shows the picture did not
    // zoom on its own as well.
    EXPECT_FALSE(wheel(image, image->mapFrom(canvas, pointer.toPoint()), 480, Qt::ControlModifier));
    EXPECT_TRUE(wheel(canvas, pointer, 480, Qt::ControlModifier));   // 4 notches: x 1.1^4
    // 480 is four notches of 120: 1.1 × 1.1 × 1.1 × 1.1 = 1.4641 times the fit.
    EXPECT_NEAR(canvas->zoomScale(), fit * 1.4641, 1e-9);
    // Ctrl turns the wheel into a zoom only; no slice is stepped.
    EXPECT_EQ(view->index(), 0);
    const QPointF after = canvas->geometryModel().toContent(pointer);
    EXPECT_NEAR(after.x(), under.x(), 1e-6);
    EXPECT_NEAR(after.y(), under.y(), 1e-6);
    // The new scale is saved so the next slice shows at it.
    EXPECT_NEAR(view->savedScale(), canvas->zoomScale(), 1e-9);
}

TEST_F(ShortcutsTest, TheHelpListsTheKeyTableAndTheDocsAgree)
{
    makeSeries(1, 1);
    auto view = open("series-1");
    view->show();
    view->shortcutsButton()->click();
    ASSERT_TRUE(view->shortcutsShown());
    // The help is looked up under the window, not the view, so it is found wherever it is parented
    // there.
    auto *help = view->window()->findChild<ShortcutsHelp *>();
    ASSERT_TRUE(help);
    QStringList shownLines;
    // Labels with an object name are left out; only the unnamed ones carry the key and meaning
    // lines.
    for (QLabel *label : help->findChildren<QLabel *>())
        if (label->objectName().isEmpty())
            shownLines << label->accessibleName();
    // The path is joined at compile time from the source folder the build defines.
    QFile docs(QStringLiteral(LUMORA_SOURCE_DIR "/docs/viewer.md"));
    ASSERT_TRUE(docs.open(QIODevice::ReadOnly));
    const QString doc = QString::fromUtf8(docs.readAll());
    // The help, what is shown on screen and the docs table all come back to the one list of lines.
    for (const shortcuts::Line &line : shortcuts::helpLines()) {
        const QString spoken = line.keys + ": " + line.meaning;
        // Two labels per line, one for the keys and one for the meaning, both speak the whole
        // line.
        EXPECT_EQ(shownLines.count(spoken), 2) << spoken.toStdString();   // keys and meaning
        // The docs must hold the line as a table row in exactly this form.
        EXPECT_TRUE(doc.contains("| " + line.keys + " | " + line.meaning + " |")) << spoken.toStdString();
    }
    // The panel shows every line whole: nothing cut off at the bottom or the right.
    for (QLabel *label : help->findChildren<QLabel *>()) {
        EXPECT_LE(label->geometry().bottom(), help->height()) << label->text().toStdString();
        EXPECT_LE(label->geometry().right(), help->width()) << label->text().toStdString();
        // A label narrower than its size hint would cut its text.
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    }
}

}
