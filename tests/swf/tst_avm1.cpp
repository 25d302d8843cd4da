// The assembler's bytes against the AVM1 action formats, and its refusals.
#include "swf/avm1.h"

#include <QTest>

using namespace swf;
using namespace swf::avm1;

namespace {

// Builds small AVM1 programs with Assembler and compares the resulting bytes with hex written out
// by hand. Rows are assembled while the _data methods run, by way of codeOf(), so each test method
// only fetches two columns and compares them. The opposite direction goes through readActions(),
// which splits code into actions, and readPush(), which splits a push's data into values. Programs
// that must be refused are built inside refusals() itself, because codeOf() ends the whole run on
// an error instead of failing one row.
QByteArray hex(const char* text) {
    // fromHex() skips characters that are not hex digits, so a mistyped digit shortens the
    // expected bytes instead of raising an error.
    return QByteArray::fromHex(text);
}

QByteArray codeOf(const Assembler& a) {
    Result<QByteArray> code = a.code();
    if (!code.ok()) {
        // QVERIFY returns without a value and so fits only void functions; qFatal is what stops a
        // helper that has to return bytes.
        qFatal("assembly failed: %s", qPrintable(code.error().message));
    }
    return code.value();
}

} // namespace

// Qt Test runs the private slots in declaration order and pairs each x_data() with x() by name, so
// the two must be renamed together.
class Avm1Test : public QObject {
    Q_OBJECT
private slots:
    void push_data();
    void push();
    void pushedValuesParseBack();
    void simpleActions_data();
    void simpleActions();
    void actionsWithData_data();
    void actionsWithData();
    void jumps_data();
    void jumps();
    void functions();
    void doActionBodyEndsWithEnd();
    void refusals_data();
    void refusals();
    void readActionsIsBounded();
};

void Avm1Test::push_data() {
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("expected");
    // The C++ type of the argument selects the type byte: a qint32 gives 07, a double 06, a bool
    // 05. Hence the explicit casts and wrapper structs in the rows.
    auto row = [](const char* name, Value v, const char* bytes) {
        QTest::newRow(name) << codeOf(Assembler().push(v)) << hex(bytes);
    };
    // 0x96, UI16 length, then per value a type byte and its data.
    row("string", QStringLiteral("ab"),
        "960400"
        "00616200");
    // U+00E9 takes two bytes in UTF-8, c3 a9. The length of 4 counts bytes: the type, those two
    // and the closing NUL.
    row("utf-8 string", QStringLiteral("\u00e9"),
        "960400"
        "00c3a900");
    row("int32", qint32(-2),
        "960500"
        "07feffffff");
    // Doubles: the high 32-bit word first, each word little endian. 1.5 = 0x3FF8000000000000.
    row("double", 1.5,
        "960900"
        "060000f83f00000000");
    row("true", true,
        "960200"
        "0501");
    row("null", Null{},
        "960100"
        "02");
    row("undefined", Undefined{},
        "960100"
        "03");
    row("register", Register{3},
        "960200"
        "0403");
    row("constant 8 bit", Constant{5},
        "960200"
        "0805");
    // 300 is 0x012c and does not fit the one-byte form used for 5, so the type changes from 08 to
    // 09 and the index is stored as 2c 01.
    row("constant 16 bit", Constant{300},
        "960300"
        "092c01");
    // Values pushed in one call share one header. The length is the sum of the entries: 3 bytes
    // for "x" (type, character, NUL) plus 5 for the integer makes 8.
    QTest::newRow("several in one action")
        << codeOf(Assembler().push({QStringLiteral("x"), qint32(1)}))
        << hex("960800"
               "007800"
               "0701000000");
}

void Avm1Test::push() {
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, expected);
    // Compared as hex text, so that a failure prints digits that can be held against the rows.
    QCOMPARE(code.toHex(), expected.toHex());
}

