/*
 * Writes AVM1 bytecode and reads it back. An Assembler appends encoded actions to one buffer and
 * remembers its first error, which comes out only at code() or doActionBody(), so calls can be
 * chained unchecked. Branches go in with empty offsets, which code() fills in once the labels have
 * their places. A function's body is built in an Assembler of its own and its finished bytes
 * follow the defining action. readActions() splits such bytes into actions again, and readPush()
 * splits one push's data into values.
 */
#include "swf/avm1.h"

#include "swf/bits.h"

#include <bit>
#include <limits>

namespace swf::avm1 {

using detail::ByteWriter;

namespace {

// An action's data length and a function's code size are both 16-bit fields, so this limits
// either.
constexpr qsizetype kMaxActionData = std::numeric_limits<quint16>::max();

// The type byte before each value in a Push action's data. These numbers are part of the bytecode
// and must not be renumbered.
enum PushType : quint8 {
    PushString = 0,
    PushFloat = 1,
    PushNull = 2,
    PushUndefined = 3,
    PushRegister = 4,
    PushBool = 5,
    PushDouble = 6,
    PushInt = 7,
    PushConstant8 = 8,
    PushConstant16 = 9,
};

} // namespace

void Assembler::fail(const QString& message) {
    // Later errors are dropped: what follows a refused action is built on incomplete code, so the
    // first message is the one that explains it.
    if (!error_) {
        error_ = Error{ErrorKind::Assembly, message};
    }
}

Assembler& Assembler::action(quint8 code) {
    // The code's high bit decides the layout: from 0x80 up a 16-bit length and data follow, below
    // that the action is a single byte.
    if (code >= 0x80) {
        fail(QStringLiteral("action 0x%1 needs data").arg(code, 2, 16, QLatin1Char('0')));
        return *this;
    }
    return append(writeAction(code));
}

Assembler& Assembler::action(quint8 code, const QByteArray& data) {
    if (code < 0x80) {
        fail(QStringLiteral("action 0x%1 takes no data").arg(code, 2, 16, QLatin1Char('0')));
        return *this;
    }
    return append(writeAction(code, data));
}

Assembler& Assembler::append(const Result<QByteArray>& record) {
    if (record.ok()) {
        code_ += record.value();
    } else {
        fail(record.error().message);
    }
    return *this;
}

// Encodes one action on its own, without an Assembler. Code 0x96 with 3 bytes of data gives 6
// bytes: the code, the length as 03 00, then the data. A code from 0x80 up with empty data still
// gets its length, 0.
Result<QByteArray> writeAction(quint8 code, QByteArrayView data) {
    const auto refuse = [code](const char* why) {
        return Error{ErrorKind::Assembly, QStringLiteral("action 0x%1 %2")
                                              .arg(code, 2, 16, QLatin1Char('0'))
                                              .arg(QLatin1String(why))};
    };
    ByteWriter w;
    w.u8(code);
    if (code < 0x80) {
        if (!data.isEmpty()) {
            return refuse("takes no data");
        }
        return w.bytes;
    }
    if (data.size() > kMaxActionData) {
        return refuse("has over 65535 bytes of data");
    }
    w.u16(quint32(data.size()));
    w.raw(data);
    return w.bytes;
}

Assembler& Assembler::push(std::initializer_list<Value> values) {
    return action(op::Push, writePush(values));
}

// Values are written in the order given, so the last one ends on top of the stack. The int 4 and
// then true give 07 04 00 00 00 05 01. The size is not checked here; writeAction() refuses data
// that is too long.
QByteArray writePush(std::initializer_list<Value> values) {
    ByteWriter w;
    for (const Value& v : values) {
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                // A type added to Value needs a branch in this chain: without one it would compile
                // and write nothing.
                if constexpr (std::is_same_v<T, QString>) {
                    w.u8(PushString);
                    w.string(x);
                } else if constexpr (std::is_same_v<T, double>) {
                    w.u8(PushDouble);
                    w.f64(x);
                } else if constexpr (std::is_same_v<T, float>) {
                    w.u8(PushFloat);
                    w.u32(std::bit_cast<quint32>(x));
                } else if constexpr (std::is_same_v<T, qint32>) {
                    w.u8(PushInt);
                    w.u32(quint32(x));
                } else if constexpr (std::is_same_v<T, bool>) {
                    w.u8(PushBool);
                    w.u8(x ? 1 : 0);
                } else if constexpr (std::is_same_v<T, Null>) {
                    w.u8(PushNull);
                } else if constexpr (std::is_same_v<T, Undefined>) {
                    w.u8(PushUndefined);
                } else if constexpr (std::is_same_v<T, Register>) {
                    w.u8(PushRegister);
                    w.u8(x.number);
                } else if constexpr (std::is_same_v<T, Constant>) {
                    // Index 255 still fits the short form of 2 bytes; 256 needs the long one of 3.
                    if (x.index < 256) {
                        w.u8(PushConstant8);
                        w.u8(x.index);
                    } else {
                        w.u8(PushConstant16);
                        w.u16(x.index);
                    }
                }
            },
            v);
    }
    return w.bytes;
}

