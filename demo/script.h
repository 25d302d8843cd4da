#pragma once
// Readable AVM1 for the demo movies: dotted paths, method calls and block-font drawing on top of
// the swf assembler.

#include "swf/avm1.h"

#include <QRect>
#include <QString>

#include <vector>

namespace demo {

using swf::avm1::Value;

class Script {
public:
    swf::avm1::Assembler& code() { return code_; }
    const swf::avm1::Assembler& code() const { return code_; }

    // Pushes the object at a dotted path that starts with a variable, e.g. "_level0.instance".
    Script& pushPath(const QString& path);
    // path.name = value, with value already on the stack.
    Script& setMemberFromStack(const QString& path, const QString& name);
    // path.name = value.
    Script& setMember(const QString& path, const QString& name, const Value& value);
    // path.method(args...), result dropped.
    Script& callMethod(const QString& path, const QString& method, const std::vector<Value>& args);
    // Pushes path.method(args...).
    Script& pushCallMethod(const QString& path, const QString& method,
                           const std::vector<Value>& args);
    // Pushes { names[i]: values[i] } with string values.
    Script& pushStringObject(const std::vector<std::pair<QString, QString>>& fields);

    // Declares the drawing helper used by fillRects (once per movie, before the first use).
    Script& defineRectHelper();
    // Fills rectangles (pixels) in the clip at path with one colour.
    Script& fillRects(const QString& clipPath, const QList<QRect>& rects, quint32 rgb);

private:
    swf::avm1::Assembler code_;
};

} // namespace demo