void Avm1Test::pushedValuesParseBack() {
    // The order matters: the checks at the end pick out entries 0, 1 and 7 by position.
    const std::vector<Value> values = {
        QStringLiteral("päth"), -0.25, qint32(7), false, Null{}, Undefined{}, Register{2},
        Constant{400}};
    Assembler a;
    // One push() call per value gives one action per value, which is what lets actions and values
    // share the index i below. A single call with the whole list would give one action.
    for (const Value& v : values) {
        a.push(v);
    }
    Result<std::vector<Action>> actions = readActions(codeOf(a));
    QVERIFY(actions.ok());
    QCOMPARE(actions->size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        Result<std::vector<Value>> parsed = readPush(actions->at(i).data);
        QVERIFY(parsed.ok());
        QCOMPARE(parsed->size(), size_t(1));
        // index() tells only which alternative the variant holds, not its content. The contents of
        // three entries are compared after the loop.
        QCOMPARE(parsed->front().index(), values[i].index());
    }
    QCOMPARE(std::get<QString>(readPush(actions->at(0).data)->front()), QStringLiteral("päth"));
    QCOMPARE(std::get<double>(readPush(actions->at(1).data)->front()), -0.25);
    QCOMPARE(std::get<Constant>(readPush(actions->at(7).data)->front()).index, quint16(400));
}

void Avm1Test::simpleActions_data() {
    QTest::addColumn<QByteArray>("code");
    // The column is int because a literal such as 0x17 is streamed as int, and Qt Test insists
    // that the data has exactly the column's type.
    QTest::addColumn<int>("expected");
    QTest::newRow("pop") << codeOf(Assembler().pop()) << 0x17;
    QTest::newRow("getVariable") << codeOf(Assembler().getVariable()) << 0x1C;
    QTest::newRow("setVariable") << codeOf(Assembler().setVariable()) << 0x1D;
    QTest::newRow("getMember") << codeOf(Assembler().getMember()) << 0x4E;
    QTest::newRow("setMember") << codeOf(Assembler().setMember()) << 0x4F;
    QTest::newRow("defineLocal") << codeOf(Assembler().defineLocal()) << 0x3C;
    QTest::newRow("defineLocal2") << codeOf(Assembler().defineLocal2()) << 0x41;
    QTest::newRow("initObject") << codeOf(Assembler().initObject()) << 0x43;
    QTest::newRow("initArray") << codeOf(Assembler().initArray()) << 0x42;
    QTest::newRow("newObject") << codeOf(Assembler().newObject()) << 0x40;
    QTest::newRow("callFunction") << codeOf(Assembler().callFunction()) << 0x3D;
    QTest::newRow("callMethod") << codeOf(Assembler().callMethod()) << 0x52;
    QTest::newRow("newMethod") << codeOf(Assembler().newMethod()) << 0x53;
    QTest::newRow("return") << codeOf(Assembler().returnValue()) << 0x3E;
    QTest::newRow("not") << codeOf(Assembler().logicalNot()) << 0x12;
    QTest::newRow("equals2") << codeOf(Assembler().equals2()) << 0x49;
    QTest::newRow("strictEquals") << codeOf(Assembler().strictEquals()) << 0x66;
    QTest::newRow("less2") << codeOf(Assembler().less2()) << 0x48;
    QTest::newRow("add2") << codeOf(Assembler().add2()) << 0x47;
    QTest::newRow("typeOf") << codeOf(Assembler().typeOf()) << 0x44;
    QTest::newRow("stringAdd") << codeOf(Assembler().stringAdd()) << 0x21;
    QTest::newRow("trace") << codeOf(Assembler().trace()) << 0x26;
    QTest::newRow("pushDuplicate") << codeOf(Assembler().pushDuplicate()) << 0x4C;
}

// The whole array is compared, so this also shows that code() adds no closing 00.
void Avm1Test::simpleActions() {
    QFETCH(QByteArray, code);
    QFETCH(int, expected);
    QCOMPARE(code, QByteArray(1, char(expected))); // one byte, no length: codes below 0x80
}

void Avm1Test::actionsWithData_data() {
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("expected");
    // Length 7 is the two-byte count, then "a" and "bc" with their NULs: 2 + 2 + 3.
    QTest::newRow("constant pool") << codeOf(Assembler().constantPool({"a", "bc"}))
                                   << hex("880700"
                                          "0200"
                                          "6100"
                                          "626300");
    QTest::newRow("store register") << codeOf(Assembler().storeRegister(1)) << hex("87010001");
    // The three flags combine into the single data byte c2. The plain GET below is 01, not an
    // empty byte.
    QTest::newRow("getURL2 loadVariables POST")
        << codeOf(Assembler().getUrl2(getUrl::LoadVariables | getUrl::LoadTargetSprite |
                                      getUrl::SendPost))
        << hex("9a0100c2");
    QTest::newRow("getURL2 plain GET")
        << codeOf(Assembler().getUrl2(getUrl::SendGet)) << hex("9a010001");
}

