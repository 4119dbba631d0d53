// Plain text, HTML and other text documents -> the text the document view shows. The first
// byte picks the declared type, the rest is the document.
#include "FuzzSupport.h"

#include "records/DocumentConverter.h"

#include <QStringList>

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    if (size == 0)
        return 0;
    static const QStringList types = {QStringLiteral("text/plain"), QStringLiteral("text/html; charset=utf-8"),
                                      QStringLiteral("application/xhtml+xml"), QStringLiteral("application/json"),
                                      QStringLiteral("text/csv"), QStringLiteral("application/xml")};
    const QString type = types.at(data[0] % types.size());
    const QByteArray bytes = fuzz::bytes(data + 1, size - 1);
    const QString path = fuzz::scratchFile(data + 1, size - 1, QStringLiteral(".txt"));

    DocumentConverter converter;
    DocumentRendition result;
    int renditions = 0;
    QObject::connect(&converter, &DocumentConverter::converted, [&](const DocumentRendition &r) {
        result = r;
        ++renditions;
    });
    converter.convert(type, bytes, path);
    // Text needs no converter program: the rendition arrives at once.
    fuzz::check(renditions == 1, "text conversion did not finish at once");
    fuzz::check(result.kind == DocumentRendition::Kind::Html || result.kind == DocumentRendition::Kind::Text,
                "text document not shown as text");
    fuzz::check(!result.text.contains(QChar(0)), "a NUL character in the shown text");
    return 0;
}
