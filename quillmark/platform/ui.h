// The user-interface toolkit: forms and controls as plain models that hold
// their state and run their handlers, and a Toolkit that presents them. The
// dialogs' logic is written once against the models; the Qt, console and
// scripted toolkits only present a form and feed the user's clicks and keys
// into the same model calls (Click, DblClick, NodeClick, KeyDown, KeyUp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "quillmark/platform/collection.h"

namespace quillmark::platform::ui {

inline constexpr int kTwipsPerPixel = 15;
inline constexpr int TwipsToPixels(int twips) { return twips / kTwipsPerPixel; }

inline constexpr int kKeyControl = 17;  // the Ctrl key's code in key events

struct TwipsRect {
  int left = 0, top = 0, width = 0, height = 0;
};

// A device-independent bitmap: rows top to bottom, 3 bytes (R, G, B) a pixel.
struct Bitmap {
  int width = 0;
  int height = 0;
  int bits_per_pixel = 24;
  std::vector<std::uint8_t> pixels;
};

class Form;

class Control {
 public:
  Control(Form& form, std::string name, TwipsRect rect, int tab_index);
  virtual ~Control() = default;
  const std::string& Name() const { return name_; }
  const TwipsRect& Rect() const { return rect_; }
  int TabIndex() const { return tab_index_; }
  Form& Owner() const { return form_; }

 private:
  Form& form_;
  std::string name_;
  TwipsRect rect_;
  int tab_index_;
};

class Label : public Control {
 public:
  Label(Form& form, std::string name, TwipsRect rect, int tab_index, std::string caption)
      : Control(form, std::move(name), rect, tab_index), caption_(std::move(caption)) {}
  const std::string& Caption() const { return caption_; }

 private:
  std::string caption_;
};

// A push button; "&" in the caption marks its access key.
class CommandButton : public Control {
 public:
  CommandButton(Form& form, std::string name, TwipsRect rect, int tab_index, std::string caption)
      : Control(form, std::move(name), rect, tab_index), caption_(std::move(caption)) {}
  const std::string& Caption() const { return caption_; }
  bool IsDefault() const { return false; }  // no button of ours answers Enter
  bool IsCancel() const { return false; }   // nor Esc
  std::function<void()> on_click;
  void Click();

 private:
  std::string caption_;
};

// A single-selection list box; a sorted one keeps its entries in alphabetical
// order without regard to case.
class ListBox : public Control {
 public:
  ListBox(Form& form, std::string name, TwipsRect rect, int tab_index, bool sorted)
      : Control(form, std::move(name), rect, tab_index), sorted_(sorted) {}
  bool Sorted() const { return sorted_; }
  void Clear();
  void AddItem(const std::string& text);
  int ListCount() const { return static_cast<int>(items_.size()); }
  const std::string& List(int index) const;  // from 0
  int ListIndex() const { return list_index_; }  // -1 when none is selected
  void SetListIndex(int index);                  // -1 clears the selection
  std::string Text() const;                      // the selected entry, or empty
  std::function<void()> on_dbl_click;
  // A double-click on the entry at index: selects it, then runs the handler.
  void DblClick(int index);

 private:
  bool sorted_;
  std::vector<std::string> items_;
  int list_index_ = -1;
};

// Pictures for tree nodes, reached by 1-based index. Each may carry a short
// text that stands for it where pictures cannot be shown (on a terminal).
class ImageList : public Control {
 public:
  using Control::Control;
  void Add(Bitmap picture, std::string text = {});
  int Count() const { return static_cast<int>(images_.size()); }
  const Bitmap& Image(int index) const;       // from 1
  const std::string& Text(int index) const;  // from 1

 private:
  std::vector<Bitmap> images_;
  std::vector<std::string> texts_;
};

class TreeView;

class TreeNode {
 public:
  ~TreeNode();
  const std::string& Key() const { return key_; }
  const std::string& Text() const { return text_; }
  int Image() const { return image_; }
  void SetImage(int image);
  std::int64_t Tag() const { return tag_; }
  void SetTag(std::int64_t tag) { tag_ = tag; }
  int Index() const;  // 1-based position among all nodes, in order of making
  int Children() const { return children_; }
  std::shared_ptr<TreeNode> Child() const;         // first child, or nothing
  std::shared_ptr<TreeNode> Next() const;          // next sibling, or nothing
  std::shared_ptr<TreeNode> FirstSibling() const;  // first of its sibling group
  std::shared_ptr<TreeNode> Parent() const { return parent_.lock(); }
  int Depth() const;  // 0 for a top-level node