void Avm1Test::actionsWithData() {
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, expected);
    QCOMPARE(code.toHex(), expected.toHex());
}

void Avm1Test::jumps_data() {
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("expected");
    {
        // Offsets count from the action after the branch: over one pop is +1.
        Assembler a;
        Label over = a.newLabel();
        // The label is used before it is placed, so the offset can only be settled once mark() has
        // been reached. mark() itself adds no bytes: the output is the 5-byte jump and the pop.
        a.jump(over).pop().mark(over);
        QTest::newRow("jump forward") << codeOf(a)
                                      << hex("990200"
                                             "0100"
                                             "17");
    }
    {
        // Back to the start from the end of a 6-byte program: -6.
        Assembler a;
        Label top = a.newLabel();
        // The offset is a signed 16-bit value: -6 is 0xfffa, stored as fa ff.
        a.mark(top).pop().jump(top);
        QTest::newRow("jump backward") << codeOf(a)
                                       << hex("17"
                                              "990200faff");
    }
    {
        Assembler a;
        Label here = a.newLabel();
        // Here the label sits after the last action, at the very end of the code. That is a valid
        // target, with offset 0.
        a.ifTrue(here).mark(here);
        QTest::newRow("if to the next action") << codeOf(a) << hex("9d02000000");
    }
    {
        Assembler a;
        Label end = a.newLabel();
        // Offsets count bytes, not actions. The branch ends at byte 10, the skipped push is 8
        // bytes long, and so the target is the pop at byte 18.
        a.push(true).ifTrue(end).push(qint32(1)).mark(end).pop();
        QTest::newRow("if over a push") << codeOf(a)
                                        << hex("9602000501"
                                               "9d02000800"
                                               "9605000701000000"
                                               "17");
    }
}

void Avm1Test::jumps() {
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, expected);
    QCOMPARE(code.toHex(), expected.toHex());
}

// An action's own length leaves the function body out. For "f" it is 8, the sum of name, count,
// parameter and size field at 2 bytes each, although 9 body bytes follow.
void Avm1Test::functions() {
    Assembler body;
    body.push(qint32(1)).returnValue(); // 8 + 1 bytes

    // DefineFunction: name, UI16 count, names, UI16 body size; the body follows the action.
    QCOMPARE(codeOf(Assembler().defineFunction("f", {"a"}, body)).toHex(), hex("9b0800"
                                                                               "6600"
                                                                               "0100"
                                                                               "6100"
                                                                               "0900"
                                                                               "9605000701000000"
                                                                               "3e")
                                                                               .toHex());

    // DefineFunction2: name, UI16 count, UI8 registers, UI16 flags, (register, name) pairs,
    // UI16 body size.
    Assembler ret;
    ret.returnValue();
    // The flags combine to 0x012a, stored as 2a 01. One of them lies in the upper byte, so the
    // full 16-bit field is exercised.
    const quint16 flags = function2::SuppressThis | function2::SuppressArguments |
                          function2::SuppressSuper | function2::PreloadGlobal;
    // Length 0x0f is 2 for the name, 2 for the count, 1 for the registers, 2 for the flags, 3 for
    // each parameter and 2 for the body size. Register 0 for "y" means that the parameter is
    // passed as a named variable, not in a register.
    QCOMPARE(codeOf(Assembler().defineFunction2("g", {{1, "x"}, {0, "y"}}, 2, flags, ret)).toHex(),
             hex("8e0f00"
                 "6700"
                 "0200"
                 "02"
                 "2a01"
                 "017800"
                 "007900"
                 "0100"
                 "3e")
                 .toHex());

    // A label inside a body resolves within the body, wherever the function is placed.
    Assembler inner;
    Label done = inner.newLabel();
    inner.jump(done).pop().mark(done);
    Assembler outer;
    // The two pops and the function header move the body away from offset 0, yet its jump must
    // still read 01 00.
    outer.pop().pop().defineFunction("", {}, inner);
    QVERIFY(codeOf(outer).endsWith(hex("990200"
                                       "0100"
                                       "17")));
}

