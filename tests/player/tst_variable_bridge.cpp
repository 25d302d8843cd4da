// The variable bridge: where its code goes, what movies it leaves alone, and what its AVM1 code
// does, run on a small stand-in for the engine that knows just the actions the bridge uses and
// hides SWF 8 properties from older movies by their property flags, as the engine does.
#include "player/variable_bridge.h"
#include "swf/swf.h"

#include <QTest>

#include <map>

using namespace swf;

// Each test builds a movie's AVM1 code or a whole movie, passes it through the bridge and checks
// the outcome. For the code itself, MiniEngine::run executes the top level, which records property
// flag changes and addCallback calls in `calls` and keeps function bodies in `functions`.
// callbackNamed then finds a registered function by its ActionScript name, and MiniEngine::call
// runs it against the variables in `movie`. So run must come before callbackNamed, and
// callbackNamed before call. The injection tests skip the engine and read the resulting tags back
// with readMovie.
Q_DECLARE_METATYPE(swf::Compression)

namespace {

// Either `params` or `registers` is filled, depending on the action that defined the function, and
// MiniEngine::call binds arguments through whichever one has entries.
struct Function {
    QStringList params;         // DefineFunction: parameters as named locals
    std::vector<int> registers; // DefineFunction2: parameter i in register registers[i]
    QByteArray body;
    bool preloadGlobal = false; // DefineFunction2: the global object in register 1
};

// The engine's property flags: DONT_ENUM, DONT_DELETE, READ_ONLY, then version bits.
constexpr int kDontEnum = 1, kDontDelete = 2, kReadOnly = 4, kVersion8 = 0x1000;

// The version bits that hide a property from a movie of this version.
int hidingMask(int version) {
    // Only the masks for 5, 6 and 7 contain kVersion8: 0x7500 & 0x1000 is 0x1000, so SWF 6 does
    // not see the property, while 0x6000 & 0x1000 is 0, so SWF 8 does.
    switch (version) {
    case 5:
        return 0x7480;
    case 6:
        return 0x7500;
    case 7:
        return 0x7000;
    case 8:
        return 0x6000;
    default:
        return 0x4000;
    }
}

// Registers share the locals map with named parameters. The leading # keeps their keys apart from
// ordinary variable names.
QString registerName(int n) {
    return QStringLiteral("#register%1").arg(n);
}

// Equality compares kind, text and function together, so undefined, null and the empty string all
// differ although each has empty text. A Func carries only its index into MiniEngine::functions.
struct Value {
    enum Kind { Undefined, Null, String, Number, Boolean, Object, Func };
    Value(Kind k = Undefined, QString t = {}, int f = -1)
        : kind(k), text(std::move(t)), function(f) {}
    Kind kind;
    QString text; // String, Number (as text), Boolean, Object (its dotted path)
    int function;
    friend bool operator==(const Value&, const Value&) = default;
};

Value str(const QString& s) {
    return {Value::String, s};
}

// A record of what the code did to the outside, in the order it happened. The tests rely on both
// the order and the count.
struct Call {
    QString name; // "ASSetPropFlags" or "addCallback on <object>"
    std::vector<Value> args;
};

// Text that is not a whole number gives 0, as QString::toInt does, so an undefined or null flag
// argument changes no bits.
int number(const Value& v) {
    if (v.kind == Value::Boolean) {
        return v.text == "true" ? 1 : 0;
    }
    return v.text.toInt();
}

// The flags the engine gives the properties on the bridge's way, by "owner.name".
std::map<QString, int> kEngineFlags() {
    // A new map is made at each call: one becomes an engine's working copy, and another is the
    // untouched reference it is compared with after the run. Both _global.flash (0x1001) and
    // addCallback (0x1007) carry the version bit, so an older movie has two properties to uncover.
    return {{"_global.flash", kDontEnum | kVersion8},
            {"flash.external", 0},
            {"flash.external.ExternalInterface", 0},
            {"flash.external.ExternalInterface.addCallback",
             kDontEnum | kDontDelete | kReadOnly | kVersion8}};
}

// Runs AVM1 code against a flat map of movie variables ("_level0.a.b" -> value). Enough of the
// engine for the bridge: unknown actions fail the run, so new actions in it show up here.
class MiniEngine {
public:
    explicit MiniEngine(int swfVersion = 6) : version(swfVersion) {}
    int version;
    std::map<QString, int> flags = kEngineFlags();
    std::map<QString, Value> movie;
    std::vector<Function> functions;
    std::vector<Call> calls;
    QString failure;

