// The real message boxes: they open without a nested event loop and answer
// through a callback, and the window's closing question waits for its answer.
#include "ControllerPeer.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramLocation.h"
#include "platform/SerialControl.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using platform::MessageAnswer;

// Checks that askYesNoCancel and warnOk return with their box still open and answer later through
// a callback, and that MainWindow's close question behaves the same way.
class MessageBoxesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void boxAnswersLater_data();
    void boxAnswersLater();
    void noAnswerOnceTheParentIsGone();
    void closingWaitsForTheAnswer();

private:
    // Boxes are found as children of the parent, so this works only while the boxes are parented
    // to that widget.
    static QList<QMessageBox *> boxesOf(QWidget *parent)
    {
        return parent->findChildren<QMessageBox *>();
    }
};

void MessageBoxesTest::initTestCase()
{
    // Without this, closing the window in the last test could quit the application.
    QApplication::setQuitOnLastWindowClosed(false);
}

void MessageBoxesTest::boxAnswersLater_data()
{
    // 0 means pressing Escape, which must answer Cancel.
    QTest::addColumn<int>("button"); // 0: the Escape key
    QTest::addColumn<MessageAnswer>("answer");
    QTest::newRow("Yes") << int(QMessageBox::Yes) << MessageAnswer::Yes;
    QTest::newRow("No") << int(QMessageBox::No) << MessageAnswer::No;
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << MessageAnswer::Cancel;
    QTest::newRow("Escape") << 0 << MessageAnswer::Cancel;
}

void MessageBoxesTest::boxAnswersLater()
{
    QFETCH(int, button);
    QFETCH(MessageAnswer, answer);
    QWidget parent;
    parent.show();
    std::optional<MessageAnswer> got;
    platform::askYesNoCancel(&parent, QStringLiteral("<b>Close?</b>"), QStringLiteral("Exit"),
                             [&got](MessageAnswer a) { got = a; });
    QVERIFY(!got); // returned with the box still open
    const auto boxes = boxesOf(&parent);
    QCOMPARE(boxes.size(), 1);
    QPointer<QMessageBox> box = boxes.first();
    // QTRY, because the box may become visible only after events are processed.
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->text(), QStringLiteral("<b>Close?</b>"));
    // The markup is shown as plain text, not rendered.
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->windowTitle(), QStringLiteral("Exit"));

    if (button)
        box->button(QMessageBox::StandardButton(button))->click();
    else
        QTest::keyClick(box, Qt::Key_Escape);
    QTRY_VERIFY(got.has_value());
    QCOMPARE(*got, answer);
    // The QPointer goes null once the box has been deleted after answering.
    QTRY_VERIFY(box.isNull()); // gone once answered
}

void MessageBoxesTest::noAnswerOnceTheParentIsGone()
{
    auto parent = std::make_unique<QWidget>();
    parent->show();
    bool answered = false;
    platform::askYesNoCancel(parent.get(), QStringLiteral("Close?"), QStringLiteral("Exit"),
                             [&answered](MessageAnswer) { answered = true; });
    platform::warnOk(parent.get(), QStringLiteral("Careful"), QStringLiteral("Note"));
    QCOMPARE(boxesOf(parent.get()).size(), 2);
    // Destroying the parent takes the open boxes with it, and the callback must never fire.
    parent.reset();
    QCoreApplication::processEvents();
    QVERIFY(!answered);
}

void MessageBoxesTest::closingWaitsForTheAnswer()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("ports")));
    // Points the program at the temporary folder, so the window's session finds the peer's port
    // under ports/com1.
    platform::ProgramLocation::set(dir.path(), QStringLiteral("kivora-test"));
    ControllerPeer peer;
    QVERIFY(peer.plugIn(dir.filePath(QStringLiteral("ports/com1"))));
    peer.answerLikeAController();
    MainWindow window;
    window.show();
    QVERIFY(peer.waitFor(QStringLiteral("PV01?"), 1, 8000));

    // A second close request while the question is open asks nothing more.
    QVERIFY(!window.close());
    QVERIFY(!window.close());
    QCOMPARE(boxesOf(&window).size(), 1);
    QPointer<QMessageBox> box = boxesOf(&window).first();
    QCOMPARE(box->text(), QStringLiteral("Do you want to close/exit App ?"));
    QCOMPARE(box->windowTitle(), QStringLiteral("Exit Dialog"));
    QCOMPARE(box->icon(), QMessageBox::Question);
    // Polling goes on while the question is shown, so no nested event loop blocks the session.
    QVERIFY(peer.waitForAnother(QStringLiteral("PV01?"), 6000)); // polled while it asks

    // No keeps the window and its port open; Yes below closes both.
    box->button(QMessageBox::No)->click();
    QTRY_VERIFY(box.isNull());
    QVERIFY(window.isVisible());
    QVERIFY(window.session().port().isOpen());

    QVERIFY(!window.close());
    QCOMPARE(boxesOf(&window).size(), 1);
    boxesOf(&window).first()->button(QMessageBox::Yes)->click();
    QTRY_VERIFY(!window.isVisible());
    QVERIFY(!window.session().port().isOpen());
}

// QTEST_MAIN rather than the GUI-less variant, because these tests show widgets.
QTEST_MAIN(MessageBoxesTest)
#include "tst_messageboxes.moc"
