#include "script.h"

namespace demo {

namespace {

constexpr const char* kRectHelper = "demoRect";

} // namespace

Script& Script::pushPath(const QString& path) {
    const QStringList parts = path.split(u'.');
    m_code.push(parts.first()).getVariable();
    for (qsizetype i = 1; i < parts.size(); ++i)
        m_code.push(parts[i]).getMember();
    return *this;
}

Script& Script::setMemberFromStack(const QString& path, const QString& name) {
    // SetMember wants object, name, value: stash the value in a register meanwhile.
    m_code.storeRegister(0).pop();
    pushPath(path);
    m_code.push({name, swf::avm1::Register{0}}).setMember();
    return *this;
}

Script& Script::setMember(const QString& path, const QString& name, const Value& value) {
    pushPath(path);
    m_code.push({name, value}).setMember();
    return *this;
}

Script& Script::pushCallMethod(const QString& path, const QString& method,
                               const std::vector<Value>& args) {
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        m_code.push(*it);
    m_code.push(qint32(args.size()));
    pushPath(path);
    m_code.push(method).callMethod();
    return *this;
}

Script& Script::callMethod(const QString& path, const QString& method,
                           const std::vector<Value>& args) {
    pushCallMethod(path, method, args);
    m_code.pop();
    return *this;
}

Script& Script::pushStringObject(const std::vector<std::pair<QString, QString>>& fields) {
    for (const auto& [name, value] : fields)
        m_code.push({name, value});
    m_code.push(qint32(fields.size())).initObject();
    return *this;
}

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
    m_code.defineFunction2(QString::fromLatin1(kRectHelper),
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
        m_code.push({qint32(r.height()), qint32(r.width()), qint32(r.y()), qint32(r.x())});
        pushPath(clipPath);
        m_code.push({qint32(5), QString::fromLatin1(kRectHelper)}).callFunction().pop();
    }
    callMethod(clipPath, QStringLiteral("endFill"), {});
    return *this;
}

} // namespace demo