Assembler& Assembler::constantPool(const QStringList& strings) {
    // This guards only the 16-bit count; the strings' total size is checked when the action is
    // written.
    if (strings.size() > std::numeric_limits<quint16>::max()) {
        fail(QStringLiteral("a constant pool holds at most 65535 strings"));
        return *this;
    }
    ByteWriter w;
    w.u16(quint32(strings.size()));
    for (const QString& s : strings) {
        w.string(s);
    }
    return action(op::ConstantPool, w.bytes);
}

Assembler& Assembler::getUrl2(quint8 flags) {
    return action(op::GetUrl2, QByteArray(1, char(flags)));
}

Assembler& Assembler::storeRegister(quint8 reg) {
    return action(op::StoreRegister, QByteArray(1, char(reg)));
}

Assembler& Assembler::defineFunction(const QString& name, const QStringList& params,
                                     const Assembler& body) {
    // This settles the body's own branches. Their offsets are relative, so the bytes stay right
    // wherever they land in the outer code. An error in the body becomes this assembler's error.
    Result<QByteArray> code = body.code();
    if (!code.ok()) {
        fail(code.error().message);
        return *this;
    }
    if (code->size() > kMaxActionData || params.size() > kMaxActionData) {
        fail(QStringLiteral("function %1 is too large").arg(name));
        return *this;
    }
    ByteWriter w;
    w.string(name);
    w.u16(quint32(params.size()));
    for (const QString& p : params) {
        w.string(p);
    }
    w.u16(quint32(code->size()));
    // The action's own length covers only the data up to the code size field, not the body. If the
    // action is refused, the body is still appended, but the recorded error keeps code() from
    // returning it.
    action(op::DefineFunction, w.bytes);
    code_ += code.value(); // the body follows the action, counted by its code size
    return *this;
}

Assembler& Assembler::defineFunction2(const QString& name, const std::vector<Parameter>& params,
                                      quint8 registerCount, quint16 flags, const Assembler& body) {
    Result<QByteArray> code = body.code();
    if (!code.ok()) {
        fail(code.error().message);
        return *this;
    }
    // Unlike DefineFunction, the parameter count is a single byte here, hence 255.
    if (code->size() > kMaxActionData || params.size() > 255) {
        fail(QStringLiteral("function %1 is too large").arg(name));
        return *this;
    }
    for (const Parameter& p : params) {
        // Registers count from 0, so 3 registers allow parameters in 1 and 2. Register 0 means
        // that the parameter is passed as a variable under its name, and is not checked against
        // the count.
        if (p.reg != 0 && p.reg >= registerCount) {
            fail(QStringLiteral("function %1: parameter %2 in register %3 of only %4")
                     .arg(name, p.name)
                     .arg(p.reg)
                     .arg(registerCount));
            return *this;
        }
    }
    ByteWriter w;
    w.string(name);
    w.u16(quint32(params.size()));
    w.u8(registerCount);
    w.u16(flags);
    for (const Parameter& p : params) {
        w.u8(p.reg);
        w.string(p.name);
    }
    w.u16(quint32(code->size()));
    action(op::DefineFunction2, w.bytes);
    code_ += code.value();
    return *this;
}

// A label is an index into labels_, where -1 stands for not yet placed.
Label Assembler::newLabel() {
    labels_.push_back(-1);
    return Label(int(labels_.size() - 1));
}

Assembler& Assembler::mark(Label label) {
    if (label.id_ < 0 || label.id_ >= int(labels_.size())) {
        fail(QStringLiteral("a label from another assembler"));
        return *this;
    }
    if (labels_[size_t(label.id_)] >= 0) {
        fail(QStringLiteral("a label placed twice"));
        return *this;
    }
    // Marking writes no bytes: the label names the position of whatever is appended next, or the
    // end of the code if nothing is.
    labels_[size_t(label.id_)] = code_.size();
    return *this;
}

Assembler& Assembler::jump(Label label) {
    return branch(op::Jump, label);
}

Assembler& Assembler::ifTrue(Label label) {
    return branch(op::If, label);
}

// The 16-bit offset is written as 0 and set by code() once every label is placed.
Assembler& Assembler::branch(quint8 code, Label label) {
    action(code, QByteArray(2, '\0'));
    // The offset is the last two bytes of the action: a branch that starts at byte 10 takes 5
    // bytes, and its fixup is at 13. The label need not be placed yet, which is what makes forward
    // branches possible.
    fixups_.push_back(Fixup{code_.size() - 2, label.id_});
    return *this;
}

