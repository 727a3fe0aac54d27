/*
 * Ties a row of radio buttons to an index: a button's id in the QButtonGroup is its position in
 * Items, and checkedId gives -1 when none is checked.
 */
#include "app/widgets/RadioGroup.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString& Caption, const QStringList& Items, QWidget* Parent)
    : QGroupBox(Caption, Parent), FButtons(new QButtonGroup(this)) {
  auto* Layout = new QHBoxLayout(this);
  for (int I = 0; I < Items.size(); ++I) {
    auto* B = new QRadioButton(Items[I], this);
    FButtons->addButton(B, I);
    Layout->addWidget(B, 1);
  }
  // Moving the choice toggles two buttons, the old one off and the new one on; testing Checked
  // makes OnClick run once.
  connect(FButtons, &QButtonGroup::idToggled, this, [this](int, bool Checked) {
    if (Checked && OnClick) OnClick();
  });
}

int TRadioGroup::ItemIndex() const { return FButtons->checkedId(); }

void TRadioGroup::SetItemIndex(int Index) {
  if (Index == ItemIndex()) return;
  if (Index < 0 || Index >= Count()) {
    // An exclusive group will not let its last checked button go otherwise.
    FButtons->setExclusive(false);
    FButtons->checkedButton()->setChecked(false);
    FButtons->setExclusive(true);
    return;
  }
  // The group unchecks the former button itself, and OnClick has run by the time this returns.
  FButtons->button(Index)->setChecked(true);
}

QRadioButton* TRadioGroup::Button(int Index) const {
  return qobject_cast<QRadioButton*>(FButtons->button(Index));
}

int TRadioGroup::Count() const { return static_cast<int>(FButtons->buttons().size()); }
