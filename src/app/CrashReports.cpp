/*
 * Reads back the crash reports that CrashCapture writes and turns their raw addresses into
 * function names for the alert and the upload. collectCrashReports clears cut-short and unparsable
 * files from the folder and parses the rest through CrashReport::parse. text() rebuilds a report's
 * lines by calling symbolised(). symbolised() hands each module that holds a frame to libdwfl, at
 * the load bias that loadBias computes from the module's ELF program headers. Modules whose path
 * was replaced by the hidden marker are found again in the running process by localModule. Source
 * paths under hidden folders are shortened by shownPath, in the same way capture shortens module
 * paths.
 */
#include "app/CrashReports.h"

#include "app/CrashCapture.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <gelf.h>
#include <memory>
#include <unistd.h>

namespace lumora {

namespace {

// Reads a report number as hexadecimal, with or without its 0x prefix: both "0x1f" and "1f" give
// 31. *ok is false when the digits do not parse.
quint64 number(const QString &text, bool *ok)
{
    return text.startsWith(QLatin1String("0x")) ? text.mid(2).toULongLong(ok, 16) : text.toULongLong(ok, 16);
}

// Falls back to the mangled name when __cxa_demangle fails (status not 0), so plain C symbols such
// as "main" come through unchanged; the buffer it allocates is freed with std::free by the
// unique_ptr.
QString demangled(const char *name)
{
    if (!name)
        return QStringLiteral("??");
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

// A source file under a hidden folder goes by its name alone, like the modules.
QString shownPath(const QString &path)
{
    // The trailing slash keeps a sibling such as /home/ann2 from matching /home/ann; a match keeps
    // only the file name, after the hidden marker.
    for (const QString &folder : crashcapture::hiddenFolders())
        if (path.startsWith(folder + QLatin1Char('/')))
            return QLatin1String(crashcapture::kHidden) + QFileInfo(path).fileName();
    return path;
}

// The module of the running process with this file name: where a module under a hidden
// folder is found again (the program itself, most often).
QString localModule(const QString &name)
{
    // The program's own executable is checked first. Otherwise the first mapping in
    // /proc/self/maps whose path ends in this file name is used, and an empty string means none
    // matched.
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (QFileInfo(self).fileName() == name)
        return self;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly | QIODevice::Text))
        for (const QByteArray &line : maps.readAll().split('\n')) {
            // A maps line ends with the path, which starts at its first slash; anonymous mappings
            // have no slash and are skipped.
            const qsizetype slash = line.indexOf('/');
            if (slash > 0 && QFileInfo(QString::fromUtf8(line.mid(slash))).fileName() == name)
                return QString::fromUtf8(line.mid(slash));
        }
    return {};
}

// The load bias of a module whose code segment at file offset `offset` was mapped at `start`.
std::optional<quint64> loadBias(const QString &path, quint64 start, quint64 offset)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // libelf needs elf_version called before elf_begin.
    elf_version(EV_CURRENT);
    Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
    std::optional<quint64> bias;
    size_t count = 0;
    if (elf && elf_getphdrnum(elf, &count) == 0) {
        GElf_Ehdr eh;
        // Only ET_DYN objects (shared libraries, position-independent programs) are relocated; a
        // fixed-address executable gets bias 0.
        const bool shared = gelf_getehdr(elf, &eh) && eh.e_type == ET_DYN;
        for (size_t i = 0; i < count && !bias; ++i) {
            GElf_Phdr ph;
            if (!gelf_getphdr(elf, int(i), &ph) || ph.p_type != PT_LOAD || !(ph.p_flags & PF_X))
                continue;
            // The mapping starts at the page of the segment's first byte.
            const quint64 pageOffset = ph.p_offset & ~quint64(0xFFF);
            // The recorded mapping offset is page-aligned, so it is compared with both the
            // segment's page and its exact offset.
            if (pageOffset != offset && ph.p_offset != offset)
                continue;
            // Example: a segment at p_offset 0x1000 and p_vaddr 0x1000, mapped at start
            // 0x7f0000001000 with offset 0x1000, gives bias 0x7f0000000000, where the file's
            // address 0 lies. The first executable segment that matches ends the loop.
            bias = shared ? start + (ph.p_offset - offset) - ph.p_vaddr : 0;
        }
    }
    if (elf)
        elf_end(elf);
    ::close(fd);
    return bias;
}

}

