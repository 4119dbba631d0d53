// An RTF document -> unrtf (run on the scratch file, with a time limit) -> the HTML the
// document view shows. Each input starts the converter program, so runs are slow.
#include "FuzzSupport.h"

#include "records/DocumentConverter.h"

#include <QEventLoop>
#include <QTimer>

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    DocumentConverter::setTimeLimitForTesting(5000);
    const QString path = fuzz::scratchFile(data, size, QStringLiteral(".rtf"));

    DocumentConverter converter;
    QEventLoop loop;
    int renditions = 0;
    QObject::connect(&converter, &DocumentConverter::converted, &loop, [&](const DocumentRendition &r) {
        ++renditions;
        fuzz::check(r.kind == DocumentRendition::Kind::Html || r.kind == DocumentRendition::Kind::Unsupported,
                    "RTF shown as something other than HTML");
        fuzz::check(r.kind != DocumentRendition::Kind::Unsupported || !r.reason.isEmpty(),
                    "an unshown RTF without a reason");
        loop.quit();
    });
    converter.convert(QStringLiteral("application/rtf"), fuzz::bytes(data, size), path);
    // The converter's own time limit ends every run; this guard only stops a hang of ours.
    QTimer::singleShot(20000, &loop, [] { fuzz::fail("no rendition within 20 s"); });
    if (renditions == 0)
        loop.exec();
    fuzz::check(renditions == 1, "not exactly one rendition");
    return 0;
}