    // Top-level code; returns false (and sets failure) on anything unexpected.
    bool run(QByteArrayView code) {
        // Top-level code starts with no locals and no registers. Any value it returns is dropped,
        // but one left on the stack fails the run, which catches a call whose result was never
        // popped.
        std::vector<Value> stack;
        std::optional<Value> result;
        return execute(code, {}, stack, result) && expectEmpty(stack);
    }

    // Runs a function that an earlier run or call defined, by its index. It returns nothing if the
    // run failed, with the reason in `failure`, and an undefined Value if the body ended without a
    // Return.
    std::optional<Value> call(int function, const std::vector<Value>& args) {
        const Function& f = functions.at(size_t(function));
        std::map<QString, Value> locals;
        for (qsizetype i = 0; i < f.params.size(); ++i) {
            // A missing argument becomes undefined and surplus ones are ignored: two parameters
            // and one argument leave the second parameter undefined.
            locals[f.params[i]] = size_t(i) < args.size() ? args[size_t(i)] : Value{};
        }
        for (size_t i = 0; i < f.registers.size(); ++i) {
            locals[registerName(f.registers[i])] = i < args.size() ? args[i] : Value{};
        }
        // This comes after the arguments, so the global object wins register 1. A function that
        // asks for it must keep its parameters in register 2 or above.
        if (f.preloadGlobal) {
            locals[registerName(1)] = Value{Value::Object, "_global"};
        }
        std::vector<Value> stack;
        std::optional<Value> result;
        if (!execute(f.body, locals, stack, result)) {
            return std::nullopt;
        }
        return result.value_or(Value{});
    }

private:
    bool fail(const QString& why) {
        failure = why;
        return false;
    }
    bool expectEmpty(const std::vector<Value>& stack) {
        return stack.empty() ? true : fail(QStringLiteral("values left on the stack"));
    }

    // Locals hide movie variables, and movie variables hide the built-in `flash`. A name found
    // nowhere is undefined, not a failure, because getvar has to cope with missing variables.
    Value lookup(const std::map<QString, Value>& locals, const QString& name) {
        if (auto it = locals.find(name); it != locals.end()) {
            return it->second;
        }
        if (auto it = movie.find(name); it != movie.end()) {
            return it->second;
        }
        // No `_global` name, as in SWF 5: the bridge must reach the global object otherwise.
        if (name == "flash" && !hidden("_global.flash")) {
            return {Value::Object, name};
        }
        return {};
    }

    // Properties without an entry in `flags` are visible, so only those the bridge has to deal
    // with need listing. The key is the owner's path and the name, as in
    // "flash.external.ExternalInterface.addCallback".
    bool hidden(const QString& property) const {
        auto it = flags.find(property);
        return it != flags.end() && (it->second & hidingMask(version)) != 0;
    }