std::optional<CrashReport> CrashReport::parse(const QByteArray &bytes)
{
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    // Fewer than three lines cannot hold the first line, a section and the end line.
    if (lines.size() < 3 || lines.first() != QLatin1String(crashcapture::kFirstLine))
        return std::nullopt;
    qsizetype last = lines.size() - 1;
    // Blank lines after the end line, such as the empty string after the final newline, are
    // skipped before the end line is checked.
    while (last > 0 && lines[last].isEmpty())
        --last;
    if (lines[last] != QLatin1String(crashcapture::kEndLine))
        return std::nullopt;
    CrashReport r;
    enum { Head, Frames, Modules, Actions } section = Head;
    int sections = 0;
    for (qsizetype i = 1; i < last; ++i) {
        const QString &line = lines[i];
        // Each heading line switches the section and is counted; the check after the loop wants a
        // count of three.
        if (line == QLatin1String("frames:") || line == QLatin1String("modules:") || line == QLatin1String("actions:")) {
            section = line.startsWith(QLatin1Char('f')) ? Frames : line.startsWith(QLatin1Char('m')) ? Modules : Actions;
            ++sections;
            continue;
        }
        bool ok = true;
        switch (section) {
        case Head: {
            const qsizetype colon = line.indexOf(QLatin1String(": "));
            // A head line without "key: value" rejects the whole report; unknown keys are ignored.
            if (colon <= 0)
                return std::nullopt;
            const QString key = line.left(colon), value = line.mid(colon + 2);
            if (key == QLatin1String("version")) r.version = value;
            else if (key == QLatin1String("build-id")) r.buildId = value;
            else if (key == QLatin1String("program")) r.program = value;
            else if (key == QLatin1String("reason")) r.reason = value;
            else if (key == QLatin1String("code")) r.code = value;
            else if (key == QLatin1String("address")) r.address = value;
            break;
        }
        case Frames: {
            const QStringList parts = line.split(QLatin1Char(' '));
            // Each frame line is "pc ADDRESS" for the faulting instruction or "ret ADDRESS" for a
            // return address; anything else rejects the report.
            if (parts.size() != 2 || (parts[0] != QLatin1String("pc") && parts[0] != QLatin1String("ret")))
                return std::nullopt;
            r.frames << Frame{number(parts[1], &ok), parts[0] == QLatin1String("pc")};
            break;
        }
        case Modules: {
            // start-end perms offset path
            const QStringList parts = line.split(QLatin1Char(' '));
            const QStringList range = parts.value(0).split(QLatin1Char('-'));
            if (parts.size() < 4 || range.size() != 2)
                return std::nullopt;
            Module m;
            bool a = true, b = true, c = true;
            m.start = number(range[0], &a);
            m.end = number(range[1], &b);
            m.offset = number(parts[2], &c);
            // The path is everything after the third space-separated field, so paths that hold
            // spaces are kept whole.
            m.path = parts.mid(3).join(QLatin1Char(' '));
            // A range whose end is not above its start, such as 0x2000-0x1000, rejects the report.
            ok = a && b && c && m.end > m.start;
            r.modules << m;
            break;
        }
        case Actions: r.actions << line; break;
        }
        if (!ok)
            return std::nullopt;
    }
    // A report also needs a reason and at least one frame.
    if (sections != 3 || r.reason.isEmpty() || r.frames.isEmpty())
        return std::nullopt;
    return r;
}

