#pragma once
#include "store/Records.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <memory>

namespace lumora {

class LumoraViewController;
class RecordStore;

// DICOM files opened from the command line or the desktop's "open with": one series in a
// record store of its own, in memory, so nothing of it reaches the user's store file, record
// list or documents folder. Its instances name the files where they lie (absolute paths);
// nothing is copied. The records belong to no account.
class LocalOpening {
public:
    LocalOpening();
    ~LocalOpening();

    // Reads `paths`: a file is taken whatever its name, a folder is searched at all depths for
    // "*.dcm". Files that are not DICOM are passed over. The series of the first DICOM file
    // is kept, its slices in instance-number order (slice order among equals). False, with
    // *error set, when no DICOM file is found.
    bool load(const QStringList &paths, QString *error = nullptr);

    RecordStore *store() const { return m_store.get(); }
    SeriesPtr series() const { return m_series; }
    // How many series the files held (only the first is shown).
    int seriesFound() const { return m_seriesFound; }

private:
    std::unique_ptr<RecordStore> m_store;
    SeriesPtr m_series;
    int m_seriesFound = 0;
};

// What the stack viewer's panel is opened with for a local series: the store it lives in and
// its id (a plain series id opens the user's store).
struct LocalSeriesRef {
    RecordStore *store = nullptr;
    QString seriesId;
};

// Shows a loaded opening in the stack viewer as soon as the home screen is up (at once when it
// already is); `back` then leads to the record list. `opening` must outlive the panel.
void showLocalOpening(LumoraViewController &vc, const LocalOpening &opening);

}

Q_DECLARE_METATYPE(lumora::LocalSeriesRef)
