/*
 * Builds the series panel: a top bar with the record count and filter button, a grid of patient
 * and study facts, the report and study download buttons, the row list, and a loading indicator
 * laid over them. A SeriesList owned by the view does the data work. Its signals drive the
 * spinner, the labels through studyChanged, the rows through redrawRows, and alerts through the
 * optional AlertPresenter, and its download requests are passed on unchanged as the view's own
 * signals. redrawRows keeps the SeriesCell rows while they show the same series ids in the same
 * order and rebuilds them otherwise. Each new cell's buttons are wired to download, stack, header,
 * report or grid requests, keyed by the button's record id.
 */
#include "records/SeriesView.h"

#include "platform/ActivityIndicator.h"
#include "platform/AlertPresenter.h"
#include "platform/ElidedLabel.h"
#include "platform/Pictures.h"
#include "platform/RecordButton.h"
#include "platform/RowList.h"
#include "records/FilterCriteria.h"
#include "records/SeriesCell.h"
#include "records/SeriesList.h"
#include "store/RecordStore.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace lumora {

namespace {

// Gives the study buttons a common look; the accessible name is the visible text, and the minimum
// height keeps both the same size.
RecordButton *studyButton(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new RecordButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(36);
    b->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: #2f6fb0; border: none; border-radius: 6px; font-size: 10.5pt;"
        " font-weight: bold; padding: 0 14px; }"
        "QPushButton:pressed { background: #255a90; }"
        "QPushButton:disabled { color: #7d8893; background: #2c3540; }"));
    return b;
}

}

