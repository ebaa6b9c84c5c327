#include <QTest>
class Placeholder : public QObject { Q_OBJECT private slots: void none() { QSKIP("not yet"); } };
QTEST_GUILESS_MAIN(Placeholder)
#include "tst_window.moc"
