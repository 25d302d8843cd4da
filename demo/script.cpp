/*
 * Appends AVM1 stack instructions to code_; nothing is executed here, so the order of the calls is
 * the order in which the movie will run them. Dotted paths become a variable lookup followed by
 * member reads, and the setters, method calls and fills are built on that. The fills call a script
 * function by name, so its declaration must come earlier in the same movie. Register 0 serves as
 * scratch space when a value already on the stack is assigned.
 */
#include "demo/script.h"

namespace demo {

namespace {

constexpr const char* kRectHelper = "demoRect";

} // namespace

// "_level0.instance.shell" becomes a variable lookup of _level0, then member reads of instance and
// shell, leaving one object on the stack. A path without a dot is the lookup alone.
Script& Script::pushPath(const QString& path) {
    const QStringList parts = path.split(u'.');
    code_.push(parts.first()).getVariable();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        code_.push(parts[i]).getMember();
    }
    return *this;
}

// StoreRegister leaves its value on the stack, hence the pop. In all, the call consumes that one
// value and overwrites register 0.
Script& Script::setMemberFromStack(const QString& path, const QString& name) {
    // SetMember wants object, name, value: stash the value in a register meanwhile.
    code_.storeRegister(0).pop();
    pushPath(path);
    code_.push({name, swf::avm1::Register{0}}).setMember();
    return *this;
}

Script& Script::setMember(const QString& path, const QString& name, const Value& value) {
    pushPath(path);
    code_.push({name, value}).setMember();
    return *this;
}

Script& Script::pushCallMethod(const QString& path, const QString& method,
                               const std::vector<Value>& args) {
    // CallMethod pops the name, the object, the count and then the arguments, first one first, so
    // they are pushed from last to first. For f("a", 1) the stack grows as 1, "a", 2, object, "f".
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        code_.push(*it);
    }
    code_.push(qint32(args.size()));
    pushPath(path);
    code_.push(method).callMethod();
    return *this;
}

Script& Script::callMethod(const QString& path, const QString& method,
                           const std::vector<Value>& args) {
    pushCallMethod(path, method, args);
    // A method without a return value still leaves undefined on the stack, so one pop is right in
    // every case.
    code_.pop();
    return *this;
}

Script& Script::pushStringObject(const std::vector<std::pair<QString, QString>>& fields) {
    for (const auto& [name, value] : fields) {
        code_.push({name, value});
    }
    code_.push(qint32(fields.size())).initObject();
    return *this;
}

// Registers 1 to 5 hold the parameters, and 6 and 7 the right and bottom edges, which makes the
// count of 8 with register 0. For x 10, y 20, w 30, h 40 the edges are 40 and 60, and the outline
// runs (10,20), (40,20), (40,60), (10,60) and back.
Script& Script::defineRectHelper() {
    using swf::avm1::Parameter;
    using swf::avm1::Register;
    // function demoRect(mc, x, y, w, h): one closed rectangle of the current fill.
    swf::avm1::Assembler body;
    const auto call = [&body](const char* method, Register a, Register b) {
        body.push({a, b, qint32(2), Register{1}, QString::fromLatin1(method)}).callMethod().pop();
    };
    // moveTo(x, y) etc. take their arguments last first, so y is pushed before x.
    call("moveTo", Register{3}, Register{2});
    body.push({Register{2}, Register{4}}).add2().storeRegister(6).pop(); // right = x + w
    body.push({Register{3}, Register{5}}).add2().storeRegister(7).pop(); // bottom = y + h
    call("lineTo", Register{3}, Register{6});
    call("lineTo", Register{7}, Register{6});
    call("lineTo", Register{7}, Register{2});
    call("lineTo", Register{3}, Register{2});
    code_.defineFunction2(QString::fromLatin1(kRectHelper),
                          {{1, QStringLiteral("mc")},
                           {2, QStringLiteral("x")},
                           {3, QStringLiteral("y")},
                           {4, QStringLiteral("w")},
                           {5, QStringLiteral("h")}},
                          8,
                          swf::avm1::function2::SuppressThis |
                              swf::avm1::function2::SuppressArguments |
                              swf::avm1::function2::SuppressSuper,
                          body);
    return *this;
}

Script& Script::fillRects(const QString& clipPath, const QList<QRect>& rects, quint32 rgb) {
    callMethod(clipPath, QStringLiteral("beginFill"), {qint32(rgb), qint32(100)});
    for (const QRect& r : rects) {
        // Pushed last argument first; the clip follows as mc, the first parameter, which makes
        // five.
        code_.push({qint32(r.height()), qint32(r.width()), qint32(r.y()), qint32(r.x())});
        pushPath(clipPath);
        code_.push({qint32(5), QString::fromLatin1(kRectHelper)}).callFunction().pop();
    }
    callMethod(clipPath, QStringLiteral("endFill"), {});
    return *this;
}

} // namespace demo
