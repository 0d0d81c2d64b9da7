#include "toolkit/qt/form_dialog.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <memory>

namespace toolkit {

namespace ui = quillmark::platform::ui;

namespace {

QString ToQt(const std::string& text) { return QString::fromStdString(text); }

QRect PixelRect(const ui::TwipsRect& rect) {
  return QRect(ui::TwipsToPixels(rect.left), ui::TwipsToPixels(rect.top),
               ui::TwipsToPixels(rect.width), ui::TwipsToPixels(rect.height));
}

QPixmap ToPixmap(const ui::Bitmap& bitmap) {
  const QImage image(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.width * 3,
                     QImage::Format_RGB888);
  return QPixmap::fromImage(image.copy());
}

// The forms' layouts were drawn for an 8-point font.
constexpr int kLayoutPointSize = 8;
constexpr int kSmallestPointSize = 6;

// Sets a label's caption smaller, as far as needed, rather than clipping it
// when the font in use is wider than the one the layout was drawn for.
void FitCaption(QLabel& label, const QRect& rect) {
  QFont font = label.font();
  for (int size = font.pointSize(); size >= kSmallestPointSize; --size) {
    font.setPointSize(size);
    const QRect needed = QFontMetrics(font).boundingRect(
        QRect(0, 0, rect.width(), QWIDGETSIZE_MAX), Qt::TextWordWrap, label.text());
    if (needed.width() <= rect.width() && needed.height() <= rect.height()) break;
  }
  label.setFont(font);
}

// The key codes the form's handlers know (those of the desktop system the
// dialogs were designed on); keys without one give 0.
int KeyCode(int qt_key) {
  if ((qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) || (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9))
    return qt_key;
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) return 112 + (qt_key - Qt::Key_F1);
  static const std::map<int, int> codes = {
      {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9},       {Qt::Key_Return, 13},  {Qt::Key_Enter, 13},
      {Qt::Key_Shift, 16},    {Qt::Key_Control, ui::kKeyControl},            {Qt::Key_Alt, 18},
      {Qt::Key_Escape, 27},   {Qt::Key_Space, 32},    {Qt::Key_PageUp, 33},  {Qt::Key_PageDown, 34},
      {Qt::Key_End, 35},      {Qt::Key_Home, 36},     {Qt::Key_Left, 37},    {Qt::Key_Up, 38},
      {Qt::Key_Right, 39},    {Qt::Key_Down, 40},     {Qt::Key_Insert, 45},  {Qt::Key_Delete, 46}};
  auto it = codes.find(qt_key);
  return it == codes.end() ? 0 : it->second;
}

// The shift state as the handlers take it: 1 Shift, 2 Ctrl, 4 Alt.
int ShiftState(Qt::KeyboardModifiers modifiers) {
  return (modifiers & Qt::ShiftModifier ? 1 : 0) | (modifiers & Qt::ControlModifier ? 2 : 0) |
         (modifiers & Qt::AltModifier ? 4 : 0);
}

}  // namespace

FormDialog::FormDialog(ui::Form& form) : form_(form) {
  setObjectName(ToQt(form.Name()));
  setWindowTitle(ToQt(form.Caption()));
  // A fixed-size tool window: small title bar with a close box only, not in
  // the taskbar, placed where the system puts new windows.
  setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(ui::TwipsToPixels(form.ClientWidth()), ui::TwipsToPixels(form.ClientHeight()));
  setModal(true);
  QFont font = this->font();
  font.setPointSize(kLayoutPointSize);
  setFont(font);

  std::vector<std::pair<int, QWidget*>> tab_order;
  for (const auto& control : form.Controls()) {
    QWidget* widget = Present(*control);
    if (!widget) continue;
    widget->setObjectName(ToQt(control->Name()));
    widget->setGeometry(PixelRect(control->Rect()));
    if (auto* label = qobject_cast<QLabel*>(widget)) FitCaption(*label, widget->geometry());
    if (widget->focusPolicy() != Qt::NoFocus) tab_order.emplace_back(control->TabIndex(), widget);
  }
  std::stable_sort(tab_order.begin(), tab_order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < tab_order.size(); ++i)
    setTabOrder(tab_order[i - 1].second, tab_order[i].second);
  // The first control in tab order has the focus when the dialog opens.
  if (!tab_order.empty()) tab_order.front().second->setFocus();

  for (const auto& refresh : refreshers_) refresh();
}

QWidget* FormDialog::Present(ui::Control& control) {
  if (auto* label = dynamic_cast<ui::Label*>(&control)) {
    auto* widget = new QLabel(this);
    widget->setTextFormat(Qt::PlainText);
    widget->setText(ToQt(label->Caption()));
    widget->setWordWrap(true);
    widget->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return widget;
  }
  if (auto* button = dynamic_cast<ui::CommandButton*>(&control)) {
    // The caption's "&" gives the access key. No button answers Enter or Esc
    // for the whole dialog (see keyPressEvent).
    auto* widget = new QPushButton(ToQt(button->Caption()), this);
    widget->setAutoDefault(false);
    widget->setDefault(false);
    connect(widget, &QPushButton::clicked, this, [this, button] { Forward([button] { button->Click(); }); });
    return widget;
  }
  if (auto* list = dynamic_cast<ui::ListBox*>(&control)) {
    auto* widget = new QListWidget(this);
    widget->setSelectionMode(QAbstractItemView::SingleSelection);
    // The entries come in the model's order, which already is sorted.
    widget->setSortingEnabled(false);
    refreshers_.push_back([widget, list] {
      const QSignalBlocker blocker(widget);
      QStringList entries;
      for (int i = 0; i < list->ListCount(); ++i) entries << ToQt(list->List(i));
      QStringList shown;
      for (int i = 0; i < widget->count(); ++i) shown << widget->item(i)->text();
      if (entries != shown) {
        widget->clear();
        widget->addItems(entries);
      }
      if (list->ListIndex() < 0)
        widget->clearSelection();
      widget->setCurrentRow(list->ListIndex());
    });
    connect(widget, &QListWidget::itemSelectionChanged, this, [this, widget, list] {
      const auto selected = widget->selectedItems();
      const int index = selected.isEmpty() ? -1 : widget->row(selected.front());
      Forward([list, index] { list->SetListIndex(index); });
    });
    connect(widget, &QListWidget::itemDoubleClicked, this, [this, widget, list](QListWidgetItem* item) {
      const int index = widget->row(item);
      Forward([list, index] { list->DblClick(index); });
    });
    return widget;
  }
  if (auto* tree = dynamic_cast<ui::TreeView*>(&control)) return PresentTree(*tree);
  return nullptr;  // an image list or another control without a window
}

