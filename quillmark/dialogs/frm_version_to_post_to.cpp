#include "quillmark/dialogs/frm_version_to_post_to.h"

namespace quillmark {

using platform::ui::CommandButton;
using platform::ui::Label;
using platform::ui::ListBox;
using platform::ui::TwipsRect;

frmVersionToPostTo::frmVersionToPostTo()
    : Form("frmVersionToPostTo", "Choose Version To Post To", 4200, 2295),
      Label1(AddControl<Label>("Label1", TwipsRect{60, 60, 2115, 255}, 0,
                               "Version you wish to post to:")),
      lstVersion(AddControl<ListBox>("lstVersion", TwipsRect{150, 330, 2835, 1815}, 1, true)),
      cmdOK(AddControl<CommandButton>("cmdOK", TwipsRect{3090, 360, 1035, 345}, 2, "&OK")),
      cmdCancel(
          AddControl<CommandButton>("cmdCancel", TwipsRect{3090, 780, 1035, 345}, 3, "&Cancel")) {
  on_load = [this] { m_bCancel = false; };
  on_show = [this] { m_bCancel = false; };
  cmdOK.on_click = [this] {
    m_bCancel = false;
    Hide();
  };
  cmdCancel.on_click = [this] {
    m_bCancel = true;
    Hide();
  };
  // The double-clicked entry is accepted as with OK: the flag stays false.
  lstVersion.on_dbl_click = [this] { Hide(); };
  // The close box unloads the dialog without a handler of ours: the list's
  // entries and selection are gone, so the caller reads an empty selection.
  on_close_box = [this] { Unload(); };
  on_unload = [this] {
    lstVersion.Clear();
    m_bCancel = false;
  };
}

}  // namespace quillmark