void Avm1Test::doActionBodyEndsWithEnd() {
    // stop() gives the 07 and doActionBody() appends the 00. Function bodies above get no such end
    // byte: the one holding only a return has size 1.
    Result<QByteArray> body = Assembler().stop().doActionBody();
    QVERIFY(body.ok());
    QCOMPARE(body->toHex(), hex("0700").toHex());
}

void Avm1Test::refusals_data() {
    // Rows carry a name instead of code, since assembling these programs here through codeOf()
    // would abort the run. Qt Test turns the plain literals into QString for this column.
    QTest::addColumn<QString>("case_");
    QTest::newRow("label never placed") << "unplaced";
    QTest::newRow("label placed twice") << "twice";
    QTest::newRow("jump over 32 KiB") << "far";
    QTest::newRow("push over 64 KiB") << "bigpush";
    QTest::newRow("parameter register out of range") << "register";
    QTest::newRow("data-less action with a code over 0x80") << "nodata";
    QTest::newRow("failing body fails the function") << "body";
}

void Avm1Test::refusals() {
    QFETCH(QString, case_);
    Assembler a;
    if (case_ == "unplaced") {
        a.jump(a.newLabel());
    } else if (case_ == "twice") {
        Label l = a.newLabel();
        // The two positions differ, 0 and 1. No jump uses the label, so it is the second placing
        // itself that is refused.
        a.mark(l).pop().mark(l);
    } else if (case_ == "far") {
        Label l = a.newLabel();
        a.jump(l);
        // Each pop is one byte, so the jump would need an offset of 33000, beyond the 32767 that a
        // signed 16-bit field can hold.
        for (int i = 0; i < 33000; ++i) {
            a.pop();
        }
        a.mark(l);
    } else if (case_ == "bigpush") {
        // With its type byte and NUL the entry takes 70002 bytes, more than the 65535 that the
        // UI16 length can state.
        a.push(QString(70000, 'x'));
    } else if (case_ == "register") {
        // Three registers are numbered 0 to 2, so register 3 is the first one out of range.
        a.defineFunction2("f", {{3, "x"}}, 3, 0, Assembler());
    } else if (case_ == "nodata") {
        // op::Push is 0x96, a code that must be followed by a length, and this call supplies no
        // data.
        a.action(op::Push);
    } else if (case_ == "body") {
        Assembler bad;
        // The fault lies only in the inner assembler; the outer one has no labels and must pass
        // the inner error on.
        bad.jump(bad.newLabel());
        a.defineFunction("f", {}, bad);
    }
    // The building calls above report nothing where they are made; the refusal appears when the
    // bytes are asked for, from code() and doActionBody() alike.
    Result<QByteArray> code = a.code();
    QVERIFY(!code.ok());
    QCOMPARE(code.error().kind, ErrorKind::Assembly);
    QVERIFY(!a.doActionBody().ok());
}

void Avm1Test::readActionsIsBounded() {
    // A length that runs past the data, and a push with a string that never ends.
    QVERIFY(!readActions(hex("96ff00"
                             "00"))
                 .ok());
    // The action code alone, with both length bytes missing.
    QVERIFY(!readActions(hex("96")).ok());
    QVERIFY(!readPush(hex("006162")).ok());
    // Type 06 announces a double of 8 bytes, but only 3 follow.
    QVERIFY(!readPush(hex("06000000")).ok());
    // 0a is one past the last push type, 09.
    QVERIFY(!readPush(hex("0a")).ok());
    // Reading ends at the 00, which is itself counted as an action; the 17 after it is left out,
    // hence 2 and not 3.
    Result<std::vector<Action>> stopsAtEnd = readActions(hex("17"
                                                             "00"
                                                             "17"));
    QVERIFY(stopsAtEnd.ok());
    QCOMPARE(stopsAtEnd->size(), size_t(2));
}

// Runs the tests without creating an application object, so they cannot rely on an event loop. The
// moc output is included below because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(Avm1Test)
#include "tst_avm1.moc"