 private:
  friend class TreeView;
  TreeView* tree_ = nullptr;
  std::size_t slot_ = 0;  // in the tree's order of making
  std::string key_, text_;
  int image_ = 0;
  std::int64_t tag_ = 0;
  std::weak_ptr<TreeNode> parent_;
  // Siblings form a list, so a node leaves its group without moving the
  // others. Each node holds its first child and its next sibling; the links
  // back are plain pointers, followed only while the node is in its tree.
  std::shared_ptr<TreeNode> first_child_;
  TreeNode* last_child_ = nullptr;
  int children_ = 0;
  std::shared_ptr<TreeNode> next_;
  TreeNode* prev_ = nullptr;
};

using NodePtr = std::shared_ptr<TreeNode>;

class TreeView : public Control {
 public:
  TreeView(Form& form, std::string name, TwipsRect rect, int tab_index, ImageList* images)
      : Control(form, std::move(name), rect, tab_index), images_(images) {}
  // Nodes held beyond the tree's life count as removed from it.
  ~TreeView() override { Clear(); }
  ImageList* Images() const { return images_; }

  void Clear();
  int Count() const { return static_cast<int>(nodes_.Size()); }
  NodePtr Item(int position) const;           // from 1; fails outside 1..Count
  NodePtr Item(const std::string& key) const;  // fails when absent
  // Appends a top-level node (parent nothing) or a last child; a key that is
  // present fails.
  NodePtr Add(const NodePtr& parent, const std::string& key, const std::string& text, int image);
  // Removes the node at position with everything beneath it.
  void Remove(int position);
  // The top-level nodes in order.
  std::vector<NodePtr> Roots() const;

  std::function<void(const NodePtr&)> on_node_click;
  std::function<void(int key_code, int shift)> on_key_down;
  std::function<void(int key_code, int shift)> on_key_up;
  void NodeClick(const NodePtr& node);
  void KeyDown(int key_code, int shift = 0);
  void KeyUp(int key_code, int shift = 0);

 private:
  friend class TreeNode;
  // Takes node out of its sibling group (its subtree stays beneath it).
  void Unlink(TreeNode& node);

  ImageList* images_;
  // A tree may list many deletes: positions, keys and removals cost no more
  // than O(log n) each.
  InsertionOrder<NodePtr> nodes_;  // in order of making
  NodePtr first_root_;
  TreeNode* last_root_ = nullptr;
  std::unordered_map<std::string, TreeNode*> by_key_;  // nodes_ holds them
};

// A dialog window. The form owns its controls; a toolkit shows it.
class Form {
 public:
  Form(std::string name, std::string caption, int client_width_twips, int client_height_twips);
  virtual ~Form() = default;
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Caption() const { return caption_; }
  int ClientWidth() const { return width_; }   // twips
  int ClientHeight() const { return height_; }  // twips
  // Every form of ours is a fixed-size tool window without minimise or
  // maximise buttons, not in the taskbar, at the system's default position.
  bool IsToolWindow() const { return true; }

  template <class T, class... Args>
  T& AddControl(Args&&... args) {
    auto control = std::make_unique<T>(*this, std::forward<Args>(args)...);
    T& ref = *control;
    controls_.push_back(std::move(control));
    return ref;
  }
  const std::vector<std::unique_ptr<Control>>& Controls() const { return controls_; }
  Control* FindControl(const std::string& name) const;

  // Load runs on_load once; ShowModal loads the form if needed, runs
  // on_show, and returns when the form is hidden (by a handler or by the
  // close box).
  void Load();
  void ShowModal();
  void Hide();
  // Unloading discards the controls' state (the next Load starts anew).
  void Unload();
  bool Visible() const { return visible_; }
  bool Loaded() const { return loaded_; }
  // The window's close box: runs on_close_box (hides by default).
  void CloseBox();

  std::function<void()> on_load;
  std::function<void()> on_show;
  std::function<void()> on_close_box;
  std::function<void()> on_unload;

 private:
  std::string name_, caption_;
  int width_, height_;
  std::vector<std::unique_ptr<Control>> controls_;
  bool visible_ = false;
  bool loaded_ = false;
};

// Presents forms and message boxes.
class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // An application-modal box with an OK button only and no icon.
  virtual void MessageBox(const std::string& text, const std::string& caption) = 0;
  // Shows form (already made visible) and returns once form.Visible() is false.
  virtual void RunModal(Form& form) = 0;
  // Shows the system's standard wait cursor until the pointer next moves.
  virtual void SetWaitCursor() = 0;
};

// The toolkit in use, one per process (the platform runtime holds it).
// Before any is set, a failing toolkit that reports every call is in place.
void SetToolkit(std::shared_ptr<Toolkit> toolkit);
Toolkit& CurrentToolkit();

}  // namespace quillmark::platform::ui
