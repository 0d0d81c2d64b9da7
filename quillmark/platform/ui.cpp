/*
 * Runs the models behind the dialogs: toolkits call in with clicks and keys, and a control updates
 * what state it has before running its handler, if one is set. List entries count from 0, pictures
 * and tree nodes from 1. A tree records each node in its sibling links, its order of making and
 * its key map, and adding, removing and clearing must keep the three in step. Showing a form hands
 * it to the process-wide toolkit.
 */
#include "quillmark/platform/ui.h"

#include <algorithm>
#include <cctype>
#include <mutex>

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
    // The casts matter where char is signed: tolower is undefined for negative values other than
    // EOF.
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
  // An entry equal but for case goes after those present. The selection follows its text: with
  // alpha and gamma listed and index 1 selected, adding beta at position 1 moves the index to 2.
  // An index of -1 is below any position and stays.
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

// Each step moves the next link out before its node is released, so that node's own destructor
// finds nothing to follow. The walk stops at a node held elsewhere, which keeps the rest of the
// list.
TreeNode::~TreeNode() {
  // A long sibling list that nothing else holds goes node by node, not by a
  // recursion as deep as the list is long.
  NodePtr next = std::move(next_);
  while (next && next.use_count() == 1) next = std::move(next->next_);
}

void TreeNode::SetImage(int image) { image_ = image; }

int TreeNode::Index() const {
  if (!tree_) throw PlatformError(kNodeGone);
  return static_cast<int>(tree_->nodes_.PositionOf(slot_)) + 1;
}

// Works on a removed node too, since its subtree stays linked beneath it; Next on such a child
// fails.
NodePtr TreeNode::Child() const { return first_child_; }

NodePtr TreeNode::Next() const {
  if (!tree_) throw PlatformError(kNodeGone);
  return next_;
}

NodePtr TreeNode::FirstSibling() const {
  if (!tree_) throw PlatformError(kNodeGone);
  auto parent = Parent();
  return parent ? parent->first_child_ : tree_->first_root_;
}

int TreeNode::Depth() const {
  int depth = 0;
  for (auto p = Parent(); p; p = p->Parent()) ++depth;
  return depth;
}

void TreeView::Clear() {
  by_key_.clear();
  // Nodes held by others outlive this call, so each is detached while still listed; afterwards
  // Index, Next and FirstSibling fail instead of following a stale tree pointer.
  nodes_.ForEach([](const NodePtr& n) { n->tree_ = nullptr; });
  nodes_.Clear();
  first_root_.reset();
  last_root_ = nullptr;
}

NodePtr TreeView::Item(int position) const {
  if (position < 1 || position > Count()) throw PlatformError("Index out of bounds");
  return nodes_[nodes_.SlotAt(static_cast<std::size_t>(position - 1))];
}

NodePtr TreeView::Item(const std::string& key) const {
  auto it = by_key_.find(key);
  if (it == by_key_.end()) throw PlatformError("Element not found");
  // The key map holds plain pointers, so the shared reference is fetched from nodes_ by slot.
  return nodes_[it->second->slot_];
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
  // These references stand for the parent's links or the tree's own, so top-level nodes and
  // children share one path. Adding B after A sets A's next_ and last to B; in an empty group, B
  // becomes first as well.
  NodePtr& first = parent ? parent->first_child_ : first_root_;
  TreeNode*& last = parent ? parent->last_child_ : last_root_;
  node->prev_ = last;
  (last ? last->next_ : first) = node;
  last = node.get();
  if (parent) ++parent->children_;
  node->slot_ = nodes_.Append(node);
  by_key_.emplace(key, node.get());
  return node;
}

// The caller must hold a reference to node, because relinking drops the one its group had. Taking
// B out of A, B, C sets C's prev_ to A and A's next_ to C; if B came last, last becomes A.
void TreeView::Unlink(TreeNode& node) {
  auto parent = node.Parent();
  NodePtr& first = parent ? parent->first_child_ : first_root_;
  TreeNode*& last = parent ? parent->last_child_ : last_root_;
  if (parent) --parent->children_;
  NodePtr next = std::move(node.next_);
  (next ? next->prev_ : last) = node.prev_;
  (node.prev_ ? node.prev_->next_ : first) = std::move(next);
  node.prev_ = nullptr;
}

void TreeView::Remove(int position) {
  NodePtr node = Item(position);
  Unlink(*node);
  // The subtree leaves the tree's order and keys; it stays linked beneath
  // node for whoever still holds it.
  std::vector<TreeNode*> gone{node.get()};
  while (!gone.empty()) {
    TreeNode* n = gone.back();
    gone.pop_back();
    // Children are queued before n loses its slot; the local node owns the whole subtree, so these
    // plain pointers stay valid.
    for (TreeNode* c = n->first_child_.get(); c; c = c->next_.get()) gone.push_back(c);
    // A node whose entry is moved must record its new slot, or Index and later removals would use
    // the wrong one.
    nodes_.Erase(n->slot_, [](const NodePtr& moved, std::size_t slot) { moved->slot_ = slot; });
    n->tree_ = nullptr;
    by_key_.erase(n->key_);
  }
}

std::vector<NodePtr> TreeView::Roots() const {
  std::vector<NodePtr> roots;
  for (NodePtr n = first_root_; n; n = n->next_) roots.push_back(n);
  return roots;
}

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
  // Set before the handler runs, so a Load from within on_load returns at once.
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
  // Cleared first, so on_unload runs at most once for each load, even if the handler calls Unload
  // again.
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
  // Nothing puts the failing toolkit back, so the holder is never empty and CurrentToolkit can
  // dereference it without a check.
  Holder().toolkit = toolkit ? std::move(toolkit) : std::make_shared<NoToolkit>();
}

Toolkit& CurrentToolkit() {
  std::lock_guard lock(Holder().mutex);
  return *Holder().toolkit;
}

}  // namespace quillmark::platform::ui
