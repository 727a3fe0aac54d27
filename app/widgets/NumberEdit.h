#pragma once

#include <QChar>
#include <QLineEdit>
#include <QString>

class QKeyEvent;

// An edit field of the motion editor: typed characters pass a filter, keys
// that type nothing (Delete, arrows) and text pasted from the menu do not.
class TNumberEdit : public QLineEdit {
  Q_OBJECT

 public:
  enum class TKind { Travel, Other };

  TNumberEdit(TKind Kind, QWidget* Parent = nullptr);

  TKind Kind() const { return FKind; }

  // Text the program puts in; anything else in the field was typed.
  void Fill(const QString& Text);
  bool Typed() const { return text() != FFilled; }
  // Empty, with a note that the value was never read: the program does not
  // know it. Typing into the field makes it known.
  void FillUnknown();
  // Whether the field shows no value, neither the program's nor a typed one.
  bool Unknown() const { return FUnknown && text().isEmpty(); }

  // The mark of a value the controller does not hold: bold, with a tooltip
  // and an accessible description that say so.
  void SetMarked(bool Marked);
  bool Marked() const { return FMarked; }

  // Whether Typed may go into a field of Kind holding Text with the caret
  // (the selection start) at Caret. Backspace is '\b'.
  static bool Accepts(TKind Kind, const QString& Text, int Caret, QChar Typed);

  // The character a key press types, or a null QChar for a key that types
  // none. Control combinations type control characters (Ctrl+C types 3).
  static QChar TypedCharacter(const QKeyEvent& Event);

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  // The tooltip and the accessible description say the field's state.
  void ShowNote();
  // Bold while marked; the note on an empty field smaller, so that it shows whole.
  void FitFont();

  TKind FKind;
  QString FFilled;
  bool FMarked = false;
  bool FUnknown = false;
  qreal FPointSize = 0;
};
