#pragma once
// Page 3 of the main window: the calibration editor and the moving-average length of a unit.

#include <QWidget>

#include <memory>

class QAbstractTableModel;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableView;

namespace orvex {

class CalibrationEditor;
class ServiceMain;

class PageCalibration : public QWidget {
    Q_OBJECT
public:
    explicit PageCalibration(ServiceMain& main, QWidget* parent = nullptr);
    ~PageCalibration() override;

    CalibrationEditor& Editor() { return *editor_; }

    // "Добавить", "Удалить", "Применить" (the refresh keeps them in step with the loaded flag).
    void SetButtonsEnabled(bool enabled);

public slots:
    // Reads this page's unit box, whichever box changed (the equipment state page's too).
    void ComboBoxObjectNameChange();
    void ComboBoxSignalNameChange();
    void ButAddRecordClick();
    void ButDelRecordClick();
    void ButSaveClick();
    void ButResetFlyAverageClick();

public:
    QComboBox* ComboBoxObjectName = nullptr;
    QLineEdit* EditAverageLen = nullptr;
    QPushButton* ButResetFlyAverage = nullptr;
    QComboBox* ComboBoxSignalName = nullptr;
    QTableView* DBGridEhKalibr = nullptr;
    QPushButton* ButAddRecord = nullptr;
    QPushButton* ButDelRecord = nullptr;
    QPushButton* ButSave = nullptr;

private:
    void createChoices();
    void createGrid();
    void createButtons();
    void reloadGrid();

    ServiceMain& main_;
    std::unique_ptr<CalibrationEditor> editor_;
    QAbstractTableModel* model_ = nullptr;
};

} // namespace orvex
