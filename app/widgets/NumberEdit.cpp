/*
 * Filters key presses in a number field and shows whether its value is known and written.
 * keyPressEvent turns a key into a character with TypedCharacter and asks Accepts before QLineEdit
 * sees it. Changes of text or mark end in ShowNote, which sets the tooltip and has FitFont match
 * the font to the state.
 */
#include "app/widgets/NumberEdit.h"

#include <QFontMetrics>
#include <QKeyEvent>

TNumberEdit::TNumberEdit(TKind Kind, QWidget* Parent) : QLineEdit(Parent), FKind(Kind) {
  setAlignment(Qt::AlignCenter);
  // Composed text would pass by the filter.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  // The size FitFont starts from each time, so that shrinking for the note does not add up over
  // repeated resizes.
  FPointSize = font().pointSizeF();
  connect(this, &QLineEdit::textChanged, this, [this] { ShowNote(); });
}

void TNumberEdit::resizeEvent(QResizeEvent* Event) {
  QLineEdit::resizeEvent(Event);
  FitFont();
}

void TNumberEdit::FitFont() {
  QFont F = font();
  F.setBold(FMarked);
  F.setPointSizeF(FPointSize);
  if (FUnknown && text().isEmpty() && FPointSize > 0) {
    const int Room = contentsRect().width() - 8;
    while (F.pointSizeF() > 6 && QFontMetrics(F).horizontalAdvance(placeholderText()) > Room)
      F.setPointSizeF(F.pointSizeF() - 0.5);
  }
  if (F != font()) setFont(F);
}

void TNumberEdit::Fill(const QString& Text) {
  // Set before setText, so that a textChanged handler already sees Typed() as false.
  FFilled = Text;
  FUnknown = false;
  setPlaceholderText(QString());
  setText(Text);
  // setText signals nothing when the text stays the same, as in Fill("") on an unknown field, so
  // the note is refreshed here too.
  ShowNote();
}

void TNumberEdit::FillUnknown() {
  FFilled.clear();
  FUnknown = true;
  setPlaceholderText("Не прочитано из контроллера");
  setText(QString());
  ShowNote();
}

void TNumberEdit::ShowNote() {
  const QString Note = FMarked ? QString("Не записано в контроллер")
                       : FUnknown && text().isEmpty() ? QString("Не прочитано из контроллера")
                                                      : QString();
  FitFont();
  if (toolTip() == Note) return;
  setToolTip(Note);
  setAccessibleDescription(Note);
}

void TNumberEdit::SetMarked(bool Marked) {
  if (Marked == FMarked) return;
  FMarked = Marked;
  ShowNote();
}

bool TNumberEdit::Accepts(TKind Kind, const QString& Text, int Caret, QChar Typed) {
  if (Typed == u'\b') return true;
  if (Typed == u'-') return Kind == TKind::Travel && Text.isEmpty();
  if (Typed < u'0' || Typed > u'9') return false;
  // Two places after a comma are the most a digit may be typed behind it.
  const qsizetype L = Text.size();
  // P is the place just behind the comma, or 0 without one. In "12,34" P is 3 and L - P is 2: a
  // digit is refused at caret 3 or later, but accepted at 2, before the comma.
  const qsizetype P = Text.indexOf(u',') + 1;
  return !(P > 0 && L - P > 1 && Caret >= P);
}

QChar TNumberEdit::TypedCharacter(const QKeyEvent& Event) {
  const int Key = Event.key();
  const Qt::KeyboardModifiers Mods = Event.modifiers();
  const bool Control = (Mods & Qt::ControlModifier) != 0 && (Mods & Qt::AltModifier) == 0;
  if (Key == Qt::Key_Backspace) return Control ? QChar(0x7f) : QChar(u'\b');
  // Ctrl+V gives 22, which Accepts refuses, so the shortcut does not reach QLineEdit; Ctrl+H gives
  // 8, the same as Backspace, and passes.
  if (Control && Key >= Qt::Key_A && Key <= Qt::Key_Z) return QChar(Key - Qt::Key_A + 1);
  // Delete reports DEL as its text, yet types nothing.
  if (Key == Qt::Key_Delete || Event.text().isEmpty()) return {};
  const QChar C = Event.text().front();
  // Tab, Return and Escape move focus or end the edit; they type nothing here.
  if (Key == Qt::Key_Tab || Key == Qt::Key_Backtab || Key == Qt::Key_Return || Key == Qt::Key_Enter ||
      Key == Qt::Key_Escape)
    return {};
  return C;
}

void TNumberEdit::keyPressEvent(QKeyEvent* Event) {
  const QChar Typed = TypedCharacter(*Event);
  if (!Typed.isNull()) {
    // Typing replaces the selection, so the character will land at its start.
    const int Caret = hasSelectedText() ? selectionStart() : cursorPosition();
    if (!Accepts(FKind, text(), Caret, Typed)) {
      // Accepted, so that a refused key does not go on to the parent widget.
      Event->accept();
      return;
    }
  }
  QLineEdit::keyPressEvent(Event);
}
