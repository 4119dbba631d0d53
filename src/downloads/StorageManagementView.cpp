/*
 * Builds the storage panel as one styled card and keeps it in step with the disk and the user
 * settings. updateUsage() measures the documents folder with StorageLimits::folderSize() and the
 * free room through the StorageLimits instance, then fills the bar and the text; it runs once on
 * construction and again after deleteAll(). The four limit buttons form an exclusive group whose
 * ids are the indexes of kLimits, so segmentFor(), selectedSegment() and onStudiesControl() all
 * share that order. Delete All and OK only emit signals, and the owner calls deleteAll() to do the
 * deletion.
 */
#include "downloads/StorageManagementView.h"

#include "downloads/StorageLimits.h"
#include "platform/PanelBackground.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Pictures.h"
#include "platform/Settings.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

namespace {
// The stored "MaxNumStudies" values in button order: index i is both the button id and the text
// onStudiesControl(i) writes.
const QStringList kLimits{QStringLiteral("100"), QStringLiteral("250"), QStringLiteral("500"), QStringLiteral("ALL")};

// Gives each label an object name so the card's style sheet selectors (#titleLabel, #infoLabel and
// the rest) reach it.
QLabel *caption(const QString &name, const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}
}

StorageManagementView::StorageManagementView(StorageLimits &limits, QWidget *parent)
    : QWidget(parent), m_limits(limits)
{
    setObjectName(QStringLiteral("StorageManagementView"));
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("card"));
    // A plain QWidget draws no style sheet background unless this attribute is set, so without it
    // the card's fill, border and rounded corners would not show.
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(QStringLiteral(
        "#card { background: #f6f8fb; border-radius: 18px; border: 1px solid #d5dce5; }"
        "QLabel { font-family: 'DejaVu Sans'; color: #1d2733; font-size: 11.25pt; }"
        "#titleLabel { font-size: 21pt; font-weight: bold; color: #1f3b57; }"
        "#currentLabel, #maxStudiesLabel, #deleteLabel { font-size: 12.75pt; font-weight: bold; color: #1f3b57; }"
        "#infoLabel { color: #5b6b7c; }"
        "QProgressBar { border: 1px solid #b8c3d1; border-radius: 6px; background: #ffffff; }"
        "QProgressBar::chunk { background: #239387; border-radius: 5px; }"
        "QPushButton { background: #ffffff; color: #1f3b57; border: 1px solid #b8c3d1; padding: 8px 18px;"
        " font-family: 'DejaVu Sans'; font-size: 12pt; font-weight: bold; border-radius: 10px; }"
        "QPushButton:checked { background: #239387; color: white; border-color: #155e57; }"
        "#deleteButton { color: #a33a3a; border-color: #d9b3b3; }"
        "#okButton { background: #239387; color: white; border-color: #155e57; }"));

    auto *image = new QLabel(m_card);
    image->setObjectName(QStringLiteral("imageView"));
    Pictures::show(image, QStringLiteral("Icon-SourceType-Local.png"));
    auto *title = caption(QStringLiteral("titleLabel"), QStringLiteral("Local Storage"), m_card);
    auto *current = caption(QStringLiteral("currentLabel"), QStringLiteral("Current usage"), m_card);
    m_progress = new QProgressBar(m_card);
    m_progress->setObjectName(QStringLiteral("storageProgress"));
    m_progress->setAccessibleName(QStringLiteral("Storage used"));
    // The bar counts in tenths of a percent, which updateUsage() computes as
    // used/(used+free)*1000.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(18);
    m_info = caption(QStringLiteral("infoLabel"), QString(), m_card);
    auto *maxStudies = caption(QStringLiteral("maxStudiesLabel"), QStringLiteral("Studies kept on this device"), m_card);
    auto *segmentRow = new QHBoxLayout;
    segmentRow->setSpacing(0);
    // Parented to the view rather than the card, since a button group is an object and not a
    // widget; being exclusive, clicking one button unchecks the others.
    m_segments = new QButtonGroup(this);
    m_segments->setObjectName(QStringLiteral("maxStudiesControl"));
    m_segments->setExclusive(true);
    for (int i = 0; i < kLimits.size(); ++i) {
        auto *b = new QPushButton(kLimits[i], m_card);
        b->setObjectName(QStringLiteral("maxStudies%1").arg(kLimits[i]));
        // Index 3 is "ALL", which needs wording of its own.
        b->setAccessibleName(i == 3 ? QStringLiteral("Keep all studies") : QStringLiteral("Keep %1 studies").arg(kLimits[i]));
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        m_segments->addButton(b, i);
        segmentRow->addWidget(b);
    }
    auto *deleteLabel = caption(QStringLiteral("deleteLabel"), QStringLiteral("Delete every downloaded record and image"), m_card);
    m_delete = new QPushButton(QStringLiteral("Delete All"), m_card);
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    m_delete->setAccessibleName(QStringLiteral("Delete all downloaded records and images"));
    m_ok = new QPushButton(QStringLiteral("OK"), m_card);
    m_ok->setObjectName(QStringLiteral("okButton"));
    m_ok->setAccessibleName(QStringLiteral("Close the storage panel"));
    for (QPushButton *b : {m_delete, m_ok})
        b->setCursor(Qt::PointingHandCursor);

    auto *head = new QHBoxLayout;
    head->addWidget(image);
    head->addWidget(title, 1);
    auto *layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(36, 30, 36, 30);
    layout->setSpacing(12);
    layout->addLayout(head);
    layout->addSpacing(8);
    layout->addWidget(current);
    layout->addWidget(m_progress);
    layout->addWidget(m_info);
    layout->addSpacing(12);
    layout->addWidget(maxStudies);
    layout->addLayout(segmentRow);
    layout->addSpacing(12);
    layout->addWidget(deleteLabel);
    layout->addWidget(m_delete, 0, Qt::AlignLeft);
    layout->addSpacing(16);
    layout->addWidget(m_ok, 0, Qt::AlignRight);

    // idClicked carries the id given in addButton(), that is the kLimits index.
    connect(m_segments, &QButtonGroup::idClicked, this, &StorageManagementView::onStudiesControl);
    connect(m_delete, &QPushButton::clicked, this, &StorageManagementView::deleteAllRequested);
    connect(m_ok, &QPushButton::clicked, this, &StorageManagementView::closeRequested);

    updateUsage();
    // Checks the button of the saved limit; an unknown or missing value falls to button 0 ("100").
    // setChecked() does not emit idClicked, so this does not write the setting back.
    m_segments->button(segmentFor(Settings::user(keys::MaxNumStudies)))->setChecked(true);
}