    // `locals` is taken by value, so registers and parameters belong to one call and vanish with
    // it. The engine's own members are shared by nested calls. True means the code ended normally,
    // with `result` set only by a Return.
    bool execute(QByteArrayView code, std::map<QString, Value> locals, std::vector<Value>& stack,
                 std::optional<Value>& result) {
        qsizetype pc = 0;
        // Underflow yields undefined and sets `failure`, so the current action can finish, and the
        // loop condition then stops the run before another one starts.
        auto pop = [&]() {
            Value v;
            if (!stack.empty()) {
                v = stack.back();
                stack.pop_back();
            } else {
                failure = QStringLiteral("stack underflow");
            }
            return v;
        };
        // The step limit turns an endless backward branch into a failure instead of a hung test. A
        // nested call counts its own steps from 0.
        for (int steps = 0; steps < 10000 && failure.isEmpty(); ++steps) {
            if (pc >= code.size()) {
                return true; // ran off the end of a function body
            }
            // Decoding starts afresh at pc for every step and only the first action is used,
            // because a branch may have moved pc anywhere in the code.
            Result<std::vector<avm1::Action>> parsed = avm1::readActions(code.sliced(pc));
            if (!parsed.ok() || parsed->empty()) {
                return fail(QStringLiteral("undecodable action at %1").arg(pc));
            }
            const avm1::Action a = parsed->front();
            // Codes below 0x80 are a single byte. Others add a two-byte length and their data, so
            // an If with its 2 data bytes takes 1 + 2 + 2 = 5. Branches and function bodies then
            // move `next` further.
            qsizetype next = pc + 1 + (a.code >= 0x80 ? 2 + a.data.size() : 0);
            switch (a.code) {
            case avm1::op::End:
                return true;
            case avm1::op::Push: {
                Result<std::vector<avm1::Value>> values = avm1::readPush(a.data);
                if (!values.ok()) {
                    return fail(values.error().message);
                }
                for (const avm1::Value& v : *values) {
                    if (auto s = std::get_if<QString>(&v)) {
                        stack.push_back(str(*s));
                    } else if (auto i = std::get_if<qint32>(&v)) {
                        stack.push_back({Value::Number, QString::number(*i)});
                    } else if (std::holds_alternative<avm1::Null>(v)) {
                        stack.push_back({Value::Null});
                    } else if (std::holds_alternative<avm1::Undefined>(v)) {
                        stack.push_back({Value::Undefined});
                    } else if (auto b = std::get_if<bool>(&v)) {
                        stack.push_back({Value::Boolean, *b ? "true" : "false"});
                    } else if (auto r = std::get_if<avm1::Register>(&v)) {
                        // A register that was never written reads as undefined.
                        stack.push_back(locals[registerName(r->number)]);
                    } else {
                        // Doubles and constant pool references end up here, so a bridge that began
                        // to use them would need support added in this chain.
                        return fail(QStringLiteral("unexpected push type"));
                    }
                }
                break;
            }
            case avm1::op::Pop:
                pop();
                break;
            case avm1::op::PushDuplicate: {
                Value v = pop();
                stack.push_back(v);
                stack.push_back(v);
                break;
            }
            case avm1::op::GetVariable:
                stack.push_back(lookup(locals, pop().text));
                break;
            case avm1::op::SetVariable: {
                // The value is on top and the name below it, so the order of the two pops matters.
                // The write goes to the movie even if a local has the same name.
                Value v = pop();
                movie[pop().text] = v;
                break;
            }
            case avm1::op::GetMember: {
                // The member name is on top of its object. Nearly every path resolves to an Object
                // whether or not such a thing exists; only a hidden one gives undefined, and
                // reading a member of that fails the run.
                const QString name = pop().text;
                const Value object = pop();
                if (object.kind != Value::Object) {
                    return fail(QStringLiteral("member of a non-object"));
                }
                // The _global prefix is dropped from the value but kept in the flag key. Reading
                // `flash` from the global object checks "_global.flash" and yields "flash", the
                // same value that lookup gives, so later paths agree with the keys in `flags`.
                const QString member = object.text == "_global" ? name : object.text + "." + name;
                if (hidden(object.text + "." + name)) {
                    stack.push_back({});
                } else {
                    stack.push_back({Value::Object, member});
                }
                break;
            }
            case avm1::op::StoreRegister:
                if (stack.empty()) {
                    return fail(QStringLiteral("stack underflow"));
                }
                // The value stays on the stack; storing it does not pop it.
                locals[registerName(quint8(a.data[0]))] = stack.back();
                break;
            case avm1::op::ToString: {
                const Value v = pop();
                if (v.kind == Value::Object || v.kind == Value::Func ||
                    v.kind == Value::Undefined) {
                    return fail(QStringLiteral("ToString of a value the bridge never converts"));
                }
                // Numbers and booleans already hold their text, so 1.5 becomes "1.5" and false
                // becomes "false". Null has no text of its own and needs the word.
                stack.push_back(str(v.kind == Value::Null ? QStringLiteral("null") : v.text));
                break;
            }
            case avm1::op::StrictEquals: {
                Value b = pop();
                Value a2 = pop();
                // The kinds must match as well, so null is not equal to undefined. That lets code
                // tell a variable holding null from one that is missing.
                stack.push_back({Value::Boolean, a2 == b ? "true" : "false"});
                break;
            }
            case avm1::op::If: {
                // The offset is signed, little-endian and counted from the end of this action.
                // Bytes FB FF are -5, which leads back to the start of the same five-byte If.
                const qint16 offset = qint16(quint8(a.data[0]) | quint8(a.data[1]) << 8);
                // The condition is popped whether or not the branch is taken.
                if (pop().text == "true") {
                    next += offset;
                }
                break;
            }
            case avm1::op::Return:
                result = pop();
                return true;
            case avm1::op::CallMethod: {
                const QString name = pop().text; // empty for undefined too
                const Value object = pop();
                const int count = number(pop());
                std::vector<Value> args;
                for (int i = 0; i < count; ++i) {
                    // Arguments come off the stack first to last, so args[0] is the one pushed
                    // last. If the count exceeds what is there, pop records the underflow.
                    args.push_back(pop());
                }
                if (name.isEmpty() && object == Value{Value::Object, "ASSetPropFlags"}) {
                    if (count != 4) {
                        return fail(QStringLiteral("ASSetPropFlags with %1 arguments").arg(count));
                    }
                    // The property keeps its flags, less those cleared, plus those set.
                    int& f = flags[args[0].text + "." + args[1].text];
                    // Clearing comes before setting, so a bit named in both arguments ends up set.
                    // Clearing 0x1000 from 0x1001 leaves 1, which no version mask covers, and
                    // setting 0x1000 again restores 0x1001. A property that had no entry gains one
                    // here, which the later comparison with kEngineFlags would notice.
                    f = (f & ~number(args[3])) | number(args[2]);
                    calls.push_back({"ASSetPropFlags", args});
                    stack.push_back({});
                    break;
                }
                if (name.isEmpty() && object.kind == Value::Func) {
                    // No method name: the object is the function to call.
                    std::optional<Value> r = call(object.function, args);
                    if (!r) {
                        // The nested run has already put its reason in `failure`, so it is passed
                        // up unchanged.
                        return false;
                    }
                    stack.push_back(*r);
                    break;
                }
                if (object.kind != Value::Object) {
                    return fail(QStringLiteral("a method of a non-object"));
                }
                // The skipped call is not recorded, so a bridge that failed to uncover addCallback
                // shows up as a wrong number of calls in the test.
                if (hidden(object.text + "." + name)) {
                    stack.push_back({}); // the engine calls undefined: nothing happens
                    break;
                }
                calls.push_back({name + " on " + object.text, args});
                stack.push_back({Value::Boolean, "true"});
                break;
            }
            case avm1::op::DefineFunction2: {
                // name, UI16 parameters, UI8 registers, UI16 flags, parameters, UI16 size.
                QByteArrayView d(a.data);
                qsizetype p = d.indexOf('\0');
                // An empty name is just its terminator, so the first zero byte must be at index 0.
                if (p != 0) {
                    return fail(QStringLiteral("the bridge defines no named functions"));
                }
                ++p;
                const int count = quint8(d[p]) | quint8(d[p + 1]) << 8;
                const int kRegisterCount = quint8(d[p + 2]);
                const int flags = quint8(d[p + 3]) | quint8(d[p + 4]) << 8;
                p += 5;
                Function f;
                for (int i = 0; i < count; ++i) {
                    const int reg = quint8(d[p]);
                    // Each parameter takes two bytes here: its register and the terminator of an
                    // empty name. With a register count of 3, only registers 1 and 2 are accepted,
                    // as 0 means the parameter is not in a register.
                    if (reg == 0 || reg >= kRegisterCount || d[p + 1] != 0) {
                        return fail(QStringLiteral("a parameter not in a register of its own"));
                    }
                    f.registers.push_back(reg);
                    p += 2;
                }
                // Exactly the two-byte body size must be left. Any other remainder means the
                // parameters were misread.
                if (p + 2 != d.size()) {
                    return fail(QStringLiteral("bad DefineFunction2 layout"));
                }
                const int size = quint8(d[p]) | quint8(d[p + 1]) << 8;
                if (next + size > code.size()) {
                    return fail(QStringLiteral("DefineFunction2 body past the end"));
                }
                // The body lies after the action's data, at `next`. It is copied because the tests
                // call the function after the code passed to run is gone.
                f.body = code.sliced(next, size).toByteArray();
                f.preloadGlobal = flags & avm1::function2::PreloadGlobal;
                // Defining a function does not run it, so execution continues after its body.
                next += size;
                functions.push_back(f);
                // The value refers to the function by index, which stays right when the vector
                // grows.
                stack.push_back({Value::Func, {}, int(functions.size() - 1)});
                break;
            }
            case avm1::op::DefineFunction: {
                // name, parameter count and names, body size; the body follows the action.
                QByteArrayView d(a.data);
                qsizetype p = d.indexOf('\0');
                const QString name = QString::fromUtf8(d.first(p));
                ++p;
                const int count = quint8(d[p]) | quint8(d[p + 1]) << 8;
                p += 2;
                Function f;
                for (int i = 0; i < count; ++i) {
                    const qsizetype end = d.indexOf('\0', p);
                    // Unlike DefineFunction2, parameters here are zero-terminated names without a
                    // register byte, and the body finds them through lookup.
                    f.params << QString::fromUtf8(d.sliced(p, end - p));
                    p = end + 1;
                }
                const int size = quint8(d[p]) | quint8(d[p + 1]) << 8;
                if (p + 2 != d.size() || next + size > code.size()) {
                    return fail(QStringLiteral("bad DefineFunction layout"));
                }
                f.body = code.sliced(next, size).toByteArray();
                next += size;
                functions.push_back(f);
                if (!name.isEmpty()) {
                    return fail(QStringLiteral("the bridge defines no named functions"));
                }
                stack.push_back({Value::Func, {}, int(functions.size() - 1)});
                break;
            }
            default:
                return fail(QStringLiteral("action 0x%1 not expected").arg(a.code, 0, 16));
            }
            pc = next;
        }
        return failure.isEmpty() ? fail(QStringLiteral("too many steps")) : false;
    }
};

// Gives the function of the first addCallback call made under this name, or null if there was
// none. The pointer leads into e.calls, so it is good only until another call is recorded.
const Value* callbackNamed(const MiniEngine& e, const QString& name) {
    for (const Call& c : e.calls) {
        if (c.name == "addCallback on flash.external.ExternalInterface" && c.args.size() == 3 &&
            c.args[0] == str(name)) {
            return &c.args[2];
        }
    }
    return nullptr;
}

// Builds a small movie whose tags are an optional FileAttributes, the background colour and
// ShowFrame. `as3` has no effect without `fileAttributes`, since the flag is stored in that tag.
QByteArray movie(quint8 version, bool fileAttributes, bool as3, Compression c) {
    MovieWriter w(Stage{version});
    if (fileAttributes) {
        w.fileAttributes(as3);
    }
    w.backgroundColor({1, 2, 3}).showFrame();
    return w.finish(c).value();
}

void addVersions() {
    QTest::addColumn<int>("version");
    // Each branch of hidingMask gets a version: 5, 6 and 7 hide the properties, 8 and 10 (the
    // default) do not.
    for (int v : {5, 6, 7, 8, 10}) {
        QTest::addRow("SWF %d", v) << v;
    }
}

} // namespace

