#include "server/XmlNode.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumora {

namespace {

QString fromXml(const xmlChar *text) { return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString(); }

// Answers and manifests nest a dozen levels; the tree is searched and freed by recursion, so
// deeper input is refused rather than allowed to exhaust the stack.
constexpr int kMaxDepth = 256;

// Builds XmlNodes straight from the parser's events: no libxml2 tree is made, walked and
// freed on the way (that was half the cost of reading an answer). The tree is the one
// libxml2 would build: adjacent text in one node (a CDATA section a node of its own),
// comments and processing instructions as Other nodes, attributes with their references
// replaced, namespace declarations left out. Answers repeat the same few element names and
// the same indentation thousands of times: each distinct text of those is made into a
// QString once and shared (QString is implicitly shared).
class Builder {
public:
    explicit Builder(xmlParserCtxtPtr ctxt) : m_ctxt(ctxt) {}

    static Builder &of(void *context) { return *static_cast<Builder *>(static_cast<xmlParserCtxtPtr>(context)->_private); }

    void startElement(const xmlChar *localName, int attributeCount, const xmlChar **attributes)
    {
        flushText();
        XmlNode *node = nullptr;
        if (m_open.empty()) {
            if (m_haveRoot)
                return;  // the parser refuses a second root itself
            m_haveRoot = true;
            node = &m_root;
        } else {
            if (!deeper())
                return;
            m_open.back()->children.emplace_back();
            node = &m_open.back()->children.back();
        }
        node->type = XmlNode::Type::Element;
        node->name = name(localName);  // libxml2 keeps the prefix apart
        for (int i = 0; i < attributeCount; ++i) {
            const xmlChar **a = attributes + 5 * i;  // local name, prefix, URI, value, value end
            node->attributes.emplace_back(name(a[0]), attributeValue(a[3], int(a[4] - a[3])));
        }
        m_open.push_back(node);
    }

    void endElement()
    {
        flushText();
        if (!m_open.empty())
            m_open.pop_back();
    }

    void characters(const xmlChar *text, int length, bool cdata)
    {
        if (m_open.empty())
            return;
        if (m_textOpen && m_textIsCdata != cdata)
            flushText();
        if (!m_textOpen) {
            if (!deeper())
                return;
            m_textOpen = true;
            m_textIsCdata = cdata;
        }
        m_text.append(reinterpret_cast<const char *>(text), size_t(length));
    }

    // A comment, a processing instruction, an entity reference.
    void other()
    {
        flushText();
        if (m_open.empty() || !deeper())
            return;
        m_open.back()->children.emplace_back().type = XmlNode::Type::Other;
    }

    bool tooDeep() const { return m_tooDeep; }
    bool haveRoot() const { return m_haveRoot; }
    XmlNode takeRoot() { return std::move(m_root); }

    bool dtdRefused = false;

private:
    // A child of the innermost open element is one level below it; refused at kMaxDepth.
    bool deeper()
    {
        if (int(m_open.size()) >= kMaxDepth) {
            m_tooDeep = true;
            xmlStopParser(m_ctxt);
            return false;
        }
        return true;
    }

    void flushText()
    {
        if (!m_textOpen)
            return;
        m_textOpen = false;
        XmlNode &node = m_open.back()->children.emplace_back();
        node.type = XmlNode::Type::Text;
        node.data = text(m_text);
        m_text.clear();
    }

    // Names come from the parser's dictionary: one pointer per distinct name.
    const QString &name(const xmlChar *n)
    {
        auto it = m_names.find(n);
        if (it == m_names.end())
            it = m_names.emplace(n, fromXml(n)).first;
        return it->second;
    }

    QString text(const std::string &bytes)
    {
        if (!std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }))
            return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
        auto it = m_blanks.find(bytes);
        if (it == m_blanks.end())
            it = m_blanks.emplace(bytes, QString::fromLatin1(bytes.data(), qsizetype(bytes.size()))).first;
        return it->second;
    }

    // The value as libxml2's tree holds it: references replaced.
    QString attributeValue(const xmlChar *value, int length)
    {
        if (!std::memchr(value, '&', size_t(length)))
            return QString::fromUtf8(reinterpret_cast<const char *>(value), length);
        xmlNode *list = xmlStringLenGetNodeList(m_ctxt->myDoc, value, length);
        xmlChar *text = xmlNodeListGetString(m_ctxt->myDoc, list, 1);
        QString out = fromXml(text);
        xmlFree(text);
        xmlFreeNodeList(list);
        return out;
    }

    xmlParserCtxtPtr m_ctxt;
    XmlNode m_root;
    bool m_haveRoot = false;
    bool m_tooDeep = false;
    std::vector<XmlNode *> m_open;   // the open elements, the root first
    std::string m_text;              // the text node being read in the innermost element
    bool m_textOpen = false;
    bool m_textIsCdata = false;
    std::unordered_map<const xmlChar *, QString> m_names;
    std::map<std::string, QString, std::less<>> m_blanks;
};