SeriesView::SeriesView(RecordStore &store, AlertPresenter *alerts, QWidget *parent)
    : QWidget(parent), m_store(store), m_alerts(alerts), m_list(new SeriesList(store, this))
{
    setObjectName(QStringLiteral("SeriesView"));
    setWindowTitle(tr("Series"));
    setAttribute(Qt::WA_StyledBackground);
    // The QLabel rule reaches every label inside the panel, so captions set their own colour to
    // differ.
    setStyleSheet(QStringLiteral("#SeriesView { background: #1d232b; } QLabel { color: #d8dee6; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 12);
    layout->setSpacing(8);

    auto *bar = new QHBoxLayout;
    m_numRecordsLabel = new QLabel(this);
    m_numRecordsLabel->setObjectName(QStringLiteral("numRecordsLabel"));
    m_numRecordsLabel->setStyleSheet(QStringLiteral("font-size: 11pt; font-weight: bold;"));
    // The filter button gets its pictures from changeFilterStatus, which runs at construction and
    // on each show.
    m_filtersButton = new QPushButton(this);
    m_filtersButton->setObjectName(QStringLiteral("filtersButton"));
    m_filtersButton->setAccessibleName(tr("Filters"));
    m_filtersButton->setFlat(true);
    m_filtersButton->setCursor(Qt::PointingHandCursor);
    connect(m_filtersButton, &QPushButton::clicked, this, &SeriesView::onFilters);
    bar->addWidget(m_numRecordsLabel, 1);
    bar->addWidget(m_filtersButton);
    layout->addLayout(bar);

    // Patient and study facts: two columns of caption and value.
    auto *facts = new QGridLayout;
    facts->setHorizontalSpacing(8);
    facts->setVerticalSpacing(3);
    // Captions and object names are paired by index, and the value labels enter m_values in this
    // order, which fillLabels relies on.
    const QStringList captions{tr("Patient"), tr("Patient ID"), tr("Born"), tr("Gender"),
                               tr("Study"), tr("Study date"), tr("Facility"), tr("Modality")};
    const char *names[] = {"patientNameLabel", "patientIdLabel", "dobLabel", "genderLabel",
                           "studyDescLabel", "studyDateLabel", "facilityLabel", "studyModalityLabel"};
    for (int i = 0; i < captions.size(); ++i) {
        auto *caption = new QLabel(captions[i], this);
        caption->setObjectName(QStringLiteral("caption"));
        caption->setStyleSheet(QStringLiteral("color: #7f8d9c; font-size: 9pt;"));
        auto *value = new ElidedLabel(this);
        value->setObjectName(QString::fromLatin1(names[i]));
        // Only the first value, the patient name, is large and bold.
        value->setStyleSheet(i == 0 ? QStringLiteral("color: white; font-size: 12pt; font-weight: bold;")
                                    : QStringLiteral("font-size: 10pt;"));
        value->setTextInteractionFlags(Qt::NoTextInteraction);
        // The first four facts fill columns 0 and 1, and the next four fill columns 2 and 3; for
        // example, i = 5 lands on row 1, caption in column 2 and value in column 3.
        const int column = (i / 4) * 2;
        facts->addWidget(caption, i % 4, column);
        facts->addWidget(value, i % 4, column + 1);
        // Captions are collected so hideLabels can hide them; the values stay visible and are
        // emptied by clearLabels instead.
        m_captions << caption;
        m_values << value;
    }
    // Only the value columns take up spare width.
    facts->setColumnStretch(1, 1);
    facts->setColumnStretch(3, 1);
    // On a wide panel the two columns stay near each other rather than at its two edges.
    auto *factsBox = new QWidget(this);
    factsBox->setObjectName(QStringLiteral("facts"));
    factsBox->setMaximumWidth(960);
    facts->setContentsMargins(0, 0, 0, 0);
    factsBox->setLayout(facts);
    layout->addWidget(factsBox);

    auto *actions = new QBoxLayout(QBoxLayout::LeftToRight);
    // The layout is kept so resizeEvent can change its direction.
    m_actions = actions;
    m_reportButton = studyButton(this, "reportButton", tr("Radiology Report"));
    m_downloadStudy = studyButton(this, "downloadStudy", tr("Download Study"));
    // The record id is read at click time; loadLocalSeries and loadOnlineSeries set it.
    connect(m_reportButton, &QPushButton::clicked, this, [this] { emit openReport(m_reportButton->sRecordId()); });
    connect(m_downloadStudy, &QPushButton::clicked, this, &SeriesView::onDownloadStudy);
    actions->addWidget(m_reportButton, 0, Qt::AlignLeft);
    actions->addWidget(m_downloadStudy, 0, Qt::AlignLeft);
    actions->addStretch(1);
    layout->addLayout(actions);

    auto *separator = new QFrame(this);
    separator->setObjectName(QStringLiteral("separator"));
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("background: #3a4654;"));
    layout->addWidget(separator);
    // The separator is hidden and shown together with the captions.
    m_captions << separator;

    m_recordsPointer = new QLabel(tr("\u2190 Choose a record"), this);
    m_recordsPointer->setObjectName(QStringLiteral("recordsPointer"));
    m_recordsPointer->setStyleSheet(QStringLiteral("font-size: 13.5pt;"));
    m_recordsPointer->hide();
    layout->addWidget(m_recordsPointer);

    m_table = new RowList(this);
    m_table->setObjectName(QStringLiteral("seriesTable"));
    m_table->setAccessibleName(tr("Series"));
    m_table->setStyleSheet(QStringLiteral("#seriesTable, #rows { background: transparent; }"));
    layout->addWidget(m_table, 1);

    // Over the rows, in the middle of the panel.
    m_loading = new ActivityIndicator(this);
    m_loading->setObjectName(QStringLiteral("loading"));
    m_loading->setProperty("lumoraOverlay", true);
    m_loading->resize(m_loading->sizeHint());
    m_loading->hide();

    connect(m_list, &SeriesList::loadingChanged, this, [this](bool on) {
        // It is raised on each change so it stays above the row list, which was created before it.
        m_loading->raise();
        m_loading->setVisible(on);
    });
    connect(m_list, &SeriesList::studyChanged, this, &SeriesView::studyChanged);
    connect(m_list, &SeriesList::rowsChanged, this, &SeriesView::redrawRows);
    connect(m_list, &SeriesList::showAlert, this, [this](int code) {
        // With no presenter, alerts are dropped.
        if (m_alerts)
            m_alerts->showAlert(code);
    });
    // These requests are forwarded signal to signal, so whoever connects to the view receives them
    // unchanged.
    connect(m_list, &SeriesList::saveDICOM, this, &SeriesView::saveDICOM);
    connect(m_list, &SeriesList::showDownloadManager, this, &SeriesView::showDownloadManager);
    connect(m_list, &SeriesList::downloadRadReport, this, &SeriesView::downloadRadReport);

    // Until a study is found, captions and separator are hidden and both study buttons are
    // disabled.
    hideLabels(true);
    changeFilterStatus();
}

SeriesView::~SeriesView() = default;

void SeriesView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The filter state is read again on every show, so a change made while the panel was hidden
    // appears when it returns.
    changeFilterStatus();
}

