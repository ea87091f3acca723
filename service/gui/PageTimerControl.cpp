/*
 * Builds a column of ticked check boxes, one per timer passed in, so that unticking a box stops
 * its timer and ticking it starts it again.
 */
#include "PageTimerControl.h"

#include <QCheckBox>
#include <QTimer>

namespace orvex {

namespace {
constexpr int kBoxLeft = 16;
constexpr int kBoxTop = 16;
// Boxes sit 28 px apart below a 16 px top, so the fourth box's top is 16 + 3 * 28 = 100.
constexpr int kBoxStep = 28;
} // namespace

PageTimerControl::PageTimerControl(QTimer* work, QTimer* select, QTimer* hourUpdate, QTimer* update, QWidget* parent)
    : QWidget(parent)
{
    CheckBox1 = addBox(QStringLiteral("TimerMySQL_work"), work, kBoxTop);
    CheckBox2 = addBox(QStringLiteral("TimerMySQL_select"), select, kBoxTop + kBoxStep);
    CheckBox3 = addBox(QStringLiteral("TimerHourUpdate"), hourUpdate, kBoxTop + 2 * kBoxStep);
    CheckBox4 = addBox(QStringLiteral("TimerUpdate"), update, kBoxTop + 3 * kBoxStep);
}

QCheckBox* PageTimerControl::addBox(const QString& caption, QTimer* timer, int top)
{
    auto* box = new QCheckBox(caption, this);
    box->move(kBoxLeft, top);
    box->setChecked(true);
    // The timer is the connection's context, so the link ends when the timer is destroyed.
    connect(box, &QCheckBox::toggled, timer, [timer](bool ticked) {
        if (ticked)
            timer->start();
        else
            timer->stop();
    });
    return box;
}

} // namespace orvex
