#include "quillmark/platform/ui.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_set>

#include "quillmark/platform/object.h"

namespace quillmark::platform::ui {

Control::Control(Form& form, std::string name, TwipsRect rect, int tab_index)
    : form_(form), name_(std::move(name)), rect_(rect), tab_index_(tab_index) {}

void CommandButton::Click() {
  if (on_click) on_click();
}

// ---- ListBox ----------------------------------------------------------------

namespace {
constexpr const char* kInvalidListIndex = "Invalid property array index";

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}
}  // namespace

void ListBox::Clear() {
  items_.clear();
  list_index_ = -1;
}

void ListBox::AddItem(const std::string& text) {
  if (!sorted_) {
    items_.push_back(text);
    return;
  }
  auto at = std::upper_bound(items_.begin(), items_.end(), text, LessIgnoringCase);
  const int position = static_cast<int>(at - items_.begin());
  items_.insert(at, text);
  if (list_index_ >= position) ++list_index_;
}

const std::string& ListBox::List(int index) const {
  if (index < 0 || index >= ListCount()) throw PlatformError(kInvalidListIndex);
  return items_[static_cast<std::size_t>(index)];
}

void ListBox::SetListIndex(int index) {
  if (index < -1 || index >= ListCount()) throw PlatformError(kInvalidListIndex);
  list_index_ = index;
}

std::string ListBox::Text() const {
  return list_index_ < 0 ? std::string() : items_[static_cast<std::size_t>(list_index_)];
}

void ListBox::DblClick(int index) {
  SetListIndex(index);
  if (on_dbl_click) on_dbl_click();
}

void ImageList::Add(Bitmap picture, std::string text) {
  images_.push_back(std::move(picture));
  texts_.push_back(std::move(text));
}

const Bitmap& ImageList::Image(int index) const {
  if (index < 1 || index > Count()) throw PlatformError("Index out of bounds");
  return images_[static_cast<std::size_t>(index - 1)];
}

const std::string& ImageList::Text(int index) const {
  if (index < 1 || index > Count()) throw PlatformError("Index out of bounds");
  return texts_[static_cast<std::size_t>(index - 1)];
}

// ---- TreeView ---------------------------------------------------------------

namespace {
constexpr const char* kNodeGone = "The node has been removed from its tree";
}  // namespace

void TreeNode::SetImage(int image) { image_ = image; }

int TreeNode::Index() const {
  if (!tree_) throw PlatformError(kNodeGone);
  return static_cast<int>(position_) + 1;
}

NodePtr TreeNode::Child() const { return children_.empty() ? nullptr : children_.front(); }

NodePtr TreeNode::Next() const {
  if (!tree_) throw PlatformError(kNodeGone);
  auto parent = Parent();
  const auto& group = parent ? parent->children_ : tree_->roots_;
  return sibling_pos_ + 1 < group.size() ? group[sibling_pos_ + 1] : nullptr;
}

NodePtr TreeNode::FirstSibling() const {
  if (!tree_) throw PlatformError(kNodeGone);
  auto parent = Parent();
  const auto& group = parent ? parent->children_ : tree_->roots_;
  return group.empty() ? nullptr : group.front();
}

int TreeNode::Depth() const {
  int depth = 0;
  for (auto p = Parent(); p; p = p->Parent()) ++depth;
  return depth;
}

void TreeView::Clear() {
  for (auto& n : nodes_) n->tree_ = nullptr;
  nodes_.clear();
  roots_.clear();
  by_key_.clear();
}

NodePtr TreeView::Item(int position) const {
  if (position < 1 || position > Count()) throw PlatformError("Index out of bounds");
  return nodes_[static_cast<std::size_t>(position - 1)];
}

NodePtr TreeView::Item(const std::string& key) const {
  auto it = by_key_.find(key);
  if (it == by_key_.end()) throw PlatformError("Element not found");
  return it->second;
}

