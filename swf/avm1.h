#pragma once
// A small assembler for AVM1 (ActionScript 1/2) bytecode, the code inside DoAction tags.
//
// Calls are pushed as in compiled ActionScript: arguments last to first, then their count,
// then the function name (callFunction) or the object and method name (callMethod).

#include "swf/types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <variant>
#include <vector>

namespace swf::avm1 {

namespace op {
enum Code : quint8 {
    End = 0x00,
    NextFrame = 0x04,
    Play = 0x06,
    Stop = 0x07,
    Add2 = 0x47,
    Not = 0x12,
    StringAdd = 0x21,
    Pop = 0x17,
    GetVariable = 0x1C,
    SetVariable = 0x1D,
    Trace = 0x26,
    DefineLocal = 0x3C,
    CallFunction = 0x3D,
    Return = 0x3E,
    NewObject = 0x40,
    DefineLocal2 = 0x41,
    InitArray = 0x42,
    InitObject = 0x43,
    TypeOf = 0x44,
    ToString = 0x4B,
    Less2 = 0x48,
    Equals2 = 0x49,
    PushDuplicate = 0x4C,
    GetMember = 0x4E,
    SetMember = 0x4F,
    CallMethod = 0x52,
    NewMethod = 0x53,
    StrictEquals = 0x66,
    StoreRegister = 0x87,
    ConstantPool = 0x88,
    DefineFunction2 = 0x8E,
    Push = 0x96,
    Jump = 0x99,
    GetUrl2 = 0x9A,
    DefineFunction = 0x9B,
    If = 0x9D,
};
} // namespace op

// Values for push(); a plain int becomes an int32, a double a double. readPush() also gives
// float for push type 1, which the assembler never writes.
struct Null {
    friend bool operator==(Null, Null) = default;
};
struct Undefined {
    friend bool operator==(Undefined, Undefined) = default;
};
struct Register {
    quint8 number;
    friend bool operator==(Register, Register) = default;
};
struct Constant {
    quint16 index; // into the last constantPool()
    friend bool operator==(Constant, Constant) = default;
};
using Value =
    std::variant<QString, double, qint32, bool, Null, Undefined, Register, Constant, float>;

// GetURL2's method field (how variables are sent) and its target/load flags.
namespace getUrl {
enum Flags : quint8 {
    SendNone = 0x00,
    SendGet = 0x01,
    SendPost = 0x02,
    LoadTargetSprite = 0x40, // the target names a sprite: loadMovie / loadVariables
    LoadVariables = 0x80,    // load variables instead of a movie
};
} // namespace getUrl

namespace function2 {
enum Flags : quint16 {
    PreloadThis = 0x0001,
    SuppressThis = 0x0002,
    PreloadArguments = 0x0004,
    SuppressArguments = 0x0008,
    PreloadSuper = 0x0010,
    SuppressSuper = 0x0020,
    PreloadRoot = 0x0040,
    PreloadParent = 0x0080,
    PreloadGlobal = 0x0100,
};
} // namespace function2

// A DefineFunction2 parameter: kept in register `reg` (1..255), or by name when reg is 0.
struct Parameter {
    quint8 reg;
    QString name;
};

class Label {
public:
    Label() = default;

private:
    friend class Assembler;
    explicit Label(int id) : id_(id) {}
    int id_ = -1;
};

class Assembler {
public:
    // Strings are written as UTF-8 (the text encoding of SWF 6 and later).
    Assembler& push(std::initializer_list<Value> values);
    Assembler& push(const Value& value) { return push({value}); }
    Assembler& constantPool(const QStringList& strings);

    Assembler& pop() { return action(op::Pop); }
    Assembler& pushDuplicate() { return action(op::PushDuplicate); }
    Assembler& getVariable() { return action(op::GetVariable); }
    Assembler& setVariable() { return action(op::SetVariable); }
    Assembler& getMember() { return action(op::GetMember); }
    Assembler& setMember() { return action(op::SetMember); }
    Assembler& defineLocal() { return action(op::DefineLocal); }   // var name = value
    Assembler& defineLocal2() { return action(op::DefineLocal2); } // var name
    Assembler& initObject() { return action(op::InitObject); }     // values, names, count
    Assembler& initArray() { return action(op::InitArray); }       // elements last first, count
    Assembler& newObject() { return action(op::NewObject); }
    Assembler& callFunction() { return action(op::CallFunction); }
    Assembler& callMethod() { return action(op::CallMethod); }
    Assembler& newMethod() { return action(op::NewMethod); }
    Assembler& returnValue() { return action(op::Return); }
    Assembler& logicalNot() { return action(op::Not); }
    Assembler& equals2() { return action(op::Equals2); }
    Assembler& strictEquals() { return action(op::StrictEquals); }
    Assembler& less2() { return action(op::Less2); }
    Assembler& add2() { return action(op::Add2); }
    Assembler& typeOf() { return action(op::TypeOf); }
    Assembler& toString() { return action(op::ToString); }
    Assembler& stringAdd() { return action(op::StringAdd); }
    Assembler& trace() { return action(op::Trace); }
    Assembler& play() { return action(op::Play); }
    Assembler& stop() { return action(op::Stop); }
    // url, target on the stack; flags from getUrl::Flags.
    Assembler& getUrl2(quint8 flags);
    Assembler& storeRegister(quint8 reg);

    // Function literals (name empty) or named function declarations, body from another
    // assembler. DefineFunction (SWF 5+) keeps parameters as local variables.
    Assembler& defineFunction(const QString& name, const QStringList& params,
                              const Assembler& body);
    // DefineFunction2 (SWF 7+): registers 1..registerCount-1 for parameters and locals.
    Assembler& defineFunction2(const QString& name, const std::vector<Parameter>& params,
                               quint8 registerCount, quint16 flags, const Assembler& body);

    Label newLabel();
    Assembler& mark(Label label); // the label stands for the next action's position
    Assembler& jump(Label label);
    Assembler& ifTrue(Label label); // pops a value, branches when it is true

    // Any single action; with data for those of code >= 0x80 (see writeAction()).
    Assembler& action(quint8 code);
    Assembler& action(quint8 code, const QByteArray& data);

    // The code with jumps resolved, without the end action: for function bodies.
    Result<QByteArray> code() const;
    // The code followed by the end action: a DoAction tag's body.
    Result<QByteArray> doActionBody() const;

private:
    struct Fixup {
        qsizetype at; // position of the SI16 offset; the jump's next action follows it
        int label;
    };
    void fail(const QString& message);
    Assembler& branch(quint8 code, Label label);
    Assembler& append(const Result<QByteArray>& record);

    QByteArray code_;
    std::vector<qsizetype> labels_; // -1 until marked
    std::vector<Fixup> fixups_;
    std::optional<Error> error_;
};

// One action of encoded code, for inspecting bytecode.
struct Action {
    quint8 code = 0;
    qsizetype offset = 0; // of the action code byte
    QByteArray data;      // empty for codes below 0x80
};

// One action record: the code, and for codes >= 0x80 a 16-bit length and the data. Data over
// 65535 bytes cannot be encoded: an error.
Result<QByteArray> writeAction(quint8 code, QByteArrayView data = {});
// Splits code into its action records, in byte order (function bodies follow their
// definition, as they are stored). Stops after an End action or at the end of the data.
Result<std::vector<Action>> readActions(QByteArrayView code);

// A Push action's data for the values, and the values of a Push action's data.
QByteArray writePush(std::initializer_list<Value> values);
Result<std::vector<Value>> readPush(QByteArrayView data);

} // namespace swf::avm1
