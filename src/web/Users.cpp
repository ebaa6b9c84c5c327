/*
 * Reads htpasswd text into a table of names and bcrypt hashes, and checks logins against it.
 * parseUserFile gives up on the first line that is not "name:bcrypt hash". Users checks a login
 * with bcryptMatches under one mutex, so only one bcrypt runs at a time. It keeps SHA-256 digests
 * of logins that passed in a bounded set under a second mutex, so a repeat skips bcrypt. A name
 * not in the table is still checked against one stored hash, then refused whatever the result.
 */
#include "web/Users.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <crypt.h>
#include <memory>

namespace web {

namespace {

// A name that is left of the first colon, and one of bcrypt's prefixes, a
// two-digit cost and the 53 characters of salt and hash.
const QRegularExpression &userLine()
{
    static const QRegularExpression line(
        QStringLiteral("^([^:\\s]+):(\\$2[aby]\\$[0-9]{2}\\$[./A-Za-z0-9]{53})$"));
    return line;
}

// At this many remembered logins the whole set is emptied before the next one goes in.
constexpr qsizetype RememberedLogins = 256;

} // namespace

UserFile parseUserFile(const QByteArray &text)
{
    UserFile file;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        // A trailing CR was cut first, so CRLF files parse. Lines of only whitespace are skipped
        // and do not count as bad.
        if (line.trimmed().isEmpty())
            continue;
        const auto match = userLine().match(QString::fromLatin1(line));
        if (!match.hasMatch()) {
            // The reported number is 1-based, and the table is emptied, so a file that is only
            // partly read yields no users at all.
            file.badLine = int(i + 1);
            file.hashes.clear();
            return file;
        }
        // A name given twice keeps the hash from its later line, since insert replaces.
        file.hashes.insert(match.captured(1).toLatin1(), match.captured(2).toLatin1());
    }
    return file;
}

bool bcryptMatches(const QByteArray &password, const QByteArray &hash)
{
    auto data = std::make_unique<crypt_data>(); // about 32 KB: not on a server thread's stack
    const char *result = crypt_rn(password.constData(), hash.constData(), data.get(), sizeof *data);
    // A null result, or one starting with '*', is how crypt reports failure; either counts as no
    // match.
    if (!result || result[0] == '*')
        return false;
    const QByteArray computed(result);
    // Compared in full whatever differs first.
    if (computed.size() != hash.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < hash.size(); ++i)
        difference |= static_cast<unsigned char>(computed[i] ^ hash[i]);
    return difference == 0;
}

Users::Users(QHash<QByteArray, QByteArray> hashes)
    : m_hashes(std::move(hashes)),
      m_unknownUserHash(m_hashes.isEmpty() ? QByteArray() : m_hashes.cbegin().value())
{
}

bool Users::check(const QByteArray &name, const QByteArray &password)
{
    // crypt reads the password as a C string, so anything after a NUL would be ignored; such
    // passwords are refused outright.
    if (password.contains('\0'))
        return false;
    const QByteArray hash = m_hashes.value(name);
    // The digest covers name, a NUL, password and the stored hash. The separator keeps name "ab"
    // with password "c" apart from name "a" with "bc".
    QCryptographicHash key(QCryptographicHash::Sha256);
    key.addData(name);
    key.addData(QByteArrayView("\0", 1));
    key.addData(password);
    key.addData(hash);
    const QByteArray login = key.result();
    {
        const std::lock_guard lock(m_cacheMutex);
        // Only known names can hit the cache. Keys for unknown names are never stored, because the
        // function returns before the insert.
        if (!hash.isEmpty() && m_passed.contains(login))
            return true;
    }
    bool passed = false;
    {
        const std::lock_guard lock(m_cryptMutex);
        // Unknown names pay a full bcrypt against m_unknownUserHash too, under the same lock.
        passed = bcryptMatches(password, hash.isEmpty() ? m_unknownUserHash : hash);
    }
    if (!passed || hash.isEmpty())
        return false;
    const std::lock_guard lock(m_cacheMutex);
    if (m_passed.size() >= RememberedLogins)
        m_passed.clear();
    m_passed.insert(login);
    return true;
}

} // namespace web
