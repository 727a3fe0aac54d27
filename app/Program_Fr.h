#pragma once

#include <QColor>
#include <QMdiSubWindow>

class QGroupBox;
class QPushButton;
class QTimer;
class TNumberEdit;
class TRadioGroup;
class TShape;

// The motion editor: the four motion profiles, each written by its own
// "Задать", and the operating mode, written as soon as it changes. While it
// is open it frames the motion that inputs 3 and 4 select.
class TProgram_Fr : public QMdiSubWindow {
  Q_OBJECT

 public:
  explicit TProgram_Fr(QWidget* Parent = nullptr);
  ~TProgram_Fr() override;

  // Motion n (1 to 4) at index n - 1, as the device module's tags.
  QGroupBox* GroupBox[4] = {};
  TNumberEdit* Edit_Move[4] = {};
  TNumberEdit* Edit_Vel[4] = {};
  TNumberEdit* Edit_Acc[4] = {};
  TNumberEdit* Edit_Dcc[4] = {};
  TNumberEdit* Edit_Time[4] = {};
  QPushButton* Button[4] = {};
  TShape* Shape[4] = {};
  TRadioGroup* RadioGroup1 = nullptr;
  QTimer* Timer1 = nullptr;

  // Writes the five rows of motion N (1 to 4) in order; the first field
  // that does not parse raises and ends it.
  void Set(int N);
  void Set_1() { Set(1); }
  void Set_2() { Set(2); }
  void Set_3() { Set(3); }
  void Set_4() { Set(4); }

  // The five fields of motion N (1 to 4) in row order.
  TNumberEdit* Row(int N, int RowIndex) const;
  // Each field shows the number text of its tag's value.
  void FillFromTags();
  // The selection rule: clamped to -1 .. 3, fraction dropped.
  void SelectMode(double Value);

  void Timer1Timer();
  // Frames the motion that inputs 3 and 4 select, from their scanned values.
  void FollowInputs();
  // The pen of a frame that is not to be seen.
  static QColor HiddenColor();

 private:
  void RadioGroup1Click();
  QGroupBox* MakeMotion(int N, QWidget* Parent);
  bool InputsMonitorOpen() const;

  // The mode last written (or being written), to go back to when the
  // operator's choice cannot be written now.
  int FShownMode = 0;
  bool FProgramSelects = false;
  bool FRestoring = false;
};
