/*
 * Builds the trend window: a span choice and a save button above a sheet that holds the plot and a
 * statistics line. Samples arrive through addSample, addRow and addGap, which only append to the
 * series, addSample also setting m_changed. The plot and figures are updated in refresh, which a
 * 250 ms timer calls while the window is shown: at once if a sample came, otherwise on every
 * fourth tick. refresh ends the shown span at the later of now and the newest sample's time.
 * savePng grabs the sheet and writes it through QSaveFile, so the target file is replaced only
 * once the whole image is written.
 */
#include "window/TrendWindow.h"

#include "platform/FileSafety.h"
#include "platform/MessageBoxes.h"
#include "text/NumberText.h"
#include "window/Look.h"
#include "window/TrendPlot.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

// At 250 ms, QuietTicksPerRefresh comes to 4.
constexpr int RefreshMs = 250;
// Without new values the time scale still moves on, once a second.
constexpr int QuietTicksPerRefresh = 1000 / RefreshMs;

QString spanText(int minutes)
{
    // Only 1 takes the singular: 10 gives "10 minutes".
    return minutes == 1 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(minutes);
}

} // namespace

TrendWindow::TrendWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("trendWindow"));
    setWindowFlag(Qt::Window); // a window of its own even with a parent
    setWindowTitle(QStringLiteral("Kivora: trend"));
    setWindowIcon(look::appIcon());
    resize(760, 440);

    auto *spanLabel = new QLabel(QStringLiteral("Span:"), this);
    spanLabel->setTextFormat(Qt::PlainText);
    m_spanChoice = new QComboBox(this);
    m_spanChoice->setObjectName(QStringLiteral("cboTrendSpan"));
    for (int minutes : SpanChoices)
        m_spanChoice->addItem(spanText(minutes), minutes);
    // DefaultSpan has to be one of SpanChoices; otherwise findData gives -1 and the box shows no
    // choice while m_spanMinutes still holds DefaultSpan.
    m_spanChoice->setCurrentIndex(m_spanChoice->findData(DefaultSpan));
    spanLabel->setBuddy(m_spanChoice);
    // A choice in the box goes through setSpanMinutes. There, setCurrentIndex finds the index
    // already current and emits no change, so the call does not loop.
    connect(m_spanChoice, &QComboBox::currentIndexChanged, this,
            [this](int index) { setSpanMinutes(m_spanChoice->itemData(index).toInt()); });

    m_saveButton = new QPushButton(QStringLiteral("Save as PNG"), this);
    m_saveButton->setObjectName(QStringLiteral("cmdSavePng"));
    connect(m_saveButton, &QPushButton::clicked, this, &TrendWindow::saveWithDialog);

    m_sheet = new QWidget(this);
    m_sheet->setObjectName(QStringLiteral("trendSheet"));
    // The sheet fills its own white background, so the grabbed PNG carries it rather than the
    // window's colours.
    m_sheet->setAutoFillBackground(true);
    look::paint(m_sheet, Qt::white, Qt::black);
    m_plot = new TrendPlot(m_series, m_sheet);
    m_statsLine = new QLabel(m_sheet);
    m_statsLine->setObjectName(QStringLiteral("lblTrendStats"));
    m_statsLine->setTextFormat(Qt::PlainText);
    m_statsLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Its changing text must not relayout the window four times a second.
    m_statsLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *sheetLayout = new QVBoxLayout(m_sheet);
    sheetLayout->addWidget(m_plot, 1);
    sheetLayout->addWidget(m_statsLine);

    auto *bar = new QHBoxLayout;
    bar->addWidget(spanLabel);
    bar->addWidget(m_spanChoice);
    bar->addStretch(1);
    bar->addWidget(m_saveButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_sheet, 1);

    m_refreshTimer.setInterval(RefreshMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        // A new sample refreshes at the next tick. Otherwise m_quietTicks counts up to 4, so
        // without samples the chart still scrolls once a second.
        if (m_changed || ++m_quietTicks >= QuietTicksPerRefresh)
            refresh();
    });
    // Fills the figures before the window is first shown; showEvent refreshes once more.
    refresh();
}

void TrendWindow::setSpanMinutes(int minutes)
{
    const int index = m_spanChoice->findData(minutes);
    // A span the box does not offer, or the one already shown, changes nothing. A call from code
    // also moves the box's choice.
    if (index < 0 || minutes == m_spanMinutes)
        return;
    m_spanMinutes = minutes;
    m_spanChoice->setCurrentIndex(index);
    refresh();
}

