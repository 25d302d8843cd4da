#include "player/variable_bridge.h"

#include "swf/swf.h"

namespace player {

namespace {

using namespace swf::avm1;

// Everything runs inside one function so that its values stay in the function's own registers:
// the four registers of top-level code are shared with the movie's code, and a constant pool
// would be too (so none is used).
constexpr quint8 kGlobalRegister = 1; // preloaded by the engine
constexpr quint8 kExternalInterfaceRegister = 2;
constexpr quint8 kSetPropFlagsRegister = 3; // ASSetPropFlags: called four times, named once
constexpr quint8 kRegisterCount = 4;

// Below SWF 8 the engine hides `_global.flash` and `ExternalInterface.addCallback` by the
// property flag that marks them as SWF 8 additions (the others on the way are not hidden).
constexpr qint32 kVersion8Flag = 0x1000;

constexpr quint16 kPlainFunction =
    function2::SuppressThis | function2::SuppressArguments | function2::SuppressSuper;

// ASSetPropFlags(object in register, property, set, clear), the function from its register
// called without a method name.
void setPropFlags(Assembler& a, quint8 objectRegister, const QString& property, qint32 set,
                  qint32 clear) {
    const auto flags = [](qint32 v) { return v == 0 ? Value(false) : Value(v); }; // 2 bytes
    a.push({flags(clear), flags(set), property, Register{objectRegister}, qint32(4),
            Register{kSetPropFlagsRegister}, Undefined{}})
        .callMethod()
        .pop();
}

// function (path) { var v = eval(path); return v === undefined ? null : ToString(v); }
Assembler getvarBody() {
    Assembler a;
    Label undefinedValue = a.newLabel();
    a.push(Register{1}).getVariable();
    a.pushDuplicate().push(Undefined{}).strictEquals().ifTrue(undefinedValue);
    a.toString().returnValue();
    a.mark(undefinedValue).pop().push(Null{}).returnValue();
    return a;
}

// function (path, value) { set(path, value); }
Assembler setvarBody() {
    Assembler a;
    a.push({Register{1}, Register{2}}).setVariable();
    return a;
}

// ExternalInterface.addCallback(name, null, <function on the stack>)
void addCallback(Assembler& a, const QString& name) {
    a.push({Null{}, name, qint32(3), Register{kExternalInterfaceRegister},
            QStringLiteral("addCallback")})
        .callMethod()
        .pop();
}

Assembler bridgeBody(quint8 swfVersion) {
    const bool hidden = swfVersion < 8;
    const QString flash = QStringLiteral("flash");
    const QString addCallbackName = QStringLiteral("addCallback");
    Assembler a;
    if (hidden) {
        a.push({Register{kGlobalRegister}, QStringLiteral("ASSetPropFlags")}).getMember();
        a.storeRegister(kSetPropFlagsRegister).pop();
        setPropFlags(a, kGlobalRegister, flash, 0, kVersion8Flag);
    }
    a.push({Register{kGlobalRegister}, flash}).getMember();
    a.push(QStringLiteral("external")).getMember();
    a.push(QStringLiteral("ExternalInterface")).getMember();
    a.storeRegister(kExternalInterfaceRegister).pop();
    if (hidden) {
        setPropFlags(a, kExternalInterfaceRegister, addCallbackName, 0, kVersion8Flag);
    }
    // Parameters in registers: no local name can shadow a path the caller asks for.
    a.defineFunction2(QString(), {{1, QString()}}, 2, kPlainFunction, getvarBody());
    addCallback(a, QStringLiteral("getvar"));
    a.defineFunction2(QString(), {{1, QString()}, {2, QString()}}, 3, kPlainFunction, setvarBody());
    addCallback(a, QStringLiteral("setvar"));
    // The engine keeps the callbacks outside the movie's objects: hiding the names again
    // leaves them working.
    if (hidden) {
        setPropFlags(a, kExternalInterfaceRegister, addCallbackName, kVersion8Flag, 0);
        setPropFlags(a, kGlobalRegister, flash, kVersion8Flag, 0);
    }
    return a;
}

QByteArray buildBridge(quint8 swfVersion) {
    Assembler a;
    a.push(false); // no arguments
    a.defineFunction2(QString(), {}, kRegisterCount, kPlainFunction | function2::PreloadGlobal,
                      bridgeBody(swfVersion));
    a.push(Undefined{}).callMethod().pop(); // no method name: calls the function itself
    swf::Result<QByteArray> code = a.doActionBody();
    Q_ASSERT(code.ok()); // fixed code: a failure here is a bug caught by the tests
    return code.ok() ? code.value() : QByteArray();
}

} // namespace

QByteArray variableBridgeActions(quint8 swfVersion) {
    static const QByteArray hiding = buildBridge(7);
    static const QByteArray plain = buildBridge(8);
    return swfVersion < 8 ? hiding : plain;
}

QByteArray withVariableBridge(const QByteArray& movie) {
    // Most ActionScript 3 movies say so in their first tag: no need to unpack them.
    swf::Result<bool> flaggedAs3 = swf::declaresActionScript3(movie);
    if (!flaggedAs3.ok() || flaggedAs3.value()) {
        return movie;
    }
    swf::Result<swf::Movie> parsed = swf::readMovie(movie);
    if (!parsed.ok()) {
        return movie; // the engine shows it as it is; its variables stay unreadable
    }
    const quint8 version = parsed->header.version;
    swf::Result<QByteArray> bridged =
        swf::insertDoAction(std::move(parsed).value(), variableBridgeActions(version));
    return bridged.ok() ? bridged.value() : movie;
}

} // namespace player