class VariableBridgeTest : public QObject {
    Q_OBJECT
private slots:
    void registersBothCallbacksAndHidesAgain_data();
    void registersBothCallbacksAndHidesAgain();
    void getvar_data();
    void getvar();
    void setvar_data();
    void setvar();
    void injectsIntoAvm1Movies_data();
    void injectsIntoAvm1Movies();
    void leavesOtherInputUnchanged_data();
    void leavesOtherInputUnchanged();
};

void VariableBridgeTest::registersBothCallbacksAndHidesAgain_data() {
    addVersions();
}

void VariableBridgeTest::registersBothCallbacksAndHidesAgain() {
    QFETCH(int, version);
    MiniEngine e(version);
    QVERIFY2(e.run(player::variableBridgeActions(quint8(version))), qPrintable(e.failure));

    const bool hidden = version < 8;
    // Older movies need two flag changes to uncover the properties, two registrations and two
    // changes to cover them again, six calls with the registrations at indexes 2 and 3. From SWF 8
    // on only the registrations remain.
    QCOMPARE(e.calls.size(), size_t(hidden ? 6 : 2));
    const size_t first = hidden ? 2 : 0;
    const QString names[] = {"getvar", "setvar"};
    for (size_t i = 0; i < 2; ++i) {
        const Call& c = e.calls[first + i];
        QCOMPARE(c.name, QStringLiteral("addCallback on flash.external.ExternalInterface"));
        QCOMPARE(c.args.size(), size_t(3));
        QCOMPARE(c.args[0], str(names[i]));
        QCOMPARE(c.args[1].kind, Value::Null); // no `this` object
        QCOMPARE(c.args[2].kind, Value::Func);
    }
    // Whatever was hidden before is hidden again, every flag as the engine set it; nothing of
    // the movie's own was touched.
    QCOMPARE(e.flags, kEngineFlags());
    QVERIFY(e.movie.empty());
}

