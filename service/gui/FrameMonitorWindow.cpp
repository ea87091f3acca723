/*
 * Builds the frame monitor window and keeps its table in step with one line's ring. ChangeLine
 * copies the chosen ring into held_ and sets cursor_; a timer then calls Refresh, which reads only
 * records after cursor_ and appends them to held_ and to the table. Rebuild redraws the whole
 * table from held_ when the filter or view changes. After each change, ShowFigures recomputes the
 * outcome counts and reply-time figures from all of held_, not only the filtered rows, and passes
 * them to the histogram.
 */
#include "FrameMonitorWindow.h"

#include "FrameText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvex {

namespace {

constexpr int kWidth = 1100;
constexpr int kHeight = 560;
constexpr int kHistogramHeight = 90;
// Reply times arrive in microseconds, and Ms divides by this to show milliseconds.
constexpr double kMicrosPerMs = 1000.0;
// The combo's item index is used directly as the ring index in ChangeLine, so these captions must
// follow the order of LineRings lines.
const char* const kLineCaptions[LineRings::kLineCount] = {"puf — ПУФ (Modbus)", "puo1 — ПУО 1", "puo2 — ПУО 2",
                                                          "puo3 — ПУО 3",       "pug — ПУГ",    "pkn — ПКН"};

// Example: 1234 us gives "1.234"; three decimals keep the full microsecond resolution.
QString Ms(int32_t us)
{
    return QString::number(us / kMicrosPerMs, 'f', 3);
}

// The flags leave out Qt::ItemIsEditable, so cells can be selected but not edited; the table takes
// ownership of the item through setItem.
QTableWidgetItem* Cell(const std::string& text)
{
    auto* item = new QTableWidgetItem(QString::fromStdString(text));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

} // namespace

FrameMonitorWindow::FrameMonitorWindow(LineRings& rings, QWidget* parent) : QWidget(parent, Qt::Window), rings_(rings)
{
    setObjectName(QStringLiteral("FrameMonitor"));
    setWindowTitle(QStringLiteral("Монитор обмена"));
    resize(kWidth, kHeight);

    ComboLine = new QComboBox;
    for (const char* caption : kLineCaptions)
        ComboLine->addItem(QString::fromUtf8(caption));
    CheckPause = new QCheckBox(QStringLiteral("Пауза"));
    ComboOutcome = new QComboBox;
    ComboOutcome->addItem(QStringLiteral("все исходы"));
    // Outcome items follow the FrameOutcome values, shifted by one for the leading "every outcome"
    // item; Filter undoes that shift.
    for (int i = 0; i < kFrameOutcomeCount; ++i)
        ComboOutcome->addItem(QString::fromUtf8(FrameOutcomeCaption(static_cast<FrameOutcome>(i))));
    EditSignal = new QLineEdit;
    EditSignal->setPlaceholderText(QStringLiteral("сигнал"));
    EditSignal->setMaximumWidth(120);
    ComboView = new QComboBox;
    ComboView->addItems({QStringLiteral("hex"), QStringLiteral("текст")});

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Линия:")));
    bar->addWidget(ComboLine);
    bar->addWidget(CheckPause);
    bar->addSpacing(12);
    bar->addWidget(new QLabel(QStringLiteral("Исход:")));
    bar->addWidget(ComboOutcome);
    bar->addWidget(EditSignal);
    bar->addWidget(new QLabel(QStringLiteral("Байты:")));
    bar->addWidget(ComboView);
    bar->addStretch();

    // The direction column has an empty header; each row's arrow fills it.
    GridFrames = new QTableWidget(0, ColumnCount);
    GridFrames->setHorizontalHeaderLabels({QStringLiteral("Время"), QString(), QStringLiteral("Байты"),
                                           QStringLiteral("мс"), QStringLiteral("Исход"),
                                           QStringLiteral("Значения (сырое = инж.)")});
    GridFrames->verticalHeader()->hide();
    GridFrames->verticalHeader()->setDefaultSectionSize(20);
    GridFrames->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridFrames->setWordWrap(false);
    GridFrames->horizontalHeader()->setStretchLastSection(true);
    GridFrames->setColumnWidth(ColTime, 118);
    GridFrames->setColumnWidth(ColDirection, 24);
    GridFrames->setColumnWidth(ColBytes, 300);
    GridFrames->setColumnWidth(ColReplyMs, 60);
    GridFrames->setColumnWidth(ColOutcome, 300);

    LabelCounts = new QLabel;
    LabelCounts->setWordWrap(true);
    LabelTimes = new QLabel;
    Histogram = new FrameHistogram;
    Histogram->setFixedHeight(kHistogramHeight);

    auto* figures = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->addWidget(LabelCounts);
    texts->addWidget(LabelTimes);
    texts->addStretch();
    figures->addLayout(texts, 3);
    figures->addWidget(Histogram, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(GridFrames, 1);
    layout->addLayout(figures);

    connect(ComboLine, &QComboBox::currentIndexChanged, this, &FrameMonitorWindow::ChangeLine);
    connect(ComboOutcome, &QComboBox::currentIndexChanged, this, &FrameMonitorWindow::Rebuild);
    connect(ComboView, &QComboBox::currentIndexChanged, this, &FrameMonitorWindow::Rebuild);
    connect(EditSignal, &QLineEdit::textChanged, this, &FrameMonitorWindow::Rebuild);
    // Unpausing pulls in what arrived during the pause at once, without waiting for the next tick.
    // While paused, Refresh returns early and cursor_ stays put, so the next read starts where the
    // view stopped.
    connect(CheckPause, &QCheckBox::toggled, this, [this](bool paused) {
        if (!paused)
            Refresh();
    });
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &FrameMonitorWindow::Refresh);
    timer_->start();
    // The combos got their first items before any connection existed, so no slot has run yet; this
    // call loads the first line.
    ChangeLine();
}

FrameFilter FrameMonitorWindow::Filter() const
{
    FrameFilter filter;
    // Index 0 leaves outcome unset, so any outcome is accepted; index n selects FrameOutcome n-1.
    if (ComboOutcome->currentIndex() > 0)
        filter.outcome = static_cast<FrameOutcome>(ComboOutcome->currentIndex() - 1);
    filter.signal = EditSignal->text().trimmed().toStdString();
    return filter;
}

void FrameMonitorWindow::ChangeLine()
{
    ring_ = &rings_.Line(std::max(ComboLine->currentIndex(), 0));
    const std::vector<FrameRecord> records = ring_->Snapshot();
    held_.assign(records.begin(), records.end());
    // With an empty ring, the cursor starts at the ring's last sequence, so the next Refresh reads
    // only later exchanges; otherwise reading continues after the newest held record.
    cursor_ = held_.empty() ? ring_->LastSeq() : held_.back().seq;
    Rebuild();
}

void FrameMonitorWindow::Rebuild()
{
    // Clearing and re-adding every held record applies a new filter or view to all of them, not
    // only to new arrivals.
    GridFrames->setRowCount(0);
    const FrameFilter filter = Filter();
    for (const FrameRecord& record : held_)
        if (filter.Matches(record))
            AppendRows(record);
    TrimRows();
    GridFrames->scrollToBottom();
    ShowFigures();
}

void FrameMonitorWindow::Refresh()
{
    if (!ring_ || CheckPause->isChecked())
        return;
    std::vector<FrameRecord> records;
    ring_->ReadSince(cursor_, records);
    if (records.empty())
        return;
    const FrameFilter filter = Filter();
    for (const FrameRecord& record : records) {
        // cursor_ advances with each record, so the next ReadSince starts after the newest one
        // taken.
        cursor_ = record.seq;
        held_.push_back(record);
        // held_ is capped at the ring's capacity by dropping its oldest record; the table rows are
        // trimmed separately by TrimRows.
        if (held_.size() > ring_->Capacity())
            held_.pop_front();
        if (filter.Matches(record))
            AppendRows(record);
    }
    TrimRows();
    GridFrames->scrollToBottom();
    ShowFigures();
}

void FrameMonitorWindow::AppendRows(const FrameRecord& record)
{
    // Each exchange takes two rows: the request with its time and →, then the reply with ←, the
    // reply time, the outcome and the values.
    const bool text = ComboView->currentIndex() == 1;
    const auto bytes = [text](std::span<const uint8_t> raw) { return text ? FrameBytesText(raw) : FrameBytesHex(raw); };
    // substr(11) drops the first 11 characters of the timestamp text, so the narrow time column
    // shows only what follows them.
    const std::string time = FrameTimeText(record.timeUs).substr(11);
    std::string request = bytes(record.RequestBytes());
    std::string reply = bytes(record.ReplyBytes());
    // Checksum notes are added only in text view and only for the ASCII protocol. The reply is
    // checked after skipping its first strayBytes bytes, capped at the reply length so subspan
    // stays in range. Example: 3 in a 20-byte reply checks bytes 3 to 19.
    if (text && record.protocol == FrameProtocol::Ascii) {
        request += "  [" + AsciiChecksumNote(record.RequestBytes(), false) + "]";
        const std::string note = AsciiChecksumNote(
            record.ReplyBytes().subspan(std::min<size_t>(record.strayBytes, record.ReplyBytes().size())), true);
        // An empty note leaves the reply text as it is, while the request always gets its bracket.
        if (!note.empty())
            reply += "  [" + note + "]";
    }
    const int row = GridFrames->rowCount();
    GridFrames->setRowCount(row + 2);
    GridFrames->setItem(row, ColTime, Cell(time));
    GridFrames->setItem(row, ColDirection, Cell("→"));
    GridFrames->setItem(row, ColBytes, Cell(request));
    GridFrames->setItem(row + 1, ColDirection, Cell("←"));
    GridFrames->setItem(row + 1, ColBytes, Cell(reply));
    // A negative replyUs shows a dash instead of a time.
    GridFrames->setItem(row + 1, ColReplyMs, Cell(record.replyUs >= 0 ? Ms(record.replyUs).toStdString() : "—"));
    auto* outcome = Cell(FrameOutcomeText(record));
    if (record.Failed())
        outcome->setForeground(Qt::red);
    GridFrames->setItem(row + 1, ColOutcome, outcome);
    GridFrames->setItem(row + 1, ColValues, Cell(FrameValuesText(record)));
}

void FrameMonitorWindow::TrimRows()
{
    // The table keeps at most two rows per record the ring can hold, removing the excess from the
    // top, oldest first; with no ring, the default capacity sets the limit. Example: a capacity of
    // 500 allows 1000 rows. Rows are added in pairs and the limit is even, so trimming never
    // splits an exchange.
    const int limit = static_cast<int>(2 * (ring_ ? ring_->Capacity() : FrameRing::kDefaultCapacity));
    const int extra = GridFrames->rowCount() - limit;
    for (int i = 0; i < extra; ++i)
        GridFrames->removeRow(0);
}

void FrameMonitorWindow::ShowFigures()
{
    // The figures cover every held record, whatever the filter.
    const std::vector<FrameRecord> records(held_.begin(), held_.end());
    stats_ = SummariseFrames(records);
    QString counts = QStringLiteral("Обменов: %1").arg(stats_.total);
    for (int i = 0; i < kFrameOutcomeCount; ++i)
        counts += QStringLiteral(" · %1: %2")
                      .arg(QString::fromUtf8(FrameOutcomeCaption(static_cast<FrameOutcome>(i))))
                      .arg(stats_.counts[static_cast<size_t>(i)]);
    LabelCounts->setText(counts);
    // With no timed replies, the times line says so instead of showing figures.
    LabelTimes->setText(stats_.timed == 0
                            ? QStringLiteral("Время ответа: ответов нет")
                            : QStringLiteral("Время ответа, мс: мин %1 · медиана %2 · p99 %3 · макс %4")
                                  .arg(Ms(stats_.minUs), Ms(stats_.medianUs), Ms(stats_.p99Us), Ms(stats_.maxUs)));
    Histogram->SetStats(stats_);
}

FrameHistogram::FrameHistogram(QWidget* parent) : QWidget(parent) {}

void FrameHistogram::SetStats(const FrameStats& stats)
{
    stats_ = stats;
    update();
}

// Bars are scaled so the tallest bin fills plotHeight, and a strip one font height tall at the
// bottom holds the min and max labels.
void FrameHistogram::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const uint64_t highest = *std::max_element(stats_.histogram.begin(), stats_.histogram.end());
    const int labelHeight = fontMetrics().height();
    const int plotHeight = height() - labelHeight - 4;
    // With every bin at zero, or a widget too short to plot in, only the background is painted.
    if (highest == 0 || plotHeight <= 0)
        return;
    // Example: 400 pixels and 20 bins give 20-pixel slots, each bar inset by one pixel on each
    // side.
    const double barWidth = static_cast<double>(width()) / FrameStats::kBins;
    for (int k = 0; k < FrameStats::kBins; ++k) {
        const auto n = stats_.histogram[static_cast<size_t>(k)];
        // Example: plotHeight 60, highest 40 and a bin of 10 give h = 15, drawn from y = 47 down
        // to the plot base at 62.
        const int h =
            static_cast<int>(static_cast<double>(plotHeight) * static_cast<double>(n) / static_cast<double>(highest));
        painter.fillRect(QRectF(k * barWidth + 1, plotHeight - h + 2, barWidth - 2, h), palette().highlight());
    }
    painter.setPen(palette().text().color());
    // Both labels use one rectangle along the bottom: min is aligned left and max right.
    painter.drawText(QRect(0, height() - labelHeight, width(), labelHeight), Qt::AlignLeft, Ms(stats_.minUs) + " мс");
    painter.drawText(QRect(0, height() - labelHeight, width(), labelHeight), Qt::AlignRight, Ms(stats_.maxUs) + " мс");
}

} // namespace orvex
