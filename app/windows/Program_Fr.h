#pragma once

#include <QColor>
#include <QMdiSubWindow>
#include <QStringList>
#include <vector>

#include "app/model/MotionModel.h"

class QGroupBox;
class QLabel;
class QLineEdit;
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

  // Motion n (1 to 4) at index n - 1.
  QGroupBox* GroupBox[4] = {};
  QPushButton* Button[4] = {};
  TShape* Shape[4] = {};
  TRadioGroup* RadioGroup1 = nullptr;
  QTimer* Timer1 = nullptr;
  // Below the designed area: the store command and its mark.
  QPushButton* StoreButton = nullptr;
  QLabel* StoreMark = nullptr;
  // Below it: the operator's pulses per millimetre, and what is wrong with
  // a text typed there that is none.
  QLabel* PulsesPerMmLabel = nullptr;
  QLineEdit* PulsesPerMmEdit = nullptr;
  QLabel* PulsesPerMmNote = nullptr;

  // Queues the writes of the five rows of motion N (1 to 4) in order, once
  // every field holds a number the controller can hold; else raises, or for
  // empty fields offers the read-back, and sends nothing. A write that does
  // not go through ends the command with an error.
  void Set(int N);
  void Set_1() { Set(1); }
  void Set_2() { Set(2); }
  void Set_3() { Set(3); }
  void Set_4() { Set(4); }

  // The field of row Row of motion Motion (1 to 4).
  TNumberEdit* Field(motion::TRow Row, int Motion) const;
  // The field's value in mm, mm/s or mm/s² beside it, shown while the
  // setting is there and the field holds a number; nullptr for the delay.
  QLabel* Hint(motion::TRow Row, int Motion) const;
  // The setting's field shows the device module's setting (after a load).
  void ShowPulsesPerMm();
  // Each field shows the number text of its tag's value, or nothing while
  // the program does not know it; the mode likewise.
  void FillFromTags();
  // The read-back's part: the fields of the values in Read (indexed as the
  // model's values) take their tags' values; the others stay as they are.
  void FillFromTags(const std::vector<bool>& Read);
  // What the program learnt by itself goes only into fields that show no
  // value yet; the mode is then selected without being written back.
  void FillUnknownFromTags();
  // The selection rule: clamped to -1 .. 3, fraction dropped.
  void SelectMode(double Value);

  // Marks each field whose text differs from what the controller is known
  // to hold; a field whose controller value is unknown stays unmarked.
  void ShowMarks();
  // Whether a value typed or chosen here is held neither by the controller
  // nor by the last parameter file, so that ending the program would lose it.
  bool Unkept() const;
  // The program's values in the model's order as the operator sees them:
  // the tags' values with what was typed or chosen here in their place.
  // Raises for a typed field that is not a number.
  std::vector<double> Edited() const;

  // Whether written values still wait to be stored in the controller.
  void ShowStoreMark(bool Unstored);

 signals:
  // The operator changed the device module's PulsesPerMm here.
  void PulsesPerMmChanged();

 public:
  void Timer1Timer();
  // Frames the motion that inputs 3 and 4 select, from their scanned values.
  void FollowInputs();
  // The pen of a frame that is not to be seen.
  static QColor HiddenColor();

 private:
  void RadioGroup1Click();
  // Fields of motion N that hold no number, by their captions.
  QStringList EmptyFields(int N) const;
  void OfferReadBack(int N, const QStringList& Empty);
  QGroupBox* MakeMotion(int N, QWidget* Parent);
  bool InputsMonitorOpen() const;
  // Field Index shows the number text of its tag's value.
  void ShowTagValue(std::size_t Index);
  // A text typed into the setting's field: taken when it is a setting,
  // else marked with what is wrong, and the setting kept.
  void PulsesPerMmEdited(const QString& Text);
  void ShowHints();
  void ShowHint(std::size_t Index);
  // The rows of every motion, with room for the hints or without.
  void LayRows(bool WithHints);

  // The mode last written (or being written), to go back to when the
  // operator's choice cannot be written now.
  int FShownMode = 0;
  bool FProgramSelects = false;
  bool FRestoring = false;
  // The selection shows what the controller holds: nothing to write.
  bool FQuietSelect = false;

  // In the model's order (motion::Values(), the mode left out).
  TNumberEdit* FFields[motion::ValueCount - 1] = {};
  QLabel* FLabels[motion::ValueCount - 1] = {};
  // nullptr for the delays.
  QLabel* FHints[motion::ValueCount - 1] = {};
  bool FRowsWithHints = false;
  // The mode as the program last selected it; another was chosen here.
  int FFilledMode = 0;
};