void VariableBridgeTest::getvar_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isNull");
    // One version that hides the properties and one that does not. `text` is the result expected
    // from getvar, and `isNull` marks the row where null itself is expected.
    for (int v : {6, 8}) {
        QTest::addRow("string, SWF %d", v) << v << "_level0.shell.news_crumbs.0.issue"
                                           << int(Value::String) << "Issue:246" << false;
        QTest::addRow("number, SWF %d", v)
            << v << "_level0.n" << int(Value::Number) << "1.5" << false;
        QTest::addRow("false, SWF %d", v)
            << v << "_level0.loading._visible" << int(Value::Boolean) << "false" << false;
        QTest::addRow("null value is text, SWF %d", v)
            << v << "_level0.nothing" << int(Value::Null) << "null" << false;
        QTest::addRow("undefined gives null, SWF %d", v)
            << v << "_level0.missing" << int(Value::Undefined) << "" << true;
    }
}

void VariableBridgeTest::getvar() {
    QFETCH(int, version);
    QFETCH(QString, path);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(bool, isNull);
    MiniEngine e(version);
    QVERIFY2(e.run(player::variableBridgeActions(quint8(version))), qPrintable(e.failure));
    // For the undefined row the variable is left out altogether, so lookup finds nothing.
    if (kind != Value::Undefined) {
        // Null is stored without text, so the expected "null" can come only from the bridge's own
        // conversion.
        e.movie[path] = Value{Value::Kind(kind), kind == Value::Null ? QString() : text};
    }
    e.movie["bridgePath"] = str("shadowed"); // the parameter, not a movie variable, is read
    e.movie["path"] = str("shadowed");

    const Value* getvar = callbackNamed(e, "getvar");
    QVERIFY(getvar);
    std::optional<Value> result = e.call(getvar->function, {str(path)});
    QVERIFY2(result, qPrintable(e.failure));
    if (isNull) {
        QCOMPARE(result->kind, Value::Null);
    } else {
        QCOMPARE(*result, str(text));
    }
}

