#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <mutex>
#include <optional>

namespace web {

// The users of an htpasswd file ("name:$2y$10$..."), bcrypt hashes only.
struct UserFile {
    QHash<QByteArray, QByteArray> hashes; // name -> hash
    int badLine = 0;                      // 1-based: a line that is not "name:bcrypt hash"
};

// Parses the file's text. A line with anything but a bcrypt hash (a plain
// password, a crypt or MD5 hash) makes the file unusable: its number is
// given, never its text, which may be a password.
UserFile parseUserFile(const QByteArray &text);

// Checks logins against the users' hashes with the system's crypt. bcrypt
// costs tens of milliseconds by design: a login that passed is remembered
// (as a hash of name and password, never the password) so a page's requests
// do not each pay it, and one check runs at a time, so a flood of wrong
// passwords takes one core at most. Called from the server's threads.
class Users {
public:
    explicit Users(QHash<QByteArray, QByteArray> hashes);

    bool check(const QByteArray &name, const QByteArray &password);

private:
    const QHash<QByteArray, QByteArray> m_hashes;
    // Checked for a name that is not in the file, so the answer takes as
    // long as for one that is (the same cost): the time tells nobody which
    // names there are.
    QByteArray m_unknownUserHash;
    std::mutex m_cacheMutex; // guards m_passed
    QSet<QByteArray> m_passed;
    std::mutex m_cryptMutex; // one bcrypt at a time
};

// Whether crypt gives `hash` for `password` (a bcrypt hash).
bool bcryptMatches(const QByteArray &password, const QByteArray &hash);

} // namespace web