NodePtr TreeView::Add(const NodePtr& parent, const std::string& key, const std::string& text,
                      int image) {
  if (by_key_.count(key)) throw PlatformError("Key is not unique in collection");
  if (parent && parent->tree_ != this) throw PlatformError(kNodeGone);
  auto node = std::make_shared<TreeNode>();
  node->tree_ = this;
  node->key_ = key;
  node->text_ = text;
  node->image_ = image;
  node->parent_ = parent;
  auto& group = parent ? parent->children_ : roots_;
  node->sibling_pos_ = group.size();
  group.push_back(node);
  node->position_ = nodes_.size();
  nodes_.push_back(node);
  by_key_.emplace(key, node);
  return node;
}

void TreeView::Remove(int position) {
  NodePtr node = Item(position);
  std::unordered_set<const TreeNode*> gone;
  std::function<void(const NodePtr&)> collect = [&](const NodePtr& n) {
    gone.insert(n.get());
    for (const auto& c : n->children_) collect(c);
  };
  collect(node);
  auto parent = node->Parent();
  auto& group = parent ? parent->children_ : roots_;
  group.erase(group.begin() + static_cast<std::ptrdiff_t>(node->sibling_pos_));
  for (std::size_t i = node->sibling_pos_; i < group.size(); ++i) group[i]->sibling_pos_ = i;
  std::erase_if(nodes_, [&](const NodePtr& n) {
    if (!gone.count(n.get())) return false;
    n->tree_ = nullptr;
    by_key_.erase(n->key_);
    return true;
  });
  for (std::size_t i = 0; i < nodes_.size(); ++i) nodes_[i]->position_ = i;
}

std::vector<NodePtr> TreeView::Roots() const { return roots_; }

void TreeView::NodeClick(const NodePtr& node) {
  if (on_node_click) on_node_click(node);
}
void TreeView::KeyDown(int key_code, int shift) {
  if (on_key_down) on_key_down(key_code, shift);
}
void TreeView::KeyUp(int key_code, int shift) {
  if (on_key_up) on_key_up(key_code, shift);
}

// ---- Form -------------------------------------------------------------------

Form::Form(std::string name, std::string caption, int client_width_twips, int client_height_twips)
    : name_(std::move(name)),
      caption_(std::move(caption)),
      width_(client_width_twips),
      height_(client_height_twips) {}

Control* Form::FindControl(const std::string& name) const {
  for (const auto& c : controls_)
    if (c->Name() == name) return c.get();
  return nullptr;
}

void Form::Load() {
  if (loaded_) return;
  loaded_ = true;
  if (on_load) on_load();
}

void Form::ShowModal() {
  Load();
  visible_ = true;
  if (on_show) on_show();
  CurrentToolkit().RunModal(*this);
  visible_ = false;
}

void Form::Hide() { visible_ = false; }

void Form::Unload() {
  visible_ = false;
  if (!loaded_) return;
  loaded_ = false;
  if (on_unload) on_unload();
}

void Form::CloseBox() {
  if (on_close_box)
    on_close_box();
  else
    Hide();
}

// ---- the toolkit in use ---------------------------------------------------------

namespace {
class NoToolkit : public Toolkit {
 public:
  void MessageBox(const std::string& text, const std::string&) override {
    throw PlatformError("No user-interface toolkit to show the message: " + text);
  }
  void RunModal(Form& form) override {
    throw PlatformError("No user-interface toolkit to show the dialog " + form.Name());
  }
  void SetWaitCursor() override {}
};

struct ToolkitHolder {
  std::mutex mutex;
  std::shared_ptr<Toolkit> toolkit = std::make_shared<NoToolkit>();
};
ToolkitHolder& Holder() {
  static ToolkitHolder holder;
  return holder;
}
}  // namespace

void SetToolkit(std::shared_ptr<Toolkit> toolkit) {
  std::lock_guard lock(Holder().mutex);
  Holder().toolkit = toolkit ? std::move(toolkit) : std::make_shared<NoToolkit>();
}

Toolkit& CurrentToolkit() {
  std::lock_guard lock(Holder().mutex);
  return *Holder().toolkit;
}

}  // namespace quillmark::platform::ui
