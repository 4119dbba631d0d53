// lumora-dicomtool: the DICOM layer from the command line.
//
//   lumora-dicomtool header FILE              data set and meta information as JSON
//   lumora-dicomtool render FILE OUT.png      16-bit grey or RGB render, min-max window
//   lumora-dicomtool thumbnail FILE OUT.png   the 192 x 180 fit of the grid
//   lumora-dicomtool series FOLDER...         series found, slices in slice order

#include "dicom/iiDcmFileset.h"
#include "dicom/ThumbnailMaker.h"
#include "dicom/iiDcmSlice.h"
#include "platform/AlertSink.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace lumora;

namespace {

// Prints the message to stderr with the tool's name in front and returns 1, so each command can
// end with `return fail(...)` and the process exits with status 1.
int fail(const QString &message)
{
    std::fprintf(stderr, "lumora-dicomtool: %s\n", qPrintable(message));
    return 1;
}

QJsonObject toJson(const iiDcmDictionary::Map &map)
{
    QJsonObject object;   // keys come out sorted
    // Copies every key and value of the dictionary map into the JSON object; QJsonObject::insert
    // replaces on an equal key, so the object holds one value per key.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

void print(const QJsonDocument &doc)
{
    std::fputs(doc.toJson(QJsonDocument::Indented).constData(), stdout);
}

int header(const QString &file)
{
    iiDcmDictionary dictionary(file);
    // metaDataSet() is tested for emptiness before use; an unreadable file ends the command here
    // with exit status 1 and no JSON on stdout.
    const auto dataset = dictionary.metaDataSet();
    if (!dataset)
        return fail(QStringLiteral("cannot read DICOM file %1").arg(file));
    QJsonObject out;
    out.insert(QStringLiteral("dataset"), toJson(*dataset));
    // Missing meta information is not an error: value_or yields an empty map, so "meta" is always
    // present, possibly as {}.
    out.insert(QStringLiteral("meta"), toJson(dictionary.metaInformation().value_or(iiDcmDictionary::Map())));
    print(QJsonDocument(out));
    return 0;
}

int render(const QString &file, const QString &out)
{
    iiDcmSlice slice(file);
    // A null image means the slice could not be rendered. The image is not freed here and is only
    // used while `slice` is alive.
    const QImage *image = slice.sliceAsCGImageRef(true);
    if (!image)
        return fail(QStringLiteral("cannot render DICOM file %1").arg(file));
    if (!image->save(out, "PNG"))
        return fail(QStringLiteral("cannot write %1").arg(out));
    return 0;
}

// The application's own thumbnail maker, so the tool shows what the grid stores.
int thumbnail(const QString &file, const QString &out)
{
    // A null result from ThumbnailMaker::write counts as failure; anything else exits with 0.
    return ThumbnailMaker::write(file, out).isNull() ? fail(QStringLiteral("cannot make a thumbnail of %1").arg(file)) : 0;
}

int series(const QStringList &paths)
{
    // A null fileset is the only failure case; the message lists every given path joined by single
    // spaces.
    const std::unique_ptr<iiDcmFileset> fileset = iiDcmFileset::fromPaths(paths);
    if (!fileset)
        return fail(QStringLiteral("no DICOM files (*.dcm) found in %1").arg(paths.join(QLatin1Char(' '))));
    QJsonArray list;
    // One JSON entry per series, with its slices in the order s->slices() returns them.
    for (const auto &s : fileset->series()) {
        QJsonArray slices;
        for (const auto &slice : s->slices()) {
            QJsonObject item;
            item.insert(QStringLiteral("file"), slice->filename());
            item.insert(QStringLiteral("instanceNumber"), slice->sliceInstanceNumber());
            // Cast to double because QJsonObject stores numbers as double.
            item.insert(QStringLiteral("sliceLocation"), double(slice->sliceLocation()));
            slices.append(item);
        }
        QJsonObject entry;
        // The series key is read from the first slice's dictionary, so all slices of a series
        // share the key shown.
        entry.insert(QStringLiteral("seriesKey"), s->slice(0)->dicomDictionary().seriesUid());
        entry.insert(QStringLiteral("slices"), slices);
        list.append(entry);
    }
    print(QJsonDocument(list));
    return 0;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Routes alerts from the DICOM layer to stderr as "title: message"; the ": " is dropped when
    // the message is empty, and the third argument is ignored.
    AlertSink::install([](const QString &title, const QString &message, const QString &) {
        std::fprintf(stderr, "%s%s%s\n", qPrintable(title), message.isEmpty() ? "" : ": ", qPrintable(message));
    });
    // Drops the program name. args.value(0) gives an empty string when no arguments are given,
    // which matches no command and falls through to the usage line.
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    // Each command needs its exact argument count; for example "render a.dcm" without an output
    // file also ends at the usage line.
    if (command == QLatin1String("header") && args.size() == 2)
        return header(args[1]);
    if (command == QLatin1String("render") && args.size() == 3)
        return render(args[1], args[2]);
    if (command == QLatin1String("thumbnail") && args.size() == 3)
        return thumbnail(args[1], args[2]);
    // series takes one or more folders, all passed on together.
    if (command == QLatin1String("series") && args.size() >= 2)
        return series(args.mid(1));
    std::fprintf(stderr, "usage: lumora-dicomtool header FILE | render FILE OUT.png | thumbnail FILE OUT.png | series FOLDER...\n");
    // Exit status 2 marks a usage error, apart from 1 for a command that failed.
    return 2;
}
