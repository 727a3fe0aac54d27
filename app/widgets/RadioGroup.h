#pragma once

#include <QGroupBox>
#include <QStringList>
#include <functional>

class QButtonGroup;
class QRadioButton;

// A group of exclusive choices laid out in columns; ItemIndex -1 is no choice.
// OnClick runs whenever a choice becomes selected, by the operator or by
// SetItemIndex; clearing the selection or selecting the selected choice runs
// nothing.
class TRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  TRadioGroup(const QString& Caption, const QStringList& Items, QWidget* Parent = nullptr);

  int ItemIndex() const;
  void SetItemIndex(int Index);
  QRadioButton* Button(int Index) const;
  int Count() const;

  std::function<void()> OnClick;

 private:
  QButtonGroup* FButtons = nullptr;
};
