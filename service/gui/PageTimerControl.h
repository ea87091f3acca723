#pragma once
// Page 7 of the main window, never shown: one check box per timer that may be switched off
// while looking into a fault, each ticked at start.

#include <QWidget>

class QCheckBox;
class QTimer;

namespace orvex {

class PageTimerControl : public QWidget {
    Q_OBJECT
public:
    PageTimerControl(QTimer* work, QTimer* select, QTimer* hourUpdate, QTimer* update, QWidget* parent = nullptr);

    QCheckBox* CheckBox1 = nullptr; // TimerMySQL_work
    QCheckBox* CheckBox2 = nullptr; // TimerMySQL_select
    QCheckBox* CheckBox3 = nullptr; // TimerHourUpdate
    QCheckBox* CheckBox4 = nullptr; // TimerUpdate

private:
    QCheckBox* addBox(const QString& caption, QTimer* timer, int top);
};

} // namespace orvex