void SeriesView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // For example, a width of 800 and a spinner 40 wide put it at x = 380.
    m_loading->move((width() - m_loading->width()) / 2, (height() - m_loading->height()) / 2);
    // The study's two buttons stand side by side where they fit, else one above the other.
    const QMargins margins = layout()->contentsMargins();
    // The two buttons' preferred widths plus the spacing are compared with the width inside the
    // margins; with margins of 16 and 16, a panel 900 wide offers 868.
    const int wanted = m_reportButton->sizeHint().width() + m_actions->spacing() + m_downloadStudy->sizeHint().width();
    m_actions->setDirection(width() - margins.left() - margins.right() >= wanted ? QBoxLayout::LeftToRight
                                                                                  : QBoxLayout::TopToBottom);
}

int SeriesView::seriesCount() const { return int(m_list->seriesArray().size()); }

QList<QLabel *> SeriesView::valueLabels() const { return {m_values.begin(), m_values.end()}; }

SeriesCell *SeriesView::cellAt(int row) const { return m_table->rowAs<SeriesCell>(row); }

void SeriesView::loadLocalSeries(const QString &studyId)
{
    // Both buttons take the new id before the lookup, even if the study then turns out to be
    // missing.
    m_reportButton->setSRecordId(studyId);
    m_downloadStudy->setSRecordId(studyId);
    m_list->loadLocalSeries(studyId);
}

void SeriesView::loadOnlineSeries(const QString &studyId)
{
    m_reportButton->setSRecordId(studyId);
    m_downloadStudy->setSRecordId(studyId);
    m_list->loadOnlineSeries(studyId);
}

void SeriesView::studyChanged(bool found)
{
    // Captions and buttons follow the lookup result; the values are filled only for a found study.
    hideLabels(!found);
    if (found)
        fillLabels();
}

namespace {

// "03/14/1950 (75)"; a part that is absent leaves no brackets behind.
QString bornText(const QString &dob, const QString &age)
{
    // Without a date of birth the age is dropped too, and the result is empty.
    if (dob.isEmpty() || age.isEmpty())
        return dob;
    return QStringLiteral("%1 (%2)").arg(dob, age);
}

}

void SeriesView::fillLabels()
{
    const StudyPtr study = m_list->sStudy();
    // A study without an owner gives empty patient fields; the texts follow the caption order of
    // m_values.
    const PatientPtr patient = study ? study->owner() : nullptr;
    const QStringList texts{
        patient ? patient->name() : QString(),
        patient ? patient->patientId() : QString(),
        patient ? bornText(patient->dob(), patient->age()) : QString(),
        patient ? patient->gender() : QString(),
        study->title(), study->date(), study->facility(), study->subtitle()};
    for (int i = 0; i < m_values.size(); ++i)
        m_values[i]->setText(texts[i]);
}

