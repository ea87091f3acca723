#pragma once
// The frame monitor window ("Монитор обмена"): per line, the live list of its exchanges (request
// and reply rows), paused on demand, filtered by outcome or signal, bytes as hex or as text
// (the ASCII protocol with its checksum checked), the count of each outcome and the reply-time
// distribution (min, median, p99, max and a small histogram). It only reads the line rings,
// which never block the poll threads. Main thread only.

#include "FrameRing.h"
#include "FrameStats.h"

#include <QWidget>

#include <deque>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTimer;

namespace orvex {

class FrameHistogram;

class FrameMonitorWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 250;
    enum Column { ColTime, ColDirection, ColBytes, ColReplyMs, ColOutcome, ColValues, ColumnCount };

    explicit FrameMonitorWindow(LineRings& rings, QWidget* parent = nullptr);

    QComboBox* ComboLine = nullptr;
    QCheckBox* CheckPause = nullptr;
    QComboBox* ComboOutcome = nullptr; // item 0: every outcome, then FrameOutcome in order
    QLineEdit* EditSignal = nullptr;
    QComboBox* ComboView = nullptr; // 0 hex, 1 text
    QTableWidget* GridFrames = nullptr;
    QLabel* LabelCounts = nullptr;
    QLabel* LabelTimes = nullptr;
    FrameHistogram* Histogram = nullptr;

    // The exchanges of the line shown (what its ring held, plus what came since), oldest first.
    const std::deque<FrameRecord>& Held() const { return held_; }
    const FrameStats& Stats() const { return stats_; }

public slots:
    // Takes the line's new exchanges (unless paused) and updates the list and the figures.
    void Refresh();
    // Shows the chosen line from its ring afresh.
    void ChangeLine();
    // Rebuilds the list with the filter and view chosen.
    void Rebuild();

private:
    FrameFilter Filter() const;
    void AppendRows(const FrameRecord& record);
    void ShowFigures();
    void TrimRows();

    LineRings& rings_;
    FrameRing* ring_ = nullptr;
    uint64_t cursor_ = 0;
    std::deque<FrameRecord> held_;
    FrameStats stats_;
    QTimer* timer_ = nullptr;
};

// The reply-time histogram of FrameStats as bars.
class FrameHistogram : public QWidget {
public:
    explicit FrameHistogram(QWidget* parent = nullptr);
    void SetStats(const FrameStats& stats);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FrameStats stats_;
};

} // namespace orvex
