// The document's command bars: one item per command of the loaded
// components, found by the command's name (its ICommand_Name).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quillmark/platform/component.h"
#include "quillmark/platform/host.h"

namespace host {

namespace platform = quillmark::platform;
template <class T>
using Ptr = platform::Ptr<T>;

// Told a command's name just before an item runs it.
using ExecuteObserver = std::function<void(const std::string& name)>;

class CommandItem : public virtual platform::CommandItem {
 public:
  // observers: the command bars' watchers, shared by their items.
  CommandItem(Ptr<platform::Command> command, std::shared_ptr<const std::vector<ExecuteObserver>> observers);
  std::string Name() override { return name_; }
  // Runs the command's ICommand_OnClick, as a caller that has already asked
  // whether the command is enabled does.
  void Execute() override;
  const Ptr<platform::Command>& Command() const { return command_; }

 private:
  Ptr<platform::Command> command_;
  std::string name_;
  std::shared_ptr<const std::vector<ExecuteObserver>> observers_;
};

enum class CommandClick {
  kClicked,   // the command was enabled and ran
  kDisabled,  // ICommand_Enabled answered false; the command did not run
  kNotFound,  // no command of that name is loaded
};

class CommandBars : public virtual platform::CommandBars {
 public:
  // The item of the command whose name is id's value, or nothing.
  Ptr<platform::CommandItem> Find(const platform::Identifier& id, bool no_create,
                                  bool no_recurse) override;

  // Adds the item of a created command under its ICommand_Name; fails when a
  // command of that name is there already.
  void Add(const Ptr<platform::Command>& command);
  const std::vector<Ptr<CommandItem>>& Items() const { return items_; }
  // Releases every item (and so the commands).
  void Clear() { items_.clear(); }

  // What the host's buttons do: clicks the command only when it answers
  // ICommand_Enabled true.
  CommandClick Click(const std::string& name);

  // Watches every run of a command, a button's click as well as a command
  // that runs another through Find and Execute: a host sees the state just
  // before each command acts (the command-line host's report of what a post
  // carries, the record of a run). Observers are told in the order added; one
  // that throws keeps the command from running.
  void AddExecuteObserver(ExecuteObserver observer) { observers_->push_back(std::move(observer)); }

 private:
  Ptr<CommandItem> FindItem(const std::string& name) const;

  std::vector<Ptr<CommandItem>> items_;
  std::shared_ptr<std::vector<ExecuteObserver>> observers_ = std::make_shared<std::vector<ExecuteObserver>>();
};

}  // namespace host