QWidget* FormDialog::PresentTree(ui::TreeView& tree) {
  auto* widget = new QTreeWidget(this);
  widget->setHeaderHidden(true);
  widget->setColumnCount(1);
  widget->setSelectionMode(QAbstractItemView::SingleSelection);
  widget->setExpandsOnDoubleClick(false);

  std::vector<QIcon> icons;  // by image index - 1
  if (const ui::ImageList* images = tree.Images()) {
    for (int i = 1; i <= images->Count(); ++i) icons.emplace_back(ToPixmap(images->Image(i)));
    if (images->Count() > 0)
      widget->setIconSize(QSize(images->Image(1).width, images->Image(1).height));
  }

  // The widget's items beside the model's nodes, both in order of making.
  struct Shown {
    std::vector<ui::NodePtr> nodes;
    std::map<QTreeWidgetItem*, ui::NodePtr> node_of;
    std::vector<QTreeWidgetItem*> items;
  };
  auto shown = std::make_shared<Shown>();

  refreshers_.push_back([widget, &tree, shown, icons] {
    std::vector<ui::NodePtr> nodes;
    for (int i = 1; i <= tree.Count(); ++i) nodes.push_back(tree.Item(i));
    if (nodes != shown->nodes) {
      widget->clear();
      shown->node_of.clear();
      shown->items.clear();
      std::map<const ui::TreeNode*, QTreeWidgetItem*> item_of;
      for (const auto& node : nodes) {
        auto parent = node->Parent();
        auto* item = parent ? new QTreeWidgetItem(item_of.at(parent.get()))
                            : new QTreeWidgetItem(widget);
        item_of[node.get()] = item;
        shown->node_of[item] = node;
        shown->items.push_back(item);
      }
      shown->nodes = std::move(nodes);
      widget->expandAll();
    }
    for (std::size_t i = 0; i < shown->items.size(); ++i) {
      const auto& node = shown->nodes[i];
      QTreeWidgetItem* item = shown->items[i];
      item->setText(0, ToQt(node->Text()));
      const int image = node->Image();
      const bool has_icon = image >= 1 && image <= static_cast<int>(icons.size());
      item->setIcon(0, has_icon ? icons[static_cast<std::size_t>(image - 1)] : QIcon());
      item->setData(0, Qt::UserRole, image);
      item->setData(0, Qt::UserRole + 1, ToQt(node->Key()));
    }
  });

  connect(widget, &QTreeWidget::itemClicked, this, [this, &tree, shown](QTreeWidgetItem* item) {
    auto it = shown->node_of.find(item);
    if (it == shown->node_of.end()) return;
    const ui::NodePtr node = it->second;
    Forward([&tree, node] { tree.NodeClick(node); });
  });
  widget->installEventFilter(this);
  tree_models_[widget] = &tree;
  return widget;
}

bool FormDialog::eventFilter(QObject* watched, QEvent* event) {
  auto it = tree_models_.find(watched);
  if (it != tree_models_.end()) {
    ui::TreeView* tree = it->second;
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const int code = KeyCode(key->key()), shift = ShiftState(key->modifiers());
      Forward([tree, code, shift] { tree->KeyDown(code, shift); });
    } else if (event->type() == QEvent::KeyRelease) {
      // A held key repeats its press only, as the handlers expect.
      auto* key = static_cast<QKeyEvent*>(event);
      if (!key->isAutoRepeat()) {
        const int code = KeyCode(key->key()), shift = ShiftState(key->modifiers());
        Forward([tree, code, shift] { tree->KeyUp(code, shift); });
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

void FormDialog::Forward(const std::function<void()>& model_call) {
  if (failure_) return;
  try {
    model_call();
    for (const auto& refresh : refreshers_) refresh();
  } catch (...) {
    // Qt cannot carry a failure through its event loop: end the showing and
    // hand the failure to whoever showed the form.
    failure_ = std::current_exception();
    form_.Hide();
  }
  if (!form_.Visible() && isVisible()) done(QDialog::Accepted);
}

void FormDialog::Run() {
  if (form_.Visible()) exec();
  if (failure_) std::rethrow_exception(failure_);
}

void FormDialog::closeEvent(QCloseEvent* event) {
  if (form_.Visible()) Forward([this] { form_.CloseBox(); });
  if (form_.Visible())
    event->ignore();
  else
    event->accept();
}

// Enter clicks the button that has the focus and nothing else; Esc does
// nothing: the dialogs have no default and no cancel button.
void FormDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (auto* button = qobject_cast<QPushButton*>(focusWidget())) button->click();
      event->accept();
      return;
    case Qt::Key_Escape:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

}  // namespace toolkit
