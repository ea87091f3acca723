#pragma once
// TShowErrorForm: a small always-on-top window that puts one event in front of the operator
// and keeps coming back to the front every 10 s until it is closed. Closing only hides it; the
// window is reused (the shared one) or kept hidden (a per-event one). Main thread only.

#include "Clock.h"

#include <QWidget>

#include <string>

class QLabel;
class QPushButton;
class QTimer;

namespace orvex {

class TShowErrorForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 426;
    static constexpr int kHeight = 164;
    static constexpr int kFrontIntervalMs = 10000;

    explicit TShowErrorForm(QWidget* parent = nullptr);

    // Fills the window with the event (red for EK_RED, navy otherwise) and shows it without
    // waiting; a visible window just takes the new text and time.
    void ShowEvent(const std::string& text, TDateTime moment, int32_t kind);

    // "dd mmm yyyy в hh:nn:ss" with the system language's short month name.
    static QString FormatMoment(TDateTime moment);

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* ButHide = nullptr;
    QTimer* Timer1 = nullptr;

public slots:
    void Timer1Timer();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createLabels();
    void createButton();
    void SetBackground(const QColor& colour);
};

} // namespace orvex