void VariableBridgeTest::setvar_data() {
    addVersions();
}

void VariableBridgeTest::setvar() {
    QFETCH(int, version);
    MiniEngine e(version);
    QVERIFY2(e.run(player::variableBridgeActions(quint8(version))), qPrintable(e.failure));
    const Value* setvar = callbackNamed(e, "setvar");
    QVERIFY(setvar);
    std::optional<Value> result =
        e.call(setvar->function, {str("_level0.instance.shell.ga"), str("function(){}")});
    QVERIFY2(result, qPrintable(e.failure));
    // setvar gives nothing back; its effect is the variable checked next.
    QCOMPARE(result->kind, Value::Undefined);
    QCOMPARE(e.movie["_level0.instance.shell.ga"], str("function(){}"));
}

void VariableBridgeTest::injectsIntoAvm1Movies_data() {
    QTest::addColumn<QByteArray>("input");
    // The index equals the number of tags that must stay ahead of the bridge: one for a background
    // alone, two with FileAttributes before it.
    QTest::addColumn<int>("bridgeIndex");
    QTest::newRow("v6 plain, after the background")
        << movie(6, false, false, Compression::None) << 1;
    QTest::newRow("v6 zlib, after the background")
        << movie(6, false, false, Compression::Zlib) << 1;
    QTest::newRow("v8 zlib, after FileAttributes and the background")
        << movie(8, true, false, Compression::Zlib) << 2;
    QTest::newRow("v10 lzma, after FileAttributes and the background")
        << movie(10, true, false, Compression::Lzma) << 2;
    // The engine plays these as AVM1: the flag counts only in a first FileAttributes.
    MovieWriter abc(Stage{9});
    abc.doAbc("abc").showFrame();
    QTest::newRow("DoABC without FileAttributes") << abc.finish(Compression::Lzma).value() << 0;
    MovieWriter late(Stage{9});
    // The bridge goes after the background and before the late FileAttributes, hence index 1.
    late.backgroundColor({}).fileAttributes(true).showFrame();
    QTest::newRow("the flag in a later FileAttributes") << late.finish().value() << 1;
}