void appendText(const XmlNode &node, QString &out)
{
    if (node.type == XmlNode::Type::Text)
        out += node.data;
    for (const XmlNode &c : node.children)
        appendText(c, out);
}

const XmlNode *findElement(const XmlNode &node, const QString &name)
{
    for (const XmlNode &c : node.children)
        if (c.isElement() && c.name == name)
            return &c;
    for (const XmlNode &c : node.children)
        if (c.isElement())
            if (const XmlNode *hit = findElement(c, name))
                return hit;
    return nullptr;
}

std::optional<QString> findValue(const XmlNode &node, const QString &name)
{
    for (const auto &[attr, value] : node.attributes)
        if (attr == name)
            return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    for (const XmlNode &c : node.children)
        if (c.isElement() && c.name == name) {
            QString text = c.text();
            return text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
        }
    for (const XmlNode &c : node.children)
        if (c.isElement())
            if (auto hit = findValue(c, name))
                return hit;
    return std::nullopt;
}

}

QString XmlNode::text() const
{
    if (type == Type::Text)
        return data;
    QString out;
    appendText(*this, out);
    return out;
}

std::optional<QString> XmlNode::value(const QString &name) const
{
    if (!isElement() || name.contains(QLatin1Char(':')))
        return std::nullopt;
    return findValue(*this, name);
}

const XmlNode *XmlNode::element(const QString &name) const
{
    if (!isElement() || name.contains(QLatin1Char(':')))
        return nullptr;
    return findElement(*this, name);
}

std::optional<XmlNode> XmlNode::parse(const QByteArray &bytes, QString *error)
{
    if (bytes.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("The answer is empty.");
        return std::nullopt;
    }
    static const bool initialised = [] { xmlInitParser(); return true; }();
    (void)initialised;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        if (error)
            *error = QStringLiteral("The XML parser could not be made.");
        return std::nullopt;
    }
    Builder builder(ctxt);
    ctxt->_private = &builder;
    xmlSAXHandler *sax = ctxt->sax;
    // Neither answers nor manifests carry a document type declaration; one is refused as soon
    // as it begins, before any entity it declares is read, so nothing is expanded (billion
    // laughs) and nothing external is loaded.
    sax->internalSubset = [](void *context, const xmlChar *, const xmlChar *, const xmlChar *) {
        Builder::of(context).dtdRefused = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
    };
    sax->startElementNs = [](void *context, const xmlChar *localName, const xmlChar *, const xmlChar *, int, const xmlChar **,
                             int attributeCount, int, const xmlChar **attributes) {
        Builder::of(context).startElement(localName, attributeCount, attributes);
    };
    sax->endElementNs = [](void *context, const xmlChar *, const xmlChar *, const xmlChar *) { Builder::of(context).endElement(); };
    sax->characters = [](void *context, const xmlChar *text, int length) { Builder::of(context).characters(text, length, false); };
    sax->ignorableWhitespace = sax->characters;
    sax->cdataBlock = [](void *context, const xmlChar *text, int length) { Builder::of(context).characters(text, length, true); };
    sax->comment = [](void *context, const xmlChar *) { Builder::of(context).other(); };
    sax->processingInstruction = [](void *context, const xmlChar *, const xmlChar *) { Builder::of(context).other(); };
    sax->reference = [](void *context, const xmlChar *) { Builder::of(context).other(); };
    // No network, no entity substitution, no DTD loading; XML_PARSE_HUGE stays off, so
    // libxml2 keeps its own limits on depth and on the size of a single text. The document
    // it returns is empty (the handlers above build the tree); it says the input was well
    // formed.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDoc *doc = xmlCtxtReadMemory(ctxt, bytes.constData(), int(bytes.size()), "answer.xml", nullptr, options);
    const bool parsed = doc && !builder.dtdRefused && !builder.tooDeep() && builder.haveRoot();
    if (!parsed) {
        if (error) {
            const xmlError *e = xmlCtxtGetLastError(ctxt);
            *error = builder.dtdRefused ? QStringLiteral("The answer declares a document type, which is refused.")
                : builder.tooDeep()     ? QStringLiteral("The answer nests elements more than %1 deep.").arg(kMaxDepth)
                                        : QStringLiteral("The answer is not well-formed XML: %1")
                                      .arg(e && e->message ? QString::fromUtf8(e->message).trimmed()
                                                           : QStringLiteral("no root element"));
        }
        if (doc)
            xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        return std::nullopt;
    }
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return builder.takeRoot();
}

}
