#include "variable_bridge.h"

#include "swf/swf.h"

namespace player {

namespace {

using namespace swf::avm1;

// Parameter names: the callbacks evaluate caller-given paths inside the function, so its
// locals must not shadow a name a movie would use.
const QString pathParam = QStringLiteral("bridgePath");
const QString valueParam = QStringLiteral("bridgeValue");

// The global object. The name `_global` exists from SWF 6 on only; a function that has the
// engine preload the global object into a register returns it in every version.
void pushGlobal(Assembler& a) {
    Assembler body;
    body.push(Register{1}).returnValue();
    a.push(qint32(0)); // no arguments
    a.defineFunction2(QString(), {}, 2,
                      function2::PreloadGlobal | function2::SuppressThis |
                          function2::SuppressArguments | function2::SuppressSuper,
                      body);
    a.push(Undefined{}).callMethod(); // no method name: calls the function itself
}

// The engine hides the `flash` package and ExternalInterface.addCallback from movies below
// SWF 8; clearing the version-hiding property flags on each step of the path makes them
// visible. ownerPath is empty for the global object.
void unhide(Assembler& a, const QString& property, const QStringList& ownerPath) {
    a.push({qint32(0x7F80), qint32(0), property});
    if (ownerPath.isEmpty())
        pushGlobal(a);
    else
        a.push(ownerPath.first()).getVariable();
    for (qsizetype i = 1; i < ownerPath.size(); ++i)
        a.push(ownerPath[i]).getMember();
    a.push({qint32(4), QStringLiteral("ASSetPropFlags")}).callFunction().pop();
}

// function (bridgePath) { var v = eval(bridgePath); return v === undefined ? null : String(v); }
Assembler getvarBody() {
    Assembler a;
    Label undefinedValue = a.newLabel();
    a.push(pathParam).getVariable().getVariable();
    a.pushDuplicate().push(Undefined{}).strictEquals().ifTrue(undefinedValue);
    a.push({qint32(1), QStringLiteral("String")}).callFunction().returnValue();
    a.mark(undefinedValue).pop().push(Null{}).returnValue();
    return a;
}

// function (bridgePath, bridgeValue) { set(bridgePath, bridgeValue); }
Assembler setvarBody() {
    Assembler a;
    a.push(pathParam).getVariable().push(valueParam).getVariable().setVariable();
    return a;
}

// flash.external.ExternalInterface.addCallback(name, null, <function on the stack>)
void addCallback(Assembler& a, const QString& name) {
    a.push({Null{}, name, qint32(3), QStringLiteral("flash")}).getVariable();
    a.push(QStringLiteral("external")).getMember();
    a.push(QStringLiteral("ExternalInterface")).getMember();
    a.push(QStringLiteral("addCallback")).callMethod().pop();
}

QByteArray buildBridge() {
    Assembler a;
    unhide(a, QStringLiteral("flash"), {});
    unhide(a, QStringLiteral("external"), {QStringLiteral("flash")});
    unhide(a, QStringLiteral("ExternalInterface"),
           {QStringLiteral("flash"), QStringLiteral("external")});
    unhide(
        a, QStringLiteral("addCallback"),
        {QStringLiteral("flash"), QStringLiteral("external"), QStringLiteral("ExternalInterface")});
    // DefineFunction (SWF 5): plain locals are all these need.
    a.defineFunction(QString(), {pathParam}, getvarBody());
    addCallback(a, QStringLiteral("getvar"));
    a.defineFunction(QString(), {pathParam, valueParam}, setvarBody());
    addCallback(a, QStringLiteral("setvar"));
    swf::Result<QByteArray> code = a.doActionBody();
    Q_ASSERT(code.ok()); // fixed code: a failure here is a bug caught by the tests
    return code.ok() ? code.value() : QByteArray();
}

} // namespace

QByteArray variableBridgeActions() {
    static const QByteArray actions = buildBridge();
    return actions;
}

QByteArray withVariableBridge(const QByteArray& movie) {
    // Most ActionScript 3 movies say so in their first tag: no need to unpack them.
    swf::Result<bool> flaggedAs3 = swf::declaresActionScript3(movie);
    if (!flaggedAs3.ok() || flaggedAs3.value())
        return movie;
    swf::Result<swf::Movie> parsed = swf::readMovie(movie);
    if (!parsed.ok() || swf::isAvm2(*parsed))
        return movie; // the engine shows it as it is; its variables stay unreadable
    swf::Result<QByteArray> bridged =
        swf::insertDoAction(std::move(parsed).value(), variableBridgeActions());
    return bridged.ok() ? bridged.value() : movie;
}

} // namespace player
