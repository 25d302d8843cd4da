/*
 * Maps an entry's text to an address by the code at its end. Headers are answered at once; room,
 * catalogue and book entries are worked out from the label alone, while a newspaper entry has to
 * read the client through newspaperPath, and an exception there becomes a Failure.
 */
#include "filelist/filelist.h"

#include "filelist/items.h"
#include "filelist/newspapers.h"

namespace filelist {
namespace {

// A fixed file: its folder on the media server, and what in the lower-case name becomes what.
struct AddressForm {
    QChar code;
    const char* folder;
    const char* replaced;
    const char* replacement;
};

// The patterns are matched after the label is lower-cased, so they must be lower case themselves.
// A book label "A B" becomes "a_b.swf" in the books folder.
const AddressForm kAddressForms[] = {
    {kRoomCode, "/play/v2/content/global/rooms/", " (may not load)", ""},
    {kCatalogueCode, "/play/v2/content/local/en/catalogues/", "", ""},
    {kBookCode, "/play/v2/content/local/en/books/", " ", "_"},
};

const QString kMovieSuffix = QStringLiteral(".swf");

Resolution header() {
    return {Resolution::Kind::Header, {}};
}
Resolution address(const QString& text) {
    return {Resolution::Kind::Address, text};
}
Resolution noFile() {
    return {Resolution::Kind::NoFile, {}};
}
Resolution failure() {
    return {Resolution::Kind::Failure, {}};
}

} // namespace

Resolution ResolveItem(const QString& text, VariableSource& vars, const QString& mediaRoot,
                       const QLocale& locale) {
    const QChar code = categoryCode(text);
    if (code == kHeaderCode) {
        return header();
    }

    // Headers aside, the length is checked before the code: an empty or short text is a Failure, a
    // long enough one with an unknown code is NoFile.
    const std::optional<QString> fileLabel = fileItemLabel(text);
    if (!fileLabel) {
        return failure();
    }
    const QString& label = *fileLabel;

    for (const AddressForm& form : kAddressForms) {
        if (code == form.code) {
            QString name = label.toLower();
            if (*form.replaced != '\0') {
                name.replace(QLatin1String(form.replaced), QLatin1String(form.replacement));
            }
            return address(mediaRoot + QLatin1String(form.folder) + name + kMovieSuffix);
        }
    }

    if (code != kNewspaperCode) {
        return noFile();
    }
    try {
        const std::optional<QString> path = newspaperPath(label, vars, locale);
        // The client's path is used as read, with no lower-casing and no suffix added.
        return path ? address(mediaRoot + QLatin1String(kNewspaperFolder) + *path) : noFile();
    } catch (const std::exception&) {
        // A client that cannot be read, or a newest issue that is no number, means no address.
        return failure();
    }
}

Resolution ResolveItem(const QString& text, VariableSource& vars, const QString& mediaRoot) {
    return ResolveItem(text, vars, mediaRoot, QLocale::system());
}

} // namespace filelist