QStringList CrashReport::symbolised() const
{
    // The callbacks let libdwfl find ELF and debug information by build id and standard paths; the
    // modules themselves are reported below, each by path and bias.
    static const Dwfl_Callbacks callbacks = {
        dwfl_build_id_find_elf, dwfl_standard_find_debuginfo, dwfl_offline_section_address, nullptr};
    std::unique_ptr<Dwfl, void (*)(Dwfl *)> dwfl(dwfl_begin(&callbacks), dwfl_end);
    // names holds each module's file name, with a note added when the program's build id differs;
    // it is indexed like modules.
    QStringList names(modules.size());
    if (dwfl) {
        dwfl_report_begin(dwfl.get());
        for (qsizetype i = 0; i < modules.size(); ++i) {
            const Module &m = modules[i];
            names[i] = QFileInfo(m.path).fileName();
            // Only the modules the frames lie in are read.
            if (std::none_of(frames.begin(), frames.end(), [&m](const Frame &f) { return f.address >= m.start && f.address < m.end; }))
                continue;
            QString path = m.path;
            if (path.startsWith(QLatin1String(crashcapture::kHidden)))
                path = localModule(path.mid(int(std::strlen(crashcapture::kHidden))));
            const std::optional<quint64> bias = path.isEmpty() ? std::nullopt : loadBias(path, m.start, m.offset);
            if (!bias)
                continue;
            const QByteArray file = QFile::encodeName(path);
            Dwfl_Module *mod = dwfl_report_elf(dwfl.get(), file.constData(), file.constData(), -1, *bias, false);
            // The program rebuilt since the crash: its symbols would name the wrong functions.
            if (mod && m.path == program && buildId != QLatin1String("none")) {
                const unsigned char *bits = nullptr;
                GElf_Addr vaddr = 0;
                const int n = dwfl_module_build_id(mod, &bits, &vaddr);
                // The id read from the file is compared as lowercase hex with the report's
                // build-id line; a missing id also counts as a difference.
                if (n <= 0 || QByteArray(reinterpret_cast<const char *>(bits), n).toHex() != buildId.toLatin1())
                    names[i] += QStringLiteral(" (build id differs, not symbolised)");
            }
        }
        dwfl_report_end(dwfl.get(), nullptr, nullptr);
    }

    QStringList out;
    for (qsizetype n = 0; n < frames.size(); ++n) {
        const Frame &f = frames[n];
        QString line = QStringLiteral("#%1 0x%2").arg(n).arg(f.address, 0, 16);
        qsizetype index = -1;
        for (qsizetype i = 0; i < modules.size(); ++i)
            if (f.address >= modules[i].start && f.address < modules[i].end)
                index = i;
        if (index < 0) {
            out << line + QStringLiteral(" ??");
            continue;
        }
        // A return address points after its call: look up the call itself.
        const quint64 lookup = f.exact ? f.address : f.address - 1;
        Dwfl_Module *mod = dwfl && !names[index].contains(QLatin1String("differs")) ? dwfl_addrmodule(dwfl.get(), lookup) : nullptr;
        line += QLatin1Char(' ') + (mod ? demangled(dwfl_module_addrname(mod, lookup)) : QStringLiteral("??"));
        if (mod)
            if (Dwfl_Line *src = dwfl_module_getsrc(mod, lookup)) {
                int lineNo = 0;
                if (const char *file = dwfl_lineinfo(src, nullptr, &lineNo, nullptr, nullptr, nullptr))
                    line += QStringLiteral(" (%1:%2)").arg(shownPath(QString::fromUtf8(file))).arg(lineNo);
            }
        line += QStringLiteral(" in ") + names[index];
        out << line;
    }
    return out;
}

QString CrashReport::text() const
{
    // The program line shows only the file name of the program's path.
    QStringList lines{QLatin1String(crashcapture::kFirstLine),
                      QStringLiteral("version: ") + version,
                      QStringLiteral("build-id: ") + buildId,
                      QStringLiteral("program: ") + QFileInfo(program).fileName(),
                      QStringLiteral("reason: ") + reason};
    // The code and address lines are written together, and only when the report had a code.
    if (!code.isEmpty())
        lines << QStringLiteral("code: ") + code << QStringLiteral("address: ") + address;
    lines << QStringLiteral("frames:") << symbolised() << QStringLiteral("modules:");
    for (const Module &m : modules)
        lines << QStringLiteral("0x%1-0x%2 %3").arg(m.start, 0, 16).arg(m.end, 0, 16).arg(m.path);
    lines << QStringLiteral("actions:") << actions << QLatin1String(crashcapture::kEndLine);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QList<CrashReport> collectCrashReports(const QString &folder, int keep)
{
    QDir dir(folder);
    // A report still being written when the process ended.
    for (const QString &part : dir.entryList({QStringLiteral("*.crash.part")}, QDir::Files)) {
        LOG(QStringLiteral("Removing a crash report that was cut short"));
        dir.remove(part);
    }
    QList<CrashReport> whole;
    // Files are read in name order; the list keeps that order, and trimming removes from its
    // front.
    for (const QString &name : dir.entryList({QStringLiteral("*.crash")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        std::optional<CrashReport> report;
        // A file that cannot be opened, or that is 4 MiB or larger, is treated as damaged without
        // being read.
        if (file.open(QIODevice::ReadOnly) && file.size() < 4 * 1024 * 1024)
            report = CrashReport::parse(file.readAll());
        file.close();
        if (!report) {
            LOG(QStringLiteral("Removing a damaged crash report"));
            dir.remove(name);
            continue;
        }
        report->file = file.fileName();
        whole << *report;
    }
    // Example: 12 whole reports with keep 10 deletes the files of the first two in the list.
    while (whole.size() > keep)
        QFile::remove(whole.takeFirst().file);
    return whole;
}

}
