#pragma once
#include "server/XmlNode.h"

#include <QString>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace lumora {

// XML escaping of a text written into an element or attribute: & < > and the double quote.
QString xmlEscape(const QString &text);

// Base of every typed SOAP message.
class MessageObject {
public:
    virtual ~MessageObject() = default;

    // The element name used when the object is written without a given name.
    virtual QString defaultElementName() const = 0;

    // The object as one element: "<" name attributes ">" elements "</" name ">".
    QString serialize(const QString &elementName) const;
    QString serialize() const { return serialize(defaultElementName()); }
    virtual QString serializeAttributes() const { return {}; }
    virtual QString serializeElements() const { return {}; }

    // Reads the fields from a parsed element (or from any node: a text node gives nothing).
    virtual void initWithNode(const XmlNode &node) = 0;

    // Equal when the written texts are equal; the hash comes from the MD5 of that text.
    bool operator==(const MessageObject &other) const;
    size_t hash() const;
};

using MessagePtr = std::shared_ptr<MessageObject>;

// A fresh message of type T, for the field tables (FieldDef::make).
template <typename T>
MessagePtr makeMessage() { return std::make_shared<T>(); }

// A typed list: the children of one element, one item each, written as the items one after
// another, each under the item type's element name.
class MessageList : public MessageObject {
public:
    int count() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    const std::vector<MessagePtr> &items() const { return m_items; }
    void append(MessagePtr item) { m_items.push_back(std::move(item)); }
    void clear() { m_items.clear(); }

    QString serializeElements() const override;
    void initWithNode(const XmlNode &node) override;

protected:
    virtual QString itemElementName() const = 0;
    virtual MessagePtr makeItem() const = 0;

private:
    std::vector<MessagePtr> m_items;
};

template <typename Item>
class TypedMessageList : public MessageList {
public:
    std::shared_ptr<Item> at(int i) const { return std::static_pointer_cast<Item>(items().at(size_t(i))); }
    void append(std::shared_ptr<Item> item) { MessageList::append(std::move(item)); }

protected:
    MessagePtr makeItem() const override { return std::make_shared<Item>(); }
};

// One field of a message type: its element on the wire and how its value is held.
struct FieldDef {
    enum class Kind {
        Text,     // written when it has a value (empty text gives an empty element pair)
        Int32,    // always written, in decimal; 0 when absent on reading
        Message,  // a nested message; written when present
        List,     // a nested list; written only when it holds at least one item
    };
    const char *element;
    Kind kind = Kind::Text;
    MessagePtr (*make)() = nullptr;  // Message and List fields: a new empty value
};

// A message type described by a table of fields (in wire order); the subclasses add the
// named accessors.
class FieldMessage : public MessageObject {
public:
    QString serializeElements() const override;
    void initWithNode(const XmlNode &node) override;

    bool hasValue(int field) const;

protected:
    explicit FieldMessage(std::span<const FieldDef> fields);

    // A null QString is "no value"; any other text, the empty one included, is a value.
    QString text(int field) const;
    void setText(int field, const QString &value);
    qint32 number(int field) const { return m_numbers[size_t(field)]; }
    void setNumber(int field, qint32 value) { m_numbers[size_t(field)] = value; }
    template <typename T>
    std::shared_ptr<T> child(int field) const { return std::static_pointer_cast<T>(m_children[size_t(field)]); }
    void setChild(int field, MessagePtr value) { m_children[size_t(field)] = std::move(value); }

private:
    std::span<const FieldDef> m_fields;
    std::vector<std::optional<QString>> m_texts;
    std::vector<qint32> m_numbers;
    std::vector<MessagePtr> m_children;
};

}

// Accessors of a text field: name() and set_name().
#define LUMORA_TEXT_FIELD(index, fname) \
    QString fname() const { return text(index); } \
    void set_##fname(const QString &value) { setText(index, value); }
