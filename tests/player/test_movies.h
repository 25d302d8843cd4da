#pragma once
// Small Flash movies for the player's tests, written by the tests themselves.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace testmovies {

// AVM1 byte code, built one action at a time.
class Actions {
public:
    Actions& push(const QString& text);
    Actions& push(double number);
    Actions& push(int number);
    Actions& pushBool(bool value);
    Actions& getVariable();
    Actions& setVariable();
    Actions& getMember();
    Actions& setMember();
    Actions& callMethod();
    Actions& pop();
    Actions& add();
    Actions& initObject();
    Actions& stop();
    // getURL(url, target) in its fixed form.
    Actions& getUrl(const QString& url, const QString& target);
    // The stack form (url, target pushed first); flags as in the format (0x40 sprite target,
    // 0x80 load variables, low bits the HTTP method).
    Actions& getUrl2(std::uint8_t flags);
    // name = value, both texts.
    Actions& set(const QString& name, const QString& value);

    QByteArray bytes() const { return code_; }

private:
    Actions& op(std::uint8_t code, const QByteArray& payload = {});
    QByteArray code_;
};

struct MovieOptions {
    int version = 8;
    std::uint32_t background = 0x3366cc;
    bool actionScript3 = false; // FileAttributes flag only (the engine then runs it as AVM2)
    int frames = 1;             // frames after the first are empty
    int paddingBytes = 0;       // an unused data tag that makes the movie this much bigger
};

// An uncompressed (FWS) movie of 400x300 pixels: a filled rectangle, frame 1's actions.
QByteArray movie(const Actions& frame1, const MovieOptions& options = {});
QByteArray zlibMovie(const QByteArray& plain); // CWS
QByteArray lzmaMovie(const QByteArray& plain); // ZWS

} // namespace testmovies