void TrendWindow::addSample(const QDateTime &time, double weight)
{
    m_series.add(time.toMSecsSinceEpoch(), weight);
    // The repaint waits for the timer, so a burst of samples costs a single refresh.
    m_changed = true;
}

void TrendWindow::addRow(const record::WeightRow &row)
{
    if (row.weight)
        addSample(row.time, *row.weight);
    else
        addGap();
}

void TrendWindow::addGap()
{
    m_series.addGap();
}

void TrendWindow::setSampleInterval(int milliseconds)
{
    m_series.setInterval(milliseconds);
}

void TrendWindow::showEvent(QShowEvent *event)
{
    refresh();
    // The timer runs only while the window is shown; while it is hidden, samples are still stored
    // but nothing is painted.
    m_refreshTimer.start();
    QWidget::showEvent(event);
}

void TrendWindow::hideEvent(QHideEvent *event)
{
    m_refreshTimer.stop();
    QWidget::hideEvent(event);
}

void TrendWindow::refresh()
{
    m_changed = false;
    m_quietTicks = 0;
    // The span ends now, or at the newest sample's time if that is later, so a time stamp ahead of
    // this clock is still in view.
    qint64 to = QDateTime::currentMSecsSinceEpoch();
    if (!m_series.samples().empty())
        to = std::max(to, m_series.samples().back().time);
    // A 10 minute span ending at 1 000 000 ms starts at 400 000 ms.
    const qint64 from = to - qint64(m_spanMinutes) * 60 * 1000;
    m_plot->showSpan(from, to);

    const trend::Stats stats = m_series.stats(from, to);
    if (stats.count == 0) {
        m_statsLine->setText(
            QStringLiteral("No weights in the last %1.").arg(spanText(m_spanMinutes)));
        return;
    }
    const auto shown = [](double v) { return text::realAsText(float(v)); };
    m_statsLine->setText(QStringLiteral("Newest: %1    Minimum: %2    Maximum: %3    Mean: %4"
                                        "    (%5 weights in the last %6)")
                             .arg(shown(stats.newest), shown(stats.minimum), shown(stats.maximum),
                                  shown(stats.mean), QLocale().toString(stats.count),
                                  spanText(m_spanMinutes)));
}

bool TrendWindow::savePng(const QString &path, QString *error)
{
    const auto failure = [&](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    // A name made only of spaces counts as no name.
    if (path.trimmed().isEmpty())
        return failure(QStringLiteral("No file name was given for the picture."));
    if (QFileInfo(path).isDir())
        return failure(
            QStringLiteral("Cannot save %1: it is a folder.").arg(text::shownPath(path)));

    // The sheet is brought up to date before grab, so the picture holds current figures even
    // between timer ticks.
    refresh();
    const QImage image = m_sheet->grab().toImage();
    // QSaveFile writes to a temporary file, and only commit replaces the target; any failure
    // before commit leaves an old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(
            QStringLiteral("Cannot save %1: %2.").arg(text::shownPath(path), file.errorString()));
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        // The temporary file is dropped, and the target is left untouched.
        file.cancelWriting();
        return failure(
            QStringLiteral("Cannot save %1: %2.").arg(text::shownPath(path), writer.errorString()));
    }
    if (!file.commit())
        return failure(
            QStringLiteral("Cannot save %1: %2.").arg(text::shownPath(path), file.errorString()));
    // The picture replaced any old file by a rename, which the folder must keep.
    if (QString reason; !platform::syncFolder(QFileInfo(path).absolutePath(), &reason))
        return failure(QStringLiteral("Cannot save %1: %2.").arg(text::shownPath(path), reason));
    return true;
}

void TrendWindow::saveWithDialog()
{
    // Uses the Pictures folder, or home when the platform names none or the folder does not exist.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    // The suggested name carries the local time to the second, so repeated saves do not suggest
    // the same file.
    const QString suggested = QDir(folder).filePath(
        QStringLiteral("kivora-trend-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
        QStringLiteral(".png"));
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save as PNG"), suggested,
                                                QStringLiteral("PNG images (*.png)"));
    if (path.isEmpty())
        return; // cancelled
    // A name typed without a suffix gets .png. A name with another suffix keeps it, but the writer
    // still writes PNG because its format is fixed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    QString error;
    if (!savePng(path, &error))
        platform::warnOk(this, error, QStringLiteral("Save as PNG"));
}