QString StorageManagementView::usageText(qint64 usedMb, qint64 freeMb)
{
    // Example: usedMb 300 and freeMb 2048 give "300MB Utilized of 2.0GB Allocated"; the second
    // figure is the free megabytes over 1024 with one decimal.
    return QStringLiteral("%1MB Utilized of %2GB Allocated").arg(usedMb).arg(double(freeMb) / 1024.0, 0, 'f', 1);
}

int StorageManagementView::segmentFor(const QString &maxNumStudies)
{
    if (maxNumStudies == QLatin1String("ALL"))
        return 3;
    if (maxNumStudies == QLatin1String("500"))
        return 2;
    if (maxNumStudies == QLatin1String("250"))
        return 1;
    return 0;
}

// -1 when no button is checked.
int StorageManagementView::selectedSegment() const { return m_segments->checkedId(); }

void StorageManagementView::updateUsage()
{
    const QString documents = Paths::documentsDir();
    // Both figures are whole megabytes; the size walk covers the whole folder tree and may take a
    // while on a large folder.
    const qint64 used = StorageLimits::folderSize(documents);
    const qint64 free = m_limits.folderFreeSpace(documents);
    LOG(QStringLiteral("size: %1, freeSpace: %2, total available: %3"), used, free, used + free);
    // Example: 300 MB used and 700 MB free give 300/1000*1000 = 300, a bar at 30%. When both are
    // zero the bar shows 0 rather than dividing by zero.
    m_progress->setValue(used + free > 0 ? int(double(used) / double(used + free) * 1000) : 0);
    m_info->setText(usageText(used, free));
    // Screen readers get the same text as the label.
    m_progress->setAccessibleDescription(m_info->text());
}

void StorageManagementView::onStudiesControl(int segment)
{
    // Ignores ids outside the group, such as -1.
    if (segment >= 0 && segment < kLimits.size())
        Settings::setUser(keys::MaxNumStudies, kLimits[segment]);
}

void StorageManagementView::deleteAll()
{
    // Usage is measured again only after the deletion has finished, so the bar shows what is left.
    m_limits.deleteAll();
    updateUsage();
}

void StorageManagementView::paintEvent(QPaintEvent *)
{ paintPanelBackground(this); }

void StorageManagementView::resizeEvent(QResizeEvent *)
{
    placeCard(this, m_card, 560);
}

}
