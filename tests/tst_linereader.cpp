// Standard input's lines as the calibration on a terminal reads them: from a
// pipe and from a terminal, on a thread that is never waited for.
#include "PseudoTerminal.h"
#include "platform/LineReader.h"

#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using platform::LineReader;

namespace {

// What a reader reports, in order: each line in quotes, then "end".
class Transcript {
public:
    explicit Transcript(LineReader &reader)
    {
        QObject::connect(&reader, &LineReader::lineRead, &reader, [this](const QString &line) {
            m_events << QLatin1Char('"') + line + QLatin1Char('"');
        });
        QObject::connect(&reader, &LineReader::ended, &reader,
                         [this] { m_events << QStringLiteral("end"); });
    }
    bool waitForEnd()
    {
        return QTest::qWaitFor([this] { return m_events.contains("end"); });
    }
    bool waitForCount(qsizetype count)
    {
        return QTest::qWaitFor([&] { return m_events.size() >= count; });
    }
    const QStringList &events() const { return m_events; }

private:
    QStringList m_events;
};

bool writeAll(int fd, const QByteArray &bytes)
{
    return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

} // namespace

class LineReaderTest : public QObject {
    Q_OBJECT
private slots:
    void readsAPipe_data();
    void readsAPipe();
    void readsATerminalUntilItHangsUp();
    void aReaderGoneIsNoLongerTold();
};

void LineReaderTest::readsAPipe_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("lines, an empty one, CR LF")
        << QByteArray("4\n\n2,5\r\ny\n") << QStringList{"\"4\"", "\"\"", "\"2,5\"", "\"y\"", "end"};
    QTest::newRow("a last line without its end")
        << QByteArray("4\nn") << QStringList{"\"4\"", "\"n\"", "end"};
    QTest::newRow("nothing") << QByteArray() << QStringList{"end"};
    const QByteArray piece(LineReader::MaxLineLength, 'x');
    QTest::newRow("a line past the bound, in pieces")
        << piece + piece + "xy\n"
        << QStringList{'"' + QString(piece) + '"', '"' + QString(piece) + '"', "\"xy\"", "end"};
}

void LineReaderTest::readsAPipe()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, events);
    int ends[2];
    QVERIFY(::pipe(ends) == 0);
    LineReader reader(ends[0]);
    Transcript transcript(reader);
    reader.start();
    QVERIFY(writeAll(ends[1], input));
    ::close(ends[1]);
    QVERIFY(transcript.waitForEnd());
    QCOMPARE(transcript.events(), events);
    ::close(ends[0]);
}

// Answers as a terminal delivers them; a terminal closed on the far side
// (the window or the connection gone) ends the input.
void LineReaderTest::readsATerminalUntilItHangsUp()
{
    PseudoTerminal terminal;
    QVERIFY2(terminal.open(), qPrintable(terminal.errorString()));
    const int input = ::open(qPrintable(terminal.devicePath()), O_RDONLY | O_NOCTTY);
    QVERIFY(input >= 0);
    LineReader reader(input);
    Transcript transcript(reader);
    reader.start();
    terminal.write("4\n");
    QVERIFY(transcript.waitForCount(1));
    terminal.write("\ny\n");
    QVERIFY(transcript.waitForCount(3));
    terminal.close();
    QVERIFY(transcript.waitForEnd());
    QCOMPARE(transcript.events(), (QStringList{"\"4\"", "\"\"", "\"y\"", "end"}));
    ::close(input);
}

// The thread outlives its reader while a read blocks: what it reads then
// reaches nobody (and touches nothing of the reader). It is then left
// blocked for good, as at the program's end: the test's exit must not wait
// for it, nor a leak check complain.
void LineReaderTest::aReaderGoneIsNoLongerTold()
{
    int ends[2];
    QVERIFY(::pipe(ends) == 0);
    QStringList told;
    {
        LineReader reader(ends[0]);
        connect(&reader, &LineReader::lineRead, this, [&](const QString &line) { told << line; });
        reader.start();
        QVERIFY(writeAll(ends[1], "4\n"));
        QTRY_COMPARE(told, QStringList{"4"});
    }
    QVERIFY(writeAll(ends[1], "5\n"));
    // Taken off the pipe by the thread, which then posts nothing.
    QVERIFY(QTest::qWaitFor([&] {
        int waiting = -1;
        return ::ioctl(ends[0], FIONREAD, &waiting) == 0 && waiting == 0;
    }));
    QCoreApplication::processEvents();
    QCOMPARE(told, QStringList{"4"});
}

QTEST_GUILESS_MAIN(LineReaderTest)
#include "tst_linereader.moc"