Result<QByteArray> Assembler::code() const {
    if (error_) {
        return *error_;
    }
    // Offsets are filled in on a copy, so the assembler can be extended and asked again. With a
    // fixup at 13 the next action starts at 15: a label at 20 gives 5, a label at 10 gives -5.
    QByteArray out = code_;
    for (const Fixup& f : fixups_) {
        if (f.label < 0 || f.label >= int(labels_.size())) {
            return Error{ErrorKind::Assembly, QStringLiteral("a jump to a label of another "
                                                             "assembler")};
        }
        const qsizetype target = labels_[size_t(f.label)];
        if (target < 0) {
            return Error{ErrorKind::Assembly, QStringLiteral("a jump to a label never placed")};
        }
        // Branch offsets count from the start of the action after the jump.
        const qsizetype offset = target - (f.at + 2);
        if (offset < std::numeric_limits<qint16>::min() ||
            offset > std::numeric_limits<qint16>::max()) {
            return Error{ErrorKind::Assembly, QStringLiteral("a jump over more than 32 KiB")};
        }
        // Low byte first, through quint16 so that a negative offset keeps its two's complement
        // bits: -5 is written as FB FF.
        out[f.at] = char(quint16(offset) & 0xff);
        out[f.at + 1] = char(quint16(offset) >> 8);
    }
    return out;
}

Result<QByteArray> Assembler::doActionBody() const {
    Result<QByteArray> c = code();
    if (!c.ok()) {
        return c;
    }
    QByteArray out = std::move(c).value();
    // Only a tag's action list gets the End action; function bodies are taken from code() without
    // it, since their code size bounds them.
    out.append(char(op::End));
    return out;
}

// The result is flat: a function's body lies after its defining action's data, so its actions
// appear as further entries right behind it. Reading stops after the first End, which is included,
// or at the end of the bytes; a missing End is no error.
Result<std::vector<Action>> readActions(QByteArrayView code) {
    std::vector<Action> actions;
    detail::ByteReader r(code);
    while (r.remaining() > 0) {
        Action a;
        a.offset = r.pos();
        a.code = r.u8();
        if (a.code >= 0x80) {
            const quint16 length = r.u16();
            // failed() catches a length field that is itself cut off, the comparison data shorter
            // than announced.
            if (r.failed() || length > r.remaining()) {
                return Error{ErrorKind::Truncated,
                             QStringLiteral("action at byte %1 is cut short").arg(a.offset)};
            }
            a.data = code.sliced(r.pos(), length).toByteArray();
            // The reader is set past the data but still over the whole code, so later offsets keep
            // counting from its start.
            r = detail::ByteReader(code, r.pos() + length);
        }
        actions.push_back(a);
        if (a.code == op::End) {
            break;
        }
    }
    return actions;
}

// Registers and constants come back as references, not looked up. Empty data gives an empty list,
// and one bad value discards those read before it.
Result<std::vector<Value>> readPush(QByteArrayView data) {
    std::vector<Value> values;
    detail::ByteReader r(data);
    const auto truncated = [] {
        return Error{ErrorKind::Truncated, QStringLiteral("push data is cut short")};
    };
    while (r.remaining() > 0) {
        const quint8 type = r.u8();
        switch (type) {
        case PushString: {
            const qsizetype start = r.pos();
            // The string runs up to its zero byte: starting at 1 with the zero at 3 it has 2
            // bytes, and reading goes on at 4.
            const qsizetype end = data.indexOf('\0', start);
            if (end < 0) {
                return truncated();
            }
            values.emplace_back(QString::fromUtf8(data.sliced(start, end - start)));
            r = detail::ByteReader(data, end + 1);
            break;
        }
        case PushFloat:
            values.emplace_back(std::bit_cast<float>(r.u32()));
            break;
        case PushNull:
            values.emplace_back(Null{});
            break;
        case PushUndefined:
            values.emplace_back(Undefined{});
            break;
        case PushRegister:
            values.emplace_back(Register{r.u8()});
            break;
        case PushBool:
            values.emplace_back(r.u8() != 0);
            break;
        case PushDouble:
            values.emplace_back(r.f64());
            break;
        case PushInt:
            values.emplace_back(qint32(r.u32()));
            break;
        case PushConstant8:
            // Both widths become the same Constant; writePush() picks the width again from the
            // index.
            values.emplace_back(Constant{r.u8()});
            break;
        case PushConstant16:
            values.emplace_back(Constant{r.u16()});
            break;
        default:
            // The size of an unknown type's value is unknown too, so nothing after it could be
            // read.
            return Error{ErrorKind::Malformed, QStringLiteral("unknown push type %1").arg(type)};
        }
        // One check serves all the fixed-size reads above: a value that ran past the end is
        // already in the list, but the list is not returned.
        if (r.failed()) {
            return truncated();
        }
    }
    return values;
}

} // namespace swf::avm1
