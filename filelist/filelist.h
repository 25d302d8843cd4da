#pragma once
// The file list: its entries, and the resolution of an entry to a file address.

#include <QString>

#include <functional>
#include <stdexcept>

namespace filelist {

// Thrown by a VariableSource when a variable cannot be read.
class VariableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Dotted paths into the running game client, read as text.
class VariableSource {
public:
    virtual ~VariableSource() = default;
    virtual QString getVariable(const QString& path) = 0; // throws VariableError
};

// Appends every item in build order through `append`. Throws (any std::exception) when a
// variable cannot be read or the newest issue is not a number; items appended before stay.
void BuildFileList(VariableSource& vars, const std::function<void(const QString&)>& append);

struct Resolution {
    enum class Kind { Header, Address, NoFile, Failure };
    Kind kind;
    QString address; // set for Kind::Address only
};

// Never throws: a failed read or a too-short text gives Kind::Failure.
Resolution ResolveItem(const QString& text, VariableSource& vars, const QString& mediaRoot);

} // namespace filelist
