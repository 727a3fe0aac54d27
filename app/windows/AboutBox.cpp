/*
 * Builds a frameless MDI child window of fixed size, with a logo, a web link, the product name and
 * the version above an OK button. The constructor lays out the window and connects its signals; a
 * click on the link ends in OpenAddress. The link's text is read from the settings once, at
 * construction, but its target at each click, so a setting changed meanwhile affects only the
 * target.
 */
#include "app/windows/AboutBox.h"

#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QLabel* BoldLabel(const QString& Text, const char* Name, int Height, QWidget* Parent) {
  auto* L = new QLabel(Text, Parent);
  L->setObjectName(Name);
  QFont F = L->font();
  F.setBold(true);
  L->setFont(F);
  L->setMinimumHeight(Height);
  return L;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* Parent) : QMdiSubWindow(Parent) {
  setObjectName("AboutBox");
  // Closing also deletes the window with its labels and button, so a pointer to any of them must
  // not be used after OK.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
  setWindowTitle("О программе");

  auto* Body = new QWidget(this);
  Body->setFixedSize(281, 192);

  // Lowered outside, raised inside, white within.
  auto* Outer = new QFrame(Body);
  Outer->setObjectName("Panel1");
  Outer->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  Outer->setGeometry(0, 0, 281, 161);
  auto* Panel = new QFrame(Outer);
  Panel->setFrameStyle(QFrame::WinPanel | QFrame::Raised);
  Panel->setAutoFillBackground(true);
  // This is a copy, so the new colour counts only once set back; the panel paints it because
  // auto-fill is on.
  QPalette White = Panel->palette();
  White.setColor(QPalette::Window, Qt::white);
  Panel->setPalette(White);
  auto* OuterLayout = new QVBoxLayout(Outer);
  OuterLayout->setContentsMargins(2, 2, 2, 2);
  OuterLayout->addWidget(Panel);

  auto* ProgramIcon = new QLabel(Panel);
  ProgramIcon->setObjectName("ProgramIcon");
  ProgramIcon->setFixedSize(176, 31);
  ProgramIcon->setPixmap(QPixmap(":/icons/LogoSmall.png"));

  Comments = new QLabel(Panel);
  Comments->setObjectName("Comments");
  Comments->setWordWrap(true);
  Comments->setMinimumHeight(21);
  // The href is a mere placeholder: the handler below ignores it and asks the settings for the
  // target. Escaping keeps an & or < in the configured text from being read as markup.
  Comments->setText(QString("<a href=\"open\" style=\"color:#0000ff; font-weight:bold; "
                            "text-decoration:underline\">%1</a>")
                        .arg(ShownAddress().toHtmlEscaped()));
  Comments->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  Comments->setCursor(Qt::PointingHandCursor);
  connect(Comments, &QLabel::linkActivated, this, [this] { OpenAddress(); });

  ProductName = BoldLabel("Tarnvik", "ProductName", 19, Panel);
  Version = BoldLabel("v. 1.0.1.0", "Version", 19, Panel);

  auto* Layout = new QVBoxLayout(Panel);
  Layout->setContentsMargins(8, 8, 8, 8);
  Layout->addWidget(ProgramIcon);
  Layout->addWidget(Comments);
  Layout->addWidget(ProductName);
  Layout->addWidget(Version);
  Layout->addStretch();

  OKButton = new QPushButton("OK", Body);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  // Centred in the strip under the frame: x is (281 - 75) / 2 = 103, y is 161 + (31 - 25) / 2 =
  // 164.
  OKButton->setGeometry((281 - 75) / 2, 161 + (192 - 161 - 25) / 2, 75, 25);
  connect(OKButton, &QPushButton::clicked, this, &QWidget::close);
  // A sub-window is no dialog: Enter reaches the default button this way.
  for (int Key : {Qt::Key_Return, Qt::Key_Enter})
    connect(new QShortcut(QKeySequence(Key), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut),
            &QShortcut::activated, OKButton, &QPushButton::click);

  setWidget(Body);
  move(40, 21);
}

QString TAboutBox::ShownAddress() {
  return QSettings().value("About/ShownAddress", "www.tarnvik.example").toString();
}

QString TAboutBox::OpenedAddress() {
  return QSettings().value("About/OpenedAddress", "https://www.tarnvik.example/").toString();
}

void TAboutBox::OpenAddress() {
  // Without a browser nothing opens, and nothing is said.
  QDesktopServices::openUrl(QUrl(OpenedAddress()));
}