void VariableBridgeTest::injectsIntoAvm1Movies() {
    QFETCH(QByteArray, input);
    QFETCH(int, bridgeIndex);
    const QByteArray out = player::withVariableBridge(input);
    QVERIFY(out.startsWith("FWS")); // handed to the engine uncompressed

    Result<Movie> m = readMovie(out);
    QVERIFY(m.ok());
    const quint8 version = readHeader(input)->version;
    QCOMPARE(m->header.version, version);
    // The length in the header has to count the inserted tag, and for an uncompressed movie it
    // equals the size of the data.
    QCOMPARE(m->header.fileLength, quint32(out.size()));
    const Tag& bridge = m->tags.at(size_t(bridgeIndex));
    QCOMPARE(bridge.code, quint16(tag::DoAction));
    QCOMPARE(tagBody(*m, bridge), QByteArrayView(player::variableBridgeActions(version)));
    // One tag more than before shows that the insertion replaced or dropped none.
    QCOMPARE(m->tags.size(), readMovie(input)->tags.size() + 1);
}

void VariableBridgeTest::leavesOtherInputUnchanged_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("AVM2 by flag") << movie(9, true, true, Compression::Zlib);
    // The flag decides here, not the version: SWF 6 would otherwise be old enough to get the
    // bridge.
    QTest::newRow("AVM2 by flag, SWF 6") << movie(6, true, true, Compression::None);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not a movie") << QByteArray("<html>404</html>");
    const QByteArray good = movie(8, true, false, Compression::Zlib);
    QTest::newRow("truncated") << good.first(good.size() / 2);
}

void VariableBridgeTest::leavesOtherInputUnchanged() {
    QFETCH(QByteArray, input);
    // Input that cannot be read comes back byte for byte, still compressed if it was, rather than
    // empty or as an error.
    QCOMPARE(player::withVariableBridge(input), input);
}

QTEST_APPLESS_MAIN(VariableBridgeTest)
#include "tst_variable_bridge.moc"
