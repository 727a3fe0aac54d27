#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/IniFile.h"

class QFileDialog;
class QTimer;
class QWidget;

// The movement type (0 linear, 1 circular): loaded from and saved to
// parameter files, used by nothing else. 0 at start.
extern int MovementType;

// The parameter set of the device module's tags in a .kvx file. Saving
// replaces the file as a whole; loading refuses a file it cannot read, else
// closes the port and stops at the first value it cannot take; the port's
// times and the pulses per millimetre come last, so a bad one leaves the
// rest loaded. Both tell the device module what the file holds. Loading
// answers the names the file gives twice; the first of each was taken.
void SaveParamFile(const std::string& FileName);
std::vector<TIniFile::TDuplicate> LoadParamFile(const std::string& FileName);
// The same with Program (the motion program's values in the model's order)
// in place of the tags' values.
void SaveParamFile(const std::string& FileName, const std::vector<double>& Program);

// The frame's two file dialogs and the commands that use them.
class TParamFile : public QObject {
  Q_OBJECT

 public:
  explicit TParamFile(QWidget* Parent);
  ~TParamFile() override;

  QFileDialog* SaveDialog1 = nullptr;
  QFileDialog* OpenDialog1 = nullptr;

  // Shows a dialog; answers the chosen file, or an empty text when the
  // operator cancelled. Tests put their own choice here.
  std::function<QString(QFileDialog&)> Choose;

  void Save_ParamExecute();
  // The save command for Program in place of the tags' values; answers
  // whether the file was written (not when the operator cancelled).
  bool SaveProgram(const std::vector<double>& Program);
  void Load_ParamExecute();
  // Loads FileName as the open command does once it is chosen; names it
  // gives twice are then shown in a warning ("TwiceInFile"). A file that
  // cannot be read is refused at once; one that can goes in once the port
  // has closed, which waits for the exchange on the line, if any, without
  // holding up the window (a later file replaces one still waiting).
  void LoadChosen(const QString& FileName);
  // Whether a file waits for the port's close.
  bool Loading() const;

 private:
  struct TPending;
  void GoOnWhenClosed();
  std::unique_ptr<TPending> FPending;
  QTimer* FClosed = nullptr;
};
