/*
 * Builds the placeholder detail panel: a top bar with the record count label and the filter
 * button, and a pointer label below it that starts hidden. A click on the button is re-emitted as
 * onFilters. The button's picture follows the saved filter state, which is read when the panel is
 * built and again every time it is shown.
 */
#include "records/RecordsDetailView.h"

#include "platform/Pictures.h"
#include "records/FilterCriteria.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

RecordsDetailView::RecordsDetailView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SeriesView"));
    setWindowTitle(tr("Series"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#SeriesView { background: #1d232b; } QLabel { color: #d8dee6; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 16);
    auto *bar = new QHBoxLayout;
    m_numRecordsLabel = new QLabel(this);
    m_numRecordsLabel->setObjectName(QStringLiteral("numRecordsLabel"));
    m_numRecordsLabel->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold;"));
    m_filterButton = new QPushButton(this);
    m_filterButton->setObjectName(QStringLiteral("filterButton"));
    m_filterButton->setAccessibleName(tr("Filters"));
    connect(m_filterButton, &QPushButton::clicked, this, &RecordsDetailView::onFilters);
    bar->addWidget(m_numRecordsLabel, 1);
    bar->addWidget(m_filterButton);
    layout->addLayout(bar);
    // Added to the layout now but hidden further down; recordsPointer() hands it out to be shown
    // later.
    m_recordsPointer = new QLabel(tr("\u2190 Choose a record"), this);
    m_recordsPointer->setObjectName(QStringLiteral("recordsPointer"));
    m_recordsPointer->setStyleSheet(QStringLiteral("font-size: 18px;"));
    layout->addWidget(m_recordsPointer);
    layout->addStretch(1);
    m_recordsPointer->hide();
    changeFilterStatus();
}

void RecordsDetailView::changeFilterStatus()
{
    // Active filters show the "set" pair of pictures, otherwise the plain pair; each pair is the
    // normal picture followed by the pressed one.
    if (FilterSnapshot::read().active())
        Pictures::show(m_filterButton, QStringLiteral("button-top-bar-filters-set.png"),
                       QStringLiteral("button-top-bar-filters-set-click.png"));
    else
        Pictures::show(m_filterButton, QStringLiteral("button-top-bar-filters.png"),
                       QStringLiteral("button-top-bar-filters-click.png"));
}

void RecordsDetailView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The filters can change while the panel is hidden, so their state is read again on each show.
    changeFilterStatus();
}

}