void SeriesView::hideLabels(bool hidden)
{
    for (QWidget *w : m_captions)
        w->setVisible(!hidden);
    m_reportButton->setEnabled(!hidden);
    m_downloadStudy->setEnabled(!hidden);
}

void SeriesView::clearLabels()
{
    for (ElidedLabel *l : m_values)
        l->setText(QStringLiteral(""));
}

void SeriesView::clearTable()
{
    // The list is cleared first, so redrawRows sees no rows and no study, empties the table and
    // disables the study button.
    m_list->clear();
    clearLabels();
    hideLabels(true);
    redrawRows();
}

void SeriesView::refreshTable() { redrawRows(); }

// Enabled only while some row still has images to download.
void SeriesView::updateStudyButton() { m_downloadStudy->setEnabled(m_list->hasIncompleteSeries()); }

void SeriesView::redrawRows()
{
    const auto &rows = m_list->seriesArray();
    // Rows that still show the same series are kept, so a thumbnail on its way is not asked
    // for again.
    bool same = m_table->count() == int(rows.size());
    for (int i = 0; same && i < m_table->count(); ++i)
        same = cellAt(i) && cellAt(i)->property("seriesId").toString() == rows[size_t(i)]->seriesId();
    if (!same) {
        m_table->clear();
        for (size_t i = 0; i < rows.size(); ++i) {
            auto *cell = new SeriesCell(m_store);
            cell->setProperty("seriesId", rows[i]->seriesId());
            // The button pointer is captured, and its record id and tag, set by setSeries, are
            // read when it is clicked.
            connect(cell->downloadButton(), &QPushButton::clicked, this,
                    [this, button = cell->downloadButton()] { onDownloadSeries(button); });
            connect(cell->stackButton(), &QPushButton::clicked, this, [this, button = cell->stackButton()] {
                // A structured report is text: it opens in the report panel, not as images.
                const SeriesPtr series = m_store.getCurrentSeries(button->sRecordId());
                // An SR series, matched after trimming and ignoring case, opens its study's
                // report; a modality without images opens the header; anything else, including an
                // id the store does not find, opens the stack.
                if (series && series->owner() && series->modality().trimmed().compare(QLatin1String("SR"), Qt::CaseInsensitive) == 0)
                    emit openReport(series->owner()->studyId());
                else if (series && SeriesList::holdsNoImages(*series))
                    emit openHeader(button->sRecordId());
                else
                    emit openStack(button->sRecordId());
            });
            connect(cell->gridButton(), &QPushButton::clicked, this,
                    [this, button = cell->gridButton()] { emit openGrid(button->sRecordId()); });
            m_table->append(cell);
        }
    }
    // setSeries runs on every row, kept or new, so state changes show; the study id names the
    // thumbnail folder.
    for (size_t i = 0; i < rows.size(); ++i)
        cellAt(int(i))->setSeries(rows[i], int(i), m_list->studyID());
    if (m_list->sStudy())
        updateStudyButton();
    else
        m_downloadStudy->setEnabled(false);
    // Once rows exist the pointer is hidden.
    if (!rows.empty())
        m_recordsPointer->hide();
}

void SeriesView::onDownloadSeries(RecordButton *button)
{
    // The tag is the row that rowForDownload checks against the series id.
    if (button)
        m_list->onDownloadSeries(button->sRecordId(), button->tag());
}

void SeriesView::onDownloadStudy() { m_list->onDownloadStudy(); }

void SeriesView::changeFilterStatus()
{
    // The filter snapshot is read on every call; each state sets a normal and a pressed picture.
    if (FilterSnapshot::read().active())
        Pictures::show(m_filtersButton, QStringLiteral("button-top-bar-filters-set.png"),
                       QStringLiteral("button-top-bar-filters-set-click.png"));
    else
        Pictures::show(m_filtersButton, QStringLiteral("button-top-bar-filters.png"),
                       QStringLiteral("button-top-bar-filters-click.png"));
}

}
